/*
 * Tests the journal against a real file in a fresh temporary directory for each test. They check
 * that a reopened journal takes in every earlier line, that a torn last line is skipped and ended
 * with a newline, that lines from concurrent appends all come back, and that a failed open names
 * its path. Text reads the raw file so a test can check the bytes on disk.
 */
#include "s3ops/journal.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace s3ops {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/journal_test.XXXXXX";
    // mkdtemp fills in the XXXXXX in place; TearDown removes the directory and everything in it.
    dir_ = mkdtemp(pattern);
    path_ = dir_ + "/run.journal";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Text() const {
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string dir_;
  std::string path_;
};

TEST_F(JournalTest, AReopenedJournalKnowsWhatEveryEarlierLineSaid) {
  {
    auto journal = Journal::Open(path_);
    ASSERT_TRUE(journal) << journal.error().message();
    const WriteContent body{.Size = 5, .Sha256 = ContentSha256("hello")};
    ASSERT_TRUE((*journal)->Intent("PutObject", "26A/p.html", &body));
    ASSERT_TRUE((*journal)->Outcome("26A/p.html",
                                    {.ETag = "e1", .Size = 5, .LastModified = "", .Date = "d"}));
    const WriteContent copy{
        .Size = 9, .SourceKey = "25A/big.bin", .SourceEtag = "s-2", .SourceVersion = "v1"};
    ASSERT_TRUE((*journal)->Intent("CreateMultipartUpload", "26A/big.bin", &copy));
    ASSERT_TRUE((*journal)->UploadCreated("26A/big.bin", "up-1"));
    // An UploadPart intent adds no WriteContent, so big.bin ends with one intent.
    ASSERT_TRUE((*journal)->Intent("UploadPart", "26A/big.bin", nullptr, "up-1", 1));
    ASSERT_TRUE((*journal)->UploadCreated("26A/other.bin", "up-2"));
    // up-2 is ended, so only up-1 is still open.
    ASSERT_TRUE((*journal)->UploadEnded("26A/other.bin", "up-2"));
  }
  // The second run appends to the same file and reads every line back.
  auto journal = Journal::Open(path_);
  ASSERT_TRUE(journal) << journal.error().message();
  auto page = (*journal)->Find("26A/p.html");
  ASSERT_TRUE(page);
  ASSERT_EQ(page->Intents.size(), 1u);
  EXPECT_EQ(page->Intents[0].Sha256, ContentSha256("hello"));
  ASSERT_TRUE(page->Outcome);
  EXPECT_EQ(page->Outcome->ETag, "e1");
  auto big = (*journal)->Find("26A/big.bin");
  ASSERT_TRUE(big);
  ASSERT_EQ(big->Intents.size(), 1u);
  EXPECT_EQ(big->Intents[0].SourceEtag, "s-2");
  EXPECT_EQ(big->Intents[0].SourceVersion, "v1");
  // No Outcome line names big.bin.
  EXPECT_FALSE(big->Outcome);
  EXPECT_FALSE((*journal)->Find("26A/none"));

  std::vector<std::pair<std::string, std::string>> open;
  for (const OpenUpload& u : (*journal)->OpenUploads("26A/")) open.emplace_back(u.Key, u.UploadId);
  EXPECT_THAT(open, ElementsAre(std::pair<std::string, std::string>("26A/big.bin", "up-1")));
  EXPECT_TRUE((*journal)->OpenUploads("26B/").empty());
  EXPECT_TRUE((*journal)->AnyUnder("26A/"));
  EXPECT_FALSE((*journal)->AnyUnder("26B/"));
}

TEST_F(JournalTest, ATornLastLineIsSkippedAndTheNextLineStartsOnItsOwn) {
  {
    std::ofstream out(path_);
    // One whole line, then a fragment with no newline, as a killed process could leave.
    out << R"({"upload":"up-1","key":"26A/a.bin"})"
        << "\n"
        << R"({"upload":"up-2","ke)";
  }
  auto journal = Journal::Open(path_);
  ASSERT_TRUE(journal) << journal.error().message();
  // The fragment does not parse, so only up-1 counts as open.
  ASSERT_EQ((*journal)->OpenUploads().size(), 1u);
  ASSERT_TRUE((*journal)->UploadEnded("26A/a.bin", "up-1"));
  EXPECT_TRUE((*journal)->OpenUploads().empty());
  // Open ended the fragment with a newline, so the appended line begins on its own line.
  EXPECT_THAT(Text(), HasSubstr("\"ke\n{\"upload_ended\":\"up-1\""));
}

TEST_F(JournalTest, LinesFromManyThreadsLandWhole) {
  auto journal = Journal::Open(path_);
  ASSERT_TRUE(journal) << journal.error().message();
  std::vector<std::thread> threads;
  // 8 threads each append 200 lines, 1600 in all, to one descriptor.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // A 64-character sha256 makes each line longer.
        const WriteContent body{.Size = i, .Sha256 = std::string(64, 'a')};
        ASSERT_TRUE((*journal)->Intent("PutObject", "k" + std::to_string(t), &body));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_TRUE((*journal)->Sync());
  auto again = Journal::Open(path_);
  ASSERT_TRUE(again);
  for (int t = 0; t < 8; ++t) {
    auto entry = (*again)->Find("k" + std::to_string(t));
    ASSERT_TRUE(entry);
    // Every line written by each thread parses on reopen, so none was torn or merged.
    EXPECT_EQ(entry->Intents.size(), 200u);
  }
}

TEST_F(JournalTest, AJournalThatCannotBeOpenedSaysWhich) {
  // ReadFile's ENOENT is allowed, but open with O_CREAT then fails with ENOENT because the
  // directory is missing.
  auto journal = Journal::Open(dir_ + "/missing/run.journal");
  ASSERT_FALSE(journal);
  EXPECT_EQ(journal.error().message(),
            "opening journal \"" + dir_ + "/missing/run.journal\": no such file or directory");
}

}  // namespace
}  // namespace s3ops
