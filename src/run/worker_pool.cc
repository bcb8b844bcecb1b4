#include "run/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace run {

void RunWorkerPool(int64_t workers, size_t count, const std::function<void(size_t)>& task) {
  std::atomic<size_t> next{0};
  const auto work = [&task, &next, count] {
    for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) task(i);
  };
  const size_t threads = std::min(static_cast<size_t>(std::max<int64_t>(workers, 1)), count);
  std::vector<std::jthread> running;
  running.reserve(threads);
  for (size_t t = 0; t < threads; ++t) {
    try {
      running.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads than asked: those running share the tasks
    }
  }
  if (running.empty()) work();
  running.clear();  // joins every thread: the wait for every task
}

}  // namespace run
