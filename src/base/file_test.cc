/*
 * Tests ReadFile in a fresh temporary directory per test, removed afterwards. Content spanning
 * several reads and an empty file come back byte for byte, and each failure reports whether open
 * or read failed, with its errno.
 */
#include "base/file.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace base {
namespace {

class ReadFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/base_file_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string dir_;
};

TEST_F(ReadFileTest, ReadsEveryByte) {
  const std::string path = dir_ + "/data";
  // 200 KiB takes four fills of the 64 KiB buffer, and the leading NUL and trailing newline show
  // that bytes are not treated as text.
  std::string content(200 * 1024, 'x');  // more than one read's worth
  content[0] = '\0';
  content.back() = '\n';
  std::ofstream(path, std::ios::binary) << content;
  Result<std::string> got = ReadFile(path);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, content);

  std::ofstream(dir_ + "/empty").flush();
  EXPECT_EQ(ReadFile(dir_ + "/empty").value(), "");
}

TEST_F(ReadFileTest, FailuresSayWhichStepAndWhy) {
  ReadFileFailure failure;
  Result<std::string> missing = ReadFile(dir_ + "/missing", &failure);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "reading " + dir_ + "/missing: No such file or directory");
  EXPECT_TRUE(failure.opening);
  EXPECT_EQ(failure.error_number, ENOENT);

  // Opening a directory read-only succeeds, so the failure comes from read with EISDIR and
  // failure.opening is false.
  Result<std::string> directory = ReadFile(dir_, &failure);  // opens, but cannot be read
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message(), "reading " + dir_ + ": Is a directory");
  EXPECT_FALSE(failure.opening);
  EXPECT_EQ(failure.error_number, EISDIR);
}

// Only the first letter of the system text is lowered.
TEST(ErrnoTextTest, StartsInLowerCase) {
  EXPECT_EQ(ErrnoText(ENOENT), "no such file or directory");
  EXPECT_EQ(ErrnoText(EACCES), "permission denied");
  EXPECT_EQ(ErrnoText(ENOTDIR), "not a directory");
}

}  // namespace
}  // namespace base
