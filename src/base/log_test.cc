/*
 * Tests the logger through a writer that collects lines in a vector, restoring standard error and
 * the info level after each test. It covers quoting of messages and field values, level filtering,
 * and lines from eight threads arriving whole.
 */
#include "base/log.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <re2/re2.h>

namespace base {
namespace {

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Log calls the writer only under its lock, so the vector needs no lock of its own in the
    // concurrent test.
    SetLogWriter([this](std::string_view line) { lines_.emplace_back(line); });
  }
  void TearDown() override {
    SetLogWriter(nullptr);
    SetLogLevel(LogLevel::kInfo);
  }
  std::vector<std::string> lines_;
};

TEST_F(LogTest, LineFormatQuotesOnlyWhenNeeded) {
  struct Case {
    LogLevel level;
    std::string msg;
    std::string want_tail;
  };
  // A space, colon, backslash, quote or newline each falls outside the bare set and forces
  // quoting, with backslash, quote and newline escaped inside it.
  const Case cases[] = {
      {LogLevel::kInfo, "plain-name_1.2/x@y^z+w", "level=info msg=plain-name_1.2/x@y^z+w\n"},
      {LogLevel::kWarning, "3 files had errors during copy",
       "level=warning msg=\"3 files had errors during copy\"\n"},
      {LogLevel::kError, R"(path C:\x "q")",
       R"(level=error msg="path C:\\x \"q\"")"
       "\n"},
      {LogLevel::kInfo, "two\nlines", "level=info msg=\"two\\nlines\"\n"},
      {LogLevel::kInfo, "a:b", "level=info msg=\"a:b\"\n"},
  };
  // The time varies, so it is consumed by pattern and only the rest of the line is compared
  // exactly.
  const RE2 time_field(R"re(time="\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:Z|[+-]\d\d:\d\d)" )re");
  for (const Case& c : cases) {
    const std::string line = FormatLogLine(c.level, c.msg);
    re2::StringPiece rest(line);
    ASSERT_TRUE(RE2::Consume(&rest, time_field)) << line;
    EXPECT_EQ(std::string(rest.data(), rest.size()), c.want_tail);
  }
}

TEST_F(LogTest, FieldStandsBetweenLevelAndMessage) {
  const RE2 time_field(R"re(time="[^"]+" )re");
  struct Case {
    LogField field;
    std::string want_tail;
  };
  const Case cases[] = {
      {{"folder", "25MOLDPE02_01"}, "level=info folder=25MOLDPE02_01 msg=\"[1/8] a b\"\n"},
      {{"folder", "de 25 \"x\""}, "level=info folder=\"de 25 \\\"x\\\"\" msg=\"[1/8] a b\"\n"},
  };
  for (const Case& c : cases) {
    const std::string line = FormatLogLine(LogLevel::kInfo, "[1/8] a b", &c.field);
    re2::StringPiece rest(line);
    ASSERT_TRUE(RE2::Consume(&rest, time_field)) << line;
    EXPECT_EQ(std::string(rest.data(), rest.size()), c.want_tail);
  }
  // At the default info level the debug line is filtered out, so only the warning reaches the
  // writer.
  LogfWith(LogLevel::kDebug, {"folder", "x"}, "hidden");
  LogfWith(LogLevel::kWarning, {"folder", "x"}, "shown {}", 1);
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_NE(lines_[0].find("level=warning folder=x msg=\"shown 1\"\n"), std::string::npos);
}

TEST_F(LogTest, LevelFiltersMessages) {
  LogDebug("hidden {}", 1);
  LogInfo("shown {}", 2);
  SetLogLevel(LogLevel::kDebug);
  LogDebug("now shown");
  // Raising the filter to kError drops warnings while errors still pass, for three lines in all.
  SetLogLevel(LogLevel::kError);
  LogWarning("hidden");
  LogError("err");
  ASSERT_EQ(lines_.size(), 3u);
  EXPECT_NE(lines_[0].find("msg=\"shown 2\""), std::string::npos);
  EXPECT_NE(lines_[1].find("level=debug msg=\"now shown\""), std::string::npos);
  EXPECT_NE(lines_[2].find("level=error msg=err"), std::string::npos);
}

TEST_F(LogTest, ConcurrentLinesStayWhole) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) LogInfo("thread {} line {}", t, i);
    });
  }
  for (auto& th : threads) th.join();
  // 8 threads times 200 lines gives 1600, and each must match the whole pattern on its own.
  ASSERT_EQ(lines_.size(), 1600u);
  const RE2 whole(R"(time="[^"]+" level=info msg="thread \d line \d+"\n)");
  for (const auto& line : lines_) EXPECT_TRUE(RE2::FullMatch(line, whole)) << line;
}

}  // namespace
}  // namespace base
