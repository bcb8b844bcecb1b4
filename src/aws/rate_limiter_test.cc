#include "aws/rate_limiter.h"

#include <gtest/gtest.h>

namespace aws {
namespace {

// Drives the limiter on a clock the test moves, as many workers would:
// `per_second` answers a second, each throttled or not.
class LimiterRun {
 public:
  LimiterRun() : limiter_([this] { return now_; }) {}

  // Sends as fast as the limiter lets it, up to `offered` a second, for
  // `seconds`; returns how many requests went out.
  int Send(double seconds, double offered, bool throttled) {
    int sent = 0;
    const double end = now_ + seconds;
    while (now_ < end) {
      if (limiter_.TryAcquire() == 0) {
        limiter_.OnResponse(throttled);
        ++sent;
      }
      now_ += 1 / offered;
    }
    return sent;
  }

  ClientRateLimiter& limiter() { return limiter_; }

 private:
  double now_ = 1000;
  ClientRateLimiter limiter_;
};

TEST(ClientRateLimiterTest, StaysOutOfTheWayUntilThrottled) {
  LimiterRun run;
  EXPECT_NEAR(run.Send(2, 200, false), 400, 1);
  EXPECT_FALSE(run.limiter().engaged());
}

TEST(ClientRateLimiterTest, SlowsDownWhenThrottledAndRecoversAfterwards) {
  LimiterRun run;
  run.Send(2, 200, false);
  // Throttled: every answer is a throttle for 5 s. The rate falls far below
  // what was offered.
  const int during = run.Send(5, 200, true);
  EXPECT_TRUE(run.limiter().engaged());
  EXPECT_LT(during, 5 * 200 / 10);
  EXPECT_LE(run.limiter().fill_rate(), 1.0);
  // The throttling is over: the rate climbs back to what is offered.
  const int first_second = run.Send(1, 200, false);
  run.Send(15, 200, false);
  const int later_second = run.Send(1, 200, false);
  EXPECT_GT(later_second, first_second);
  EXPECT_GT(later_second, 150);
}

TEST(ClientRateLimiterTest, WaitIsTheTimeUntilTheNextToken) {
  double now = 50;
  ClientRateLimiter limiter([&] { return now; });
  limiter.OnResponse(true);  // engaged at the lowest rate: half a request a second
  EXPECT_DOUBLE_EQ(limiter.fill_rate(), 0.5);
  EXPECT_NEAR(limiter.TryAcquire(), 2.0, 1e-9);
  now += 1;
  EXPECT_NEAR(limiter.TryAcquire(), 1.0, 1e-9);
  now += 1;
  EXPECT_EQ(limiter.TryAcquire(), 0);
  EXPECT_GT(limiter.TryAcquire(), 0);
}

}  // namespace
}  // namespace aws
