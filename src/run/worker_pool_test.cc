#include "run/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace run {
namespace {

// Records how many tasks run at once and which indexes ran, and keeps each
// task busy long enough for the pool to fill up.
struct Probe {
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  std::mutex mu;
  std::vector<size_t> started;  // in the order the tasks began

  void Run(size_t index) {
    const int now = running.fetch_add(1) + 1;
    int seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    {
      std::lock_guard lock(mu);
      started.push_back(index);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    running.fetch_sub(1);
  }
};

TEST(WorkerPoolTest, RunsEveryIndexOnceAndNeverMoreThanWorkersAtOnce) {
  struct Case {
    int64_t workers;
    size_t count;
  };
  for (const Case c : {Case{1, 5}, Case{2, 9}, Case{4, 40}, Case{16, 10}, Case{200, 300}}) {
    SCOPED_TRACE(testing::Message() << "workers=" << c.workers << " count=" << c.count);
    Probe probe;
    RunWorkerPool(c.workers, c.count, [&probe](size_t i) { probe.Run(i); });

    EXPECT_EQ(probe.running.load(), 0) << "returned before every task finished";
    EXPECT_LE(probe.peak.load(), c.workers);
    std::vector<size_t> ran = probe.started;
    std::sort(ran.begin(), ran.end());
    std::vector<size_t> want(c.count);
    for (size_t i = 0; i < c.count; ++i) want[i] = i;
    EXPECT_EQ(ran, want);
  }
}

TEST(WorkerPoolTest, OneWorkerRunsTasksInListOrder) {
  Probe probe;
  RunWorkerPool(1, 6, [&probe](size_t i) { probe.Run(i); });
  EXPECT_EQ(probe.started, (std::vector<size_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(probe.peak.load(), 1);
}

TEST(WorkerPoolTest, FillsEveryWorkerWhenTasksBlock) {
  // Each task waits until all W have started, which only happens when the
  // pool really runs W at once; a pool that serialised tasks would hang, so
  // the wait gives up after a while and the peak tells.
  constexpr int64_t kWorkers = 8;
  std::atomic<int> arrived{0};
  std::atomic<int> peak{0};
  RunWorkerPool(kWorkers, kWorkers, [&](size_t) {
    arrived.fetch_add(1);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (arrived.load() < kWorkers && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::yield();
    }
    int seen = peak.load();
    const int now = arrived.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
  });
  EXPECT_EQ(peak.load(), kWorkers);
}

TEST(WorkerPoolTest, EachThreadServesManyTasks) {
  // Two threads for ten tasks: one of them runs at least five, which a pool
  // that made a thread per task would never show.
  thread_local int tasks_on_this_thread = 0;
  std::mutex mu;
  int most = 0;
  RunWorkerPool(2, 10, [&](size_t) {
    const int here = ++tasks_on_this_thread;
    std::lock_guard lock(mu);
    most = std::max(most, here);
  });
  EXPECT_GE(most, 5);
}

TEST(WorkerPoolTest, NoTasksReturnsAtOnce) {
  bool called = false;
  RunWorkerPool(3, 0, [&called](size_t) { called = true; });
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace run
