#include "run/status_line.h"

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <stdio.h>
#include <unistd.h>

#include "base/log.h"

namespace run {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(FormatStatusTest, CountsClockAndTimeLeft) {
  struct Case {
    StatusCounts counts;  // total, done, failed folders; copied, failed objects; work done
    milliseconds elapsed;
    size_t width;
    std::string want;
  };
  const Case cases[] = {
      {{3, 0, 0, 0, 0, 0},
       milliseconds(0),
       100,
       "[0/3 folders] 0 objects copied, 0 failed, 0:00 elapsed, --:-- left"},
      // Half of the only folder's objects in 10 s: as long again.
      {{1, 0, 0, 1, 0, 0.5},
       seconds(10),
       100,
       "[0/1 folder] 1 object copied, 0 failed, 0:10 elapsed, 0:10 left"},
      {{5, 2, 1, 130, 3, 2.5},
       seconds(42),
       100,
       "[2/5 folders, 1 failed] 130 objects copied, 3 failed, 0:42 elapsed, 0:42 left"},
      // Elapsed time is cut to the second, the time left rounded up (4.5 s).
      {{4, 1, 0, 7, 0, 1},
       milliseconds(1500),
       100,
       "[1/4 folders] 7 objects copied, 0 failed, 0:01 elapsed, 0:05 left"},
      {{2, 1, 0, 9, 0, 1},
       seconds(3725),
       100,
       "[1/2 folders] 9 objects copied, 0 failed, 1:02:05 elapsed, 1:02:05 left"},
      {{2, 2, 0, 9, 0, 2},
       seconds(61),
       100,
       "[2/2 folders] 9 objects copied, 0 failed, 1:01 elapsed, 0:00 left"},
      // Cut short of the last column, which a terminal would wrap at.
      {{3, 0, 0, 0, 0, 0}, milliseconds(0), 20, "[0/3 folders] 0 obj"},
      {{3, 0, 0, 0, 0, 0},
       milliseconds(0),
       67,
       "[0/3 folders] 0 objects copied, 0 failed, 0:00 elapsed, --:-- left"},
      {{3, 0, 0, 0, 0, 0},
       milliseconds(0),
       66,
       "[0/3 folders] 0 objects copied, 0 failed, 0:00 elapsed, --:-- lef"},
      {{3, 0, 0, 0, 0, 0}, milliseconds(0), 0, ""},
      {{2, 1, 0, 8, 0, 1, "read"},
       seconds(4),
       100,
       "[1/2 folders] 8 objects read, 0 failed, 0:04 elapsed, 0:04 left"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatStatus(c.counts, c.elapsed, c.width), c.want) << c.want;
  }
}

// A regular file stands in for the terminal; it has no width, so the line
// is cut at 79 columns.
class StatusLineTest : public testing::Test {
 protected:
  void SetUp() override {
    file_ = tmpfile();
    ASSERT_NE(file_, nullptr);
  }
  void TearDown() override {
    base::SetLogWriter(nullptr);
    fclose(file_);
  }

  std::string Drawn() {
    std::string bytes;
    char buffer[4096];
    for (ssize_t n, at = 0; (n = pread(fileno(file_), buffer, sizeof buffer, at)) > 0; at += n) {
      bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
  }

  FILE* file_ = nullptr;
};

// Every status frame and erase is "\r", the line's text and "\x1b[K".
const char kFrame[] = "\r[^\r\n]*\x1b\\[K";

TEST_F(StatusLineTest, LinesFromManyThreadsStayWholeAboveTheStatusLine) {
  constexpr int kThreads = 8, kLines = 200;
  std::ostringstream report;
  {
    StatusLine status(kThreads, report, fileno(file_));
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
      workers.emplace_back([&status, t] {
        StatusLine::Folder folder = status.StartFolder();
        const s3ops::ObjectFinished counter = folder.Counter();
        for (int i = 0; i < kLines; ++i) {
          base::LogInfo("worker {} line {}", t, i);
          counter(i % 10 != 0, kLines);
        }
        folder.Finish(t != 0);
      });
    }
    // The report's lines are handed on whole, even when written in pieces.
    status.out() << "[1/8] Processing ";
    status.out() << "x...\n" << std::flush;
    status.out() << "no line feed yet";
    for (std::thread& worker : workers) worker.join();
    // The clock's redraw catches up with the last counts.
    const std::string final_counts = "\r[8/8 folders, 1 failed] 1440 objects copied, 160 failed, ";
    const auto deadline = std::chrono::steady_clock::now() + seconds(10);
    while (Drawn().find(final_counts) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(20));
    }
    EXPECT_THAT(Drawn(), HasSubstr(final_counts));
    status.Stop();
    status.Stop();  // once is enough
  }
  EXPECT_EQ(report.str(), "[1/8] Processing x...\nno line feed yet");

  const std::string drawn = Drawn();
  ASSERT_TRUE(drawn.starts_with("\r[0/8 folders] 0 objects copied, 0 failed, 0:00 elapsed"))
      << drawn.substr(0, 100);
  // Gone at the end.
  ASSERT_TRUE(drawn.ends_with("[K\r\x1b[K")) << drawn.substr(drawn.size() - 200);

  // Without the frames, what is left is the log lines and nothing else,
  // each worker's in its order; each one starts on a freshly erased line.
  std::string lines = drawn;
  RE2::GlobalReplace(&lines, kFrame, "");
  std::istringstream in(lines);
  std::vector<int> next(kThreads, 0);
  const RE2 logged(R"re(time="[^"]+" level=info msg="worker (\d) line (\d+)")re");
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    int t = 0, i = 0;
    ASSERT_TRUE(RE2::FullMatch(line, logged, &t, &i)) << line;
    EXPECT_EQ(i, next[t]++) << line;
    ASSERT_NE(drawn.find("\x1b[K" + line + "\n"), std::string::npos) << line;
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

TEST_F(StatusLineTest, WithoutATerminalItDrawsNothingAndPassesEverythingOn) {
  std::vector<std::string> logged;
  base::SetLogWriter([&logged](std::string_view line) { logged.emplace_back(line); });
  std::ostringstream report;
  {
    StatusLine status(3, report, -1);
    EXPECT_EQ(&status.out(), &report);
    StatusLine::Folder folder = status.StartFolder();
    EXPECT_FALSE(folder.Counter());
    folder.Finish(true);
    base::LogInfo("a line");
  }
  EXPECT_THAT(logged, ElementsAre(HasSubstr("msg=\"a line\"")));
  EXPECT_EQ(Drawn(), "");
}

}  // namespace
}  // namespace run
