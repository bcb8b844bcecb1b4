// The batch command's bounded pool: runs task(0) .. task(count-1) on at most
// `workers` threads at once, and returns once every task has finished.
//
// The pool starts min(workers, count) threads for the whole call; each takes
// the next index from a shared counter, runs its task and takes another,
// until none remain. Tasks therefore start in index order, no more than
// `workers` run at once, and a thread (with what it keeps per thread: its
// malloc cache, its stack) serves many tasks rather than one. Should no
// thread at all be had, the calling thread runs every task itself.
//
// `task` is called from several threads at once and must be safe for that;
// it must not throw.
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
