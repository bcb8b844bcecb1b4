#include "run/progress_saver.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace run {
namespace {

class ProgressSaverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/progress_saver_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string dir_;
};

// 200 workers start a folder each and wait for its save: when the wait ends
// the file already holds that folder, whichever save wrote it. The last
// save after their completions holds every one of them.
TEST_F(ProgressSaverTest, AFolderWaitsUntilItsOwnEntryIsOnDisk) {
  constexpr int kWorkers = 200;
  const std::string path = dir_ + "/progress.json";
  Progress progress(kWorkers, "");
  ProgressSaver saver(progress, path);
  std::vector<std::thread> workers;
  std::vector<int> missing(kWorkers, 0);
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      const std::string name = "25W" + std::to_string(w) + "_01";
      progress.markStarted(name);
      ASSERT_TRUE(saver.Save());
      base::Result<ProgressSnapshot> saved = readProgressFile(path);
      if (!saved || saved->Failed[name] != "not finished") missing[w] = 1;
      progress.markCompleted(name, 1, 0);
      saver.Request();
    });
  }
  for (std::thread& t : workers) t.join();
  saver.Finish();
  EXPECT_EQ(missing, std::vector<int>(kWorkers, 0));
  EXPECT_EQ(saver.failures(), 0);

  base::Result<ProgressSnapshot> last = readProgressFile(path);
  ASSERT_TRUE(last) << last.error().message();
  EXPECT_EQ(last->Completed.size(), static_cast<size_t>(kWorkers));
  EXPECT_TRUE(last->Failed.empty());
  EXPECT_EQ(last->Stats.FilesCopied, kWorkers);
  EXPECT_EQ(last->Stats.Errors, 0);
}

// Paced saves: folders that start together share one disk sync, and each
// still finds its own entry on disk when its wait ends.
TEST_F(ProgressSaverTest, PacedSavesServeFoldersStartedTogetherWithOneSync) {
  constexpr int kWorkers = 50;
  const std::string path = dir_ + "/progress.json";
  Progress progress(kWorkers, "");
  // Long enough that every worker asks before the paced save begins.
  ProgressSaver saver(progress, path, std::chrono::seconds(2));
  ASSERT_TRUE(saver.Save());  // the first save is not held back
  std::latch go(kWorkers);
  std::vector<std::thread> workers;
  std::vector<int> missing(kWorkers, 0);
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      const std::string name = "25W" + std::to_string(w) + "_01";
      go.arrive_and_wait();
      progress.markStarted(name);
      ASSERT_TRUE(saver.Save());
      base::Result<ProgressSnapshot> saved = readProgressFile(path);
      if (!saved || saved->Failed[name] != "not finished") missing[w] = 1;
    });
  }
  for (std::thread& t : workers) t.join();
  EXPECT_EQ(missing, std::vector<int>(kWorkers, 0));
  EXPECT_LE(saver.saves(), 3);  // a worker held up past the interval may need one more
  saver.Finish();
}

// A save that fails is reported to its waiter and counted; the run's later
// save, once the file can be written, repairs it.
TEST_F(ProgressSaverTest, FailedSavesAreCountedAndALaterSaveRepairs) {
  const std::string sub = dir_ + "/not-yet";
  const std::string path = sub + "/progress.json";
  Progress progress(2, "");
  ProgressSaver saver(progress, path);
  progress.markStarted("25A_01");
  base::Status first = saver.Save();
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().message().starts_with("open " + path + ".tmp-"))
      << first.error().message();
  EXPECT_EQ(saver.failures(), 1);

  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  progress.markCompleted("25A_01", 3, 1);
  saver.Request();
  saver.Finish();  // saves what was asked for before it stops
  EXPECT_EQ(saver.failures(), 1);
  base::Result<ProgressSnapshot> saved = readProgressFile(path);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(saved->Completed, std::vector<std::string>{"25A_01"});
  EXPECT_TRUE(saved->Failed.empty());
}

// Each save first syncs what the record names; a sync that fails fails the
// save, which leaves the file as the last good save wrote it.
TEST_F(ProgressSaverTest, EverySaveSyncsFirstAndAFailedSyncFailsIt) {
  const std::string path = dir_ + "/progress.json";
  Progress progress(1, "");
  std::atomic<int> syncs{0};
  std::atomic<bool> sync_fails{false};
  ProgressSaver saver(progress, path, {}, [&]() -> base::Status {
    ++syncs;
    if (sync_fails) return base::Fail("syncing journal \"j\": no space left on device");
    return {};
  });
  progress.markStarted("25A_01");
  ASSERT_TRUE(saver.Save());
  EXPECT_EQ(syncs, 1);

  sync_fails = true;
  progress.markCompleted("25A_01", 3, 1);
  base::Status failed = saver.Save();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "syncing journal \"j\": no space left on device");
  EXPECT_EQ(syncs, 2);
  base::Result<ProgressSnapshot> saved = readProgressFile(path);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_TRUE(saved->Completed.empty());
  saver.Finish();
}

}  // namespace
}  // namespace run
