// The batch command's bounded pool: runs task(0) .. task(count-1) on their own
// threads, at most `workers` at a time, started in index order by the calling
// thread, and returns once every task has finished.
//
// The calling thread takes a slot of a counting semaphore before it starts each
// task and the task gives it back as its last act, so at most `workers` tasks
// (and threads) exist at once. `task` is called from several threads at once
// and must be safe for that; it must not throw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace run {

// The largest pool the batch command accepts.
inline constexpr int64_t kMaxWorkers = 200;

// `workers` must be in 1..kMaxWorkers.
void RunWorkerPool(int64_t workers, size_t count, const std::function<void(size_t index)>& task);

}  // namespace run
