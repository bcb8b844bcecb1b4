#include "run/interrupt.h"

#include <csignal>
#include <string_view>

#include <gtest/gtest.h>

namespace run {
namespace {

void (*Disposition(int signal_number))(int) {
  struct sigaction now {};
  sigaction(signal_number, nullptr, &now);
  return now.sa_handler;
}

int g_ignored = 0;
void Ignore(int) { ++g_ignored; }

// The first signal is recorded. A second SIGINT or SIGTERM goes where it
// would have gone without the catcher (here a handler of the test's own;
// by default the end of the process), and so does every signal after it.
// A repeated hang-up is not a second request.
TEST(InterruptCatcherTest, FirstSignalIsRecordedAndTheSecondWouldEndTheProcess) {
  struct Case {
    int first;
    std::string_view name;  // of the first
    int second;
    bool second_passes_on;
  };
  const Case cases[] = {
      {SIGINT, "SIGINT", SIGINT, true},
      {SIGTERM, "SIGTERM", SIGINT, true},
      {SIGHUP, "SIGHUP", SIGTERM, true},
      {SIGHUP, "SIGHUP", SIGHUP, false},
  };
  for (const Case& c : cases) {
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, Ignore);
    signal(SIGPIPE, SIG_DFL);
    g_ignored = 0;
    {
      const InterruptCatcher catcher;
      EXPECT_EQ(InterruptCatcher::Caught(), 0);
      EXPECT_EQ(InterruptCatcher::CaughtName(), "");
      ASSERT_EQ(raise(c.first), 0);
      EXPECT_EQ(InterruptCatcher::Caught(), c.first);
      EXPECT_EQ(InterruptCatcher::CaughtName(), c.name);
      EXPECT_EQ(g_ignored, 0);
      // After a hang-up, writes to a vanished terminal must not end the run.
      EXPECT_EQ(Disposition(SIGPIPE), c.first == SIGHUP ? SIG_IGN : SIG_DFL);
      ASSERT_EQ(raise(c.second), 0);
      EXPECT_EQ(g_ignored, c.second_passes_on ? 1 : 0);
      EXPECT_EQ(InterruptCatcher::Caught(), c.first);
      if (c.second_passes_on) {
        for (const int s : {SIGINT, SIGTERM, SIGHUP}) EXPECT_EQ(Disposition(s), &Ignore);
      }
    }
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) EXPECT_EQ(Disposition(s), &Ignore);
  }
  for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(s, SIG_DFL);
}

TEST(InterruptCatcherTest, IgnoredSignalsStayIgnored) {
  signal(SIGTERM, SIG_IGN);
  {
    const InterruptCatcher catcher;
    EXPECT_EQ(Disposition(SIGTERM), SIG_IGN);
    ASSERT_EQ(raise(SIGTERM), 0);
    EXPECT_EQ(InterruptCatcher::Caught(), 0);
    EXPECT_NE(Disposition(SIGINT), SIG_DFL);  // caught
  }
  EXPECT_EQ(Disposition(SIGINT), SIG_DFL);
  signal(SIGTERM, SIG_DFL);
}

}  // namespace
}  // namespace run
