/*
 * Checks that a record survives ToJsonLine and ParseJsonLine, awkward characters and invalid UTF-8
 * included. It also checks that a record file keeps the latest record per folder, drops a cut last
 * line and fails on a broken earlier one. Sample gives a failed folder with one entry in each
 * list, which each test varies.
 */
#include "report/record.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace report {
namespace {

FolderRecord Sample() {
  // Aggregate initialization fills source, dest, course, status, reason, copied, replaced and
  // errors in declaration order; the lists stay empty until pushed.
  FolderRecord r{"25X_01/", "26X_01/", "X", std::string(kFailed), "1 files had errors during copy",
                 3,         1,         1};
  r.changed.push_back({"25X_01/a.html", "line 2, column 5", "h/tutorials/x/1", "h/tutorials/x/2"});
  r.attention.push_back({"25X_01/b.js", "line 1, column 1", "h/tutorials/x/9", "unmapped ID"});
  r.failed.push_back({"25X_01/c.css", "upload: 403 AccessDenied"});
  return r;
}

void ExpectSame(const FolderRecord& a, const FolderRecord& b) {
  // Comparing lines compares every field, since ToJsonLine writes each one.
  EXPECT_EQ(ToJsonLine(a), ToJsonLine(b));
}

TEST(RecordTest, LinesReadBackAsWritten) {
  FolderRecord r = Sample();
  // A quote, backslash, newline and U+2028 must be escaped, so the line holds no raw newline yet
  // reads back byte for byte.
  r.changed[0].old_text = "quote \" backslash \\ newline \n <\xE2\x80\xA8>";
  const std::string line = ToJsonLine(r);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  base::Result<FolderRecord> back = ParseJsonLine(line);
  ASSERT_TRUE(back) << back.error().message();
  ExpectSame(*back, r);
  EXPECT_EQ(back->changed[0].old_text, r.changed[0].old_text);
  EXPECT_EQ(back->failed[0].reason, "upload: 403 AccessDenied");
}

TEST(RecordTest, BytesThatAreNotUtf8StillMakeJson) {
  FolderRecord r = Sample();
  r.changed[0].object = "25X_01/\xff\xfe.html";
  base::Result<FolderRecord> back = ParseJsonLine(ToJsonLine(r));
  ASSERT_TRUE(back) << back.error().message();
  // Each of the two invalid bytes becomes its own U+FFFD, so the record reads back altered but
  // valid.
  EXPECT_EQ(back->changed[0].object, "25X_01/\xEF\xBF\xBD\xEF\xBF\xBD.html");
}

class RecordFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random seed and the test name make the directory differ between tests and between seeds.
    dir_ = std::filesystem::temp_directory_path() /
           ("record_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

// A later record of a folder replaces the earlier one in its place, and a
// last line cut short by a crash is left out; a bad line elsewhere fails.
TEST_F(RecordFileTest, LaterRecordsReplaceEarlierOnesAndACutLastLineIsDropped) {
  const std::string path = (dir_ / "records.jsonl").string();
  FolderRecord started = Sample();
  started.status = kNotFinished;
  FolderRecord other = Sample();
  other.source = "25Y_01/";
  {
    base::Result<std::unique_ptr<RecordFile>> file = RecordFile::Open(path);
    ASSERT_TRUE(file) << file.error().message();
    ASSERT_TRUE((*file)->Append(started));
    ASSERT_TRUE((*file)->Append(other));
    ASSERT_TRUE((*file)->Append(Sample()));
  }
  // A partial record with no newline is the last line and is dropped. The third Sample replaces
  // started at position 0, leaving two records.
  std::ofstream(path, std::ios::app) << "{\"source\":\"25Z";
  base::Result<std::vector<FolderRecord>> read = ReadRecords(path);
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_EQ(read->size(), 2u);
  ExpectSame((*read)[0], Sample());
  EXPECT_EQ((*read)[1].source, "25Y_01/");

  std::ofstream(path, std::ios::app) << "\n" << ToJsonLine(other) << "\n";
  read = ReadRecords(path);
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().message().find("line 4"), std::string::npos) << read.error().message();
}

TEST_F(RecordFileTest, OpeningInAMissingDirectoryFails) {
  base::Result<std::unique_ptr<RecordFile>> file =
      RecordFile::Open((dir_ / "missing" / "r.jsonl").string());
  // fopen does not create directories, so the missing parent makes Open fail.
  ASSERT_FALSE(file);
  EXPECT_TRUE(file.error().message().starts_with("opening report records \""))
      << file.error().message();
}

}  // namespace
}  // namespace report
