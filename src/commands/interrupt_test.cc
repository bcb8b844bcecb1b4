#include "commands/interrupt.h"

#include <csignal>

#include <gtest/gtest.h>

namespace commands {
namespace {

void (*Disposition(int signal_number))(int) {
  struct sigaction now {};
  sigaction(signal_number, nullptr, &now);
  return now.sa_handler;
}

void Ignore(int) {}

TEST(InterruptCatcherTest, FirstSignalIsRecordedAndTheSecondWouldEndTheProcess) {
  for (const int first : {SIGINT, SIGTERM}) {
    // Whatever was there before comes back; here a handler of the test's own.
    signal(SIGINT, Ignore);
    signal(SIGTERM, Ignore);
    {
      const InterruptCatcher catcher;
      EXPECT_EQ(InterruptCatcher::Caught(), 0);
      EXPECT_EQ(InterruptCatcher::CaughtName(), "");
      ASSERT_EQ(raise(first), 0);
      EXPECT_EQ(InterruptCatcher::Caught(), first);
      EXPECT_EQ(InterruptCatcher::CaughtName(), first == SIGINT ? "SIGINT" : "SIGTERM");
      // Both dispositions are back: a second signal of either kind goes
      // where it would have gone without the catcher.
      EXPECT_EQ(Disposition(SIGINT), &Ignore);
      EXPECT_EQ(Disposition(SIGTERM), &Ignore);
      ASSERT_EQ(raise(SIGINT), 0);
      EXPECT_EQ(InterruptCatcher::Caught(), first);
    }
    EXPECT_EQ(Disposition(SIGINT), &Ignore);
    EXPECT_EQ(Disposition(SIGTERM), &Ignore);
  }
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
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
}  // namespace commands
