#include "base/memory_budget.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/byte_size.h"
#include "base/mutex.h"

namespace base {
namespace {

using std::chrono::milliseconds;

// Spins (briefly sleeping) until `done` holds; fails the test after 10 s.
template <typename Pred>
void WaitUntil(Pred done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "condition never became true";
    std::this_thread::sleep_for(milliseconds(1));
  }
}

TEST(MemoryBudgetTest, WaitersAreServedInTheOrderTheyCame) {
  MemoryBudget budget(100);
  std::optional<MemoryHold> blocker = budget.Acquire(50);
  Mutex mu;
  std::vector<int> order;
  std::vector<std::jthread> waiters;
  // The 20-byte requests would fit beside the blocker at once, but each
  // came after a 90-byte one and must not pass it. No two neighbours fit
  // together, so each is granted only after the one before it let go.
  const std::vector<int64_t> sizes = {90, 20, 90, 20};
  for (size_t i = 0; i < sizes.size(); ++i) {
    waiters.emplace_back([&, i] {
      std::optional<MemoryHold> hold = budget.Acquire(sizes[i]);
      {
        MutexLock lock(&mu);
        order.push_back(static_cast<int>(i));
      }
      std::this_thread::sleep_for(milliseconds(5));
    });
    WaitUntil([&] { return budget.waiting() == static_cast<int64_t>(i + 1); });
  }
  EXPECT_EQ(budget.held(), 50);
  blocker->Release();
  waiters.clear();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(budget.held(), 0);
  EXPECT_LE(budget.peak(), 100);
}

TEST(MemoryBudgetTest, AnObjectBeyondTheBudgetRunsAloneAndMayGrow) {
  MemoryBudget budget(100);
  std::optional<MemoryHold> small = budget.Acquire(10);
  std::atomic<bool> granted = false;
  std::jthread big([&] {
    std::optional<MemoryHold> hold = budget.Acquire(250);
    granted = true;
    EXPECT_EQ(budget.held(), 250);
    // Alone, it may grow further (content decoding larger than listed).
    EXPECT_TRUE(hold->Cover(400));
    // Nothing else is granted beside it, not even a byte read ahead.
    EXPECT_FALSE(budget.TryAcquire(1));
  });
  std::this_thread::sleep_for(milliseconds(30));
  EXPECT_FALSE(granted) << "granted while another hold had budget";
  small->Release();
  big.join();
  EXPECT_TRUE(granted);
  EXPECT_EQ(budget.peak(), 400);
  EXPECT_EQ(budget.held(), 0);
}

TEST(MemoryBudgetTest, TryAcquireNeverWaitsAndLeavesRoomToWaiters) {
  MemoryBudget budget(100);
  std::optional<MemoryHold> first = budget.TryAcquire(60);
  ASSERT_TRUE(first);
  EXPECT_FALSE(budget.TryAcquire(50));  // not free
  std::jthread waiter([&] { std::optional<MemoryHold> hold = budget.Acquire(70); });
  WaitUntil([&] { return budget.waiting() == 1; });
  // 40 bytes are free, but a waiter came first.
  EXPECT_FALSE(budget.TryAcquire(10));
  first->Release();
  waiter.join();
  EXPECT_TRUE(budget.TryAcquire(100));
}

TEST(MemoryBudgetTest, CoverTakesFreeRoomOrFailsWithoutWaiting) {
  MemoryBudget budget(100);
  std::optional<MemoryHold> a = budget.Acquire(30);
  std::optional<MemoryHold> b = budget.Acquire(30);
  EXPECT_TRUE(a->Cover(20));  // already covered
  EXPECT_EQ(a->bytes(), 30);
  EXPECT_TRUE(a->Cover(70));  // the free 40
  EXPECT_FALSE(a->Cover(71));
  EXPECT_EQ(a->bytes(), 70);
  EXPECT_EQ(budget.held(), 100);
  b->Release();
  EXPECT_TRUE(a->Cover(100));
  a.reset();
  EXPECT_EQ(budget.held(), 0);
  EXPECT_TRUE(MemoryHold().Cover(int64_t{1} << 40));  // counts against nothing
}

TEST(MemoryBudgetTest, AWaiterGivesUpItsPlaceWhenStopped) {
  MemoryBudget budget(100);
  std::optional<MemoryHold> blocker = budget.Acquire(100);
  std::atomic<bool> stop = false;
  std::atomic<bool> gave_up = false;
  std::jthread stopped(
      [&] { gave_up = !budget.Acquire(50, [&] { return stop.load(); }).has_value(); });
  WaitUntil([&] { return budget.waiting() == 1; });
  // One behind it, not stopped: it must be served once room comes, although
  // the ticket before it was abandoned while not at the head.
  std::jthread behind([&] { std::optional<MemoryHold> hold = budget.Acquire(100); });
  WaitUntil([&] { return budget.waiting() == 2; });
  stop = true;
  stopped.join();
  EXPECT_TRUE(gave_up);
  blocker->Release();
  behind.join();
  EXPECT_EQ(budget.waiting(), 0);
  EXPECT_EQ(budget.held(), 0);
  // The stopped waiter took nothing, and a stop asked for when nothing has
  // to be waited for changes nothing.
  EXPECT_TRUE(budget.Acquire(100, [] { return true; }));
}

// The copy engine's pattern, many times over: each worker acquires an
// estimate, grows it as its object turns out larger, and when growth is
// refused gives everything back and asks for the whole need; meanwhile its
// read-ahead takes what is free. Every worker must finish, and only an
// object beyond the budget may take the budget past its limit.
TEST(MemoryBudgetTest, ManyWorkersGrowingAndReadingAheadAllFinish) {
  constexpr int64_t kLimit = 1000;
  MemoryBudget budget(kLimit);
  std::atomic<int64_t> finished = 0;
  std::atomic<int64_t> past_limit_beside_others = 0;
  std::vector<std::jthread> workers;
  for (int w = 0; w < 64; ++w) {
    workers.emplace_back([&, w] {
      std::mt19937 random(w);
      for (int object = 0; object < 40; ++object) {
        const int64_t listed = std::uniform_int_distribution<int64_t>(1, 300)(random);
        // Some objects are larger than listed, a few larger than the budget.
        int64_t real = listed * std::uniform_int_distribution<int64_t>(1, 4)(random);
        if (object % 17 == 5) real = kLimit + 200;
        int64_t need = listed;
        std::optional<MemoryHold> ahead;  // the next object's, read meanwhile
        for (;;) {
          std::optional<MemoryHold> hold = budget.Acquire(need);
          ahead = budget.TryAcquire(listed);
          bool grown = true;
          for (int64_t step = need; step < real && grown; step += 50) {
            grown = hold->Cover(std::min(real, step + 50));
          }
          if (!grown) {
            // Learned; everything held, the read-ahead's too, goes back
            // before waiting.
            need = real;
            ahead.reset();
            continue;
          }
          if (budget.held() > kLimit && hold->bytes() < budget.held()) {
            ++past_limit_beside_others;
          }
          std::this_thread::yield();
          break;
        }
        ahead.reset();
      }
      ++finished;
    });
  }
  workers.clear();
  EXPECT_EQ(finished, 64);
  EXPECT_EQ(budget.held(), 0);
  EXPECT_EQ(past_limit_beside_others, 0);
}

TEST(MemoryBudgetTest, CgroupLimitIsTheTightestOnThePathUp) {
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("cgroup_test_" + std::to_string(getpid()));
  std::filesystem::remove_all(root);
  const auto write = [&](const std::string& file, const std::string& text) {
    std::filesystem::create_directories((root / file).parent_path());
    std::ofstream(root / file) << text;
  };
  write("memory.max", "max\n");
  write("user.slice/memory.max", "2147483648\n");
  write("user.slice/app.scope/memory.max", "max\n");
  write("memory/memory.limit_in_bytes", "9223372036854771712\n");
  write("memory/box/memory.limit_in_bytes", "536870912\n");
  const std::string r = root.string();
  struct Case {
    const char* proc_self_cgroup;
    std::optional<int64_t> want;
  };
  const Case cases[] = {
      {"0::/user.slice/app.scope\n", int64_t{2} << 30},  // the parent's limit
      {"0::/\n", std::nullopt},                          // "max" at the root
      {"0::/elsewhere\n", std::nullopt},                 // no files
      {"4:cpu,cpuacct:/box\n3:memory:/box\n", int64_t{512} << 20},
      {"3:memory:/\n", std::nullopt},  // v1's "unlimited"
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CgroupMemoryLimit(c.proc_self_cgroup, r), c.want) << c.proc_self_cgroup;
  }
  std::filesystem::remove_all(root);
  EXPECT_GT(DefaultMemoryLimit(), 0);
}

TEST(ByteSizeTest, ParsesWhatOperatorsWrite) {
  struct Case {
    const char* text;
    int64_t want;  // 0: invalid
  };
  const Case cases[] = {
      {"2GiB", int64_t{2} << 30},
      {"2G", int64_t{2} << 30},
      {"2gib", int64_t{2} << 30},
      {"512MiB", int64_t{512} << 20},
      {"512 M", int64_t{512} << 20},
      {"1.5GiB", int64_t{3} << 29},
      {"300MB", 300'000'000},
      {"64k", 65536},
      {"1000", 1000},
      {"1000B", 1000},
      {"", 0},
      {"0", 0},
      {"0.1", 0},
      {"-1G", 0},
      {"2X", 0},
      {"GiB", 0},
      {"1.2.3G", 0},
      {"99999999TiB", 0},
  };
  for (const Case& c : cases) {
    const Result<int64_t> got = ParseByteSize(c.text);
    if (c.want == 0) {
      EXPECT_FALSE(got) << c.text;
    } else {
      EXPECT_EQ(got.value_or(-1), c.want) << c.text;
    }
  }
  EXPECT_EQ(ParseByteSize("lots").error().message(),
            "invalid size \"lots\": want a positive amount such as 512MiB or 2GiB");
  EXPECT_EQ(FormatByteSize(int64_t{2} << 30), "2 GiB");
  EXPECT_EQ(FormatByteSize(int64_t{3} << 29), "1.5 GiB");
  EXPECT_EQ(FormatByteSize(800), "800 B");
}

}  // namespace
}  // namespace base
