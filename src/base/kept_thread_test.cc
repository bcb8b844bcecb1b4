#include "base/kept_thread.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace base {
namespace {

// Jobs run so far on the thread that reads it.
thread_local int jobs_on_this_thread = 0;

TEST(KeptThreadTest, RunsEachJobOnAnotherThreadOneAtATime) {
  KeptThread kept;
  std::vector<std::thread::id> ran_on;
  std::vector<int> jobs_seen;
  for (int i = 0; i < 3; ++i) {
    // Plain (not atomic) writes: Wait must order them before the reads below.
    kept.Start([&] {
      ran_on.push_back(std::this_thread::get_id());
      jobs_seen.push_back(++jobs_on_this_thread);
    });
    kept.Wait();
  }
  ASSERT_EQ(ran_on.size(), 3u);
  EXPECT_NE(ran_on[0], std::this_thread::get_id());
  EXPECT_EQ(ran_on[1], ran_on[0]);
  EXPECT_EQ(ran_on[2], ran_on[0]);
  // One thread ran all three, one after the other.
  EXPECT_EQ(jobs_seen[2] - jobs_seen[0], 2);
  kept.Wait();  // nothing going: returns at once
}

TEST(KeptThreadTest, AThreadGivenBackServesTheNextCheckout) {
  std::thread::id first;
  int jobs_before = 0;
  {
    KeptThread kept;
    kept.Start([&] {
      first = std::this_thread::get_id();
      jobs_before = ++jobs_on_this_thread;
    });
  }  // waits for the job, gives the thread back
  std::thread::id second;
  int jobs_after = 0;
  {
    KeptThread kept;
    kept.Start([&] {
      second = std::this_thread::get_id();
      jobs_after = ++jobs_on_this_thread;
    });
    kept.Wait();
  }
  // The same thread, still running: its thread-local count went on (a new
  // thread given the old one's id would count from 1 again).
  EXPECT_EQ(second, first);
  EXPECT_EQ(jobs_after, jobs_before + 1);
  EXPECT_GE(KeptThread::IdleForTesting(), 1u);
}

TEST(KeptThreadTest, EndingWaitsForAJobStillGoing) {
  std::atomic<bool> started{false};
  bool finished = false;  // plain: the destructor's wait must order it
  {
    KeptThread kept;
    kept.Start([&] {
      started = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      finished = true;
    });
    while (!started) std::this_thread::yield();
  }
  EXPECT_TRUE(finished);
}

TEST(KeptThreadTest, ManyCallersCheckOutAtOnce) {
  // Each caller holds its thread across several jobs while the others do the
  // same, then gives it back; every job runs once, off the caller's thread,
  // and the threads handed out at once are distinct.
  constexpr int kCallers = 32;
  constexpr int kRounds = 20;
  constexpr int kJobs = 5;
  std::vector<int> counts(kCallers, 0);
  std::atomic<int> off_thread{0};
  std::atomic<int> shared{0};
  std::mutex mu;
  std::set<std::thread::id> held;  // kept threads checked out now
  {
    std::vector<std::jthread> callers;
    for (int c = 0; c < kCallers; ++c) {
      callers.emplace_back([&, c] {
        for (int r = 0; r < kRounds; ++r) {
          KeptThread kept;
          for (int j = 0; j < kJobs; ++j) {
            const std::thread::id caller = std::this_thread::get_id();
            kept.Start([&, caller, j] {
              const std::thread::id self = std::this_thread::get_id();
              if (j == 0) {
                std::lock_guard lock(mu);
                if (!held.insert(self).second) shared.fetch_add(1);
              }
              if (self != caller) off_thread.fetch_add(1);
              ++counts[c];
              if (j == kJobs - 1) {
                std::lock_guard lock(mu);
                held.erase(self);
              }
            });
            kept.Wait();
          }
        }
      });
    }
  }
  for (int c = 0; c < kCallers; ++c) EXPECT_EQ(counts[c], kRounds * kJobs) << "caller " << c;
  EXPECT_EQ(off_thread.load(), kCallers * kRounds * kJobs);
  EXPECT_EQ(shared.load(), 0) << "one thread checked out to two callers at once";
  EXPECT_LE(KeptThread::IdleForTesting(), KeptThread::kMaxIdleThreads);
  EXPECT_GE(KeptThread::IdleForTesting(), 1u);
}

}  // namespace
}  // namespace base
