#include "run/worker_pool.h"

#include <atomic>
#include <memory>
#include <semaphore>
#include <thread>
#include <vector>

namespace run {
namespace {

struct Running {
  std::jthread thread;
  std::shared_ptr<std::atomic<bool>> finished;  // set by the task just before it frees its slot
};

}  // namespace

void RunWorkerPool(int64_t workers, size_t count, const std::function<void(size_t)>& task) {
  std::counting_semaphore<kMaxWorkers> slots(workers);
  std::vector<Running> running;
  for (size_t i = 0; i < count; ++i) {
    slots.acquire();
    // A free slot means some task has finished its work; join those threads
    // (each only has its return left) so no more than `workers` threads exist.
    std::erase_if(running, [](const Running& r) { return r.finished->load(); });
    auto finished = std::make_shared<std::atomic<bool>>(false);
    running.push_back(Running{std::jthread([&task, &slots, i, finished] {
                                task(i);
                                finished->store(true);
                                slots.release();
                              }),
                              finished});
  }
  running.clear();  // joins the rest: the wait for every task
}

}  // namespace run
