/*
 * Token-bucket limiter whose refill rate follows a cubic curve. OnResponse measures the answer
 * rate; on a throttle it cuts the rate and engages the bucket, and later answers grow the rate
 * again from the time of that throttle. TryAcquire refills by elapsed time and either takes a
 * token or reports how long to wait, and Acquire loops on it in short sleeps. One mutex guards
 * every field.
 */
#include "aws/rate_limiter.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace aws {
namespace {

constexpr double kBeta = 0.7;           // share of the rate kept on a throttle
constexpr double kScale = 0.4;          // steepness of the cubic recovery
constexpr double kSmoothing = 0.8;      // weight of the newest measured bucket
constexpr double kBucketSeconds = 0.5;  // width of a measuring bucket
constexpr double kMinFillRate = 0.5;    // requests a second, at the slowest
constexpr double kMinCapacity = 1;      // tokens the bucket holds at least
constexpr double kLongestNap = 0.05;    // seconds a waiter sleeps before looking again

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

ClientRateLimiter::ClientRateLimiter(Clock clock)
    : clock_(clock ? std::move(clock) : Clock(SteadySeconds)) {
  base::MutexLock lock(&mu_);
  const double now = Now();
  last_throttle_ = now;
  // Aligns the first measuring bucket to a multiple of 0.5 s, the same grid UpdateMeasuredRate
  // uses.
  measure_bucket_ = std::floor(now / kBucketSeconds) * kBucketSeconds;
}

double ClientRateLimiter::Now() const { return clock_(); }

void ClientRateLimiter::Refill(double now) {
  // The first refill only records the time, so the bucket starts empty and the first token must be
  // earned.
  if (last_refill_ < 0) {
    last_refill_ = now;
    return;
  }
  capacity_ = std::min(max_capacity_, capacity_ + (now - last_refill_) * fill_rate_);
  last_refill_ = now;
}

double ClientRateLimiter::TryAcquire() {
  base::MutexLock lock(&mu_);
  if (!engaged_) return 0;
  Refill(Now());
  if (capacity_ >= 1) {
    capacity_ -= 1;
    return 0;
  }
  // Seconds until the missing part of one token refills: 0.2 tokens at 0.5 a second gives 0.8 /
  // 0.5 = 1.6 s.
  return (1 - capacity_) / fill_rate_;
}

void ClientRateLimiter::Acquire() {
  for (double wait = TryAcquire(); wait > 0; wait = TryAcquire()) {
    std::this_thread::sleep_for(std::chrono::duration<double>(std::min(wait, kLongestNap)));
  }
}

void ClientRateLimiter::UpdateMeasuredRate(double now) {
  const double bucket = std::floor(now / kBucketSeconds) * kBucketSeconds;
  ++measure_count_;
  if (bucket > measure_bucket_) {
    // Answers counted over the buckets just closed: 50 answers over one 0.5 s bucket give 100 a
    // second, smoothed to 80 plus 20 % of the old rate.
    const double current = measure_count_ / (bucket - measure_bucket_);
    measured_rate_ = current * kSmoothing + measured_rate_ * (1 - kSmoothing);
    measure_count_ = 0;
    measure_bucket_ = bucket;
  }
}

void ClientRateLimiter::SetRate(double now, double rate) {
  Refill(now);
  fill_rate_ = std::max(rate, kMinFillRate);
  max_capacity_ = std::max(rate, kMinCapacity);
  capacity_ = std::min(capacity_, max_capacity_);
}

void ClientRateLimiter::OnResponse(bool throttled) {
  base::MutexLock lock(&mu_);
  const double now = Now();
  UpdateMeasuredRate(now);
  double rate = 0;
  if (throttled) {
    // While engaged, the sending rate is capped by the fill rate, since the measured rate lags
    // behind a cut.
    const double sending = engaged_ ? std::min(measured_rate_, fill_rate_) : measured_rate_;
    last_max_rate_ = sending;
    // With this window the curve below starts at 70 % of the throttled rate and regains it after
    // that many seconds: 10 a second gives cbrt(7.5), about 1.96 s.
    time_window_ = std::cbrt(last_max_rate_ * (1 - kBeta) / kScale);
    last_throttle_ = now;
    rate = sending * kBeta;
    engaged_ = true;
  } else {
    if (!engaged_) return;
    rate = kScale * std::pow(now - last_throttle_ - time_window_, 3) + last_max_rate_;
  }
  SetRate(now, std::min(rate, 2 * measured_rate_));
}

bool ClientRateLimiter::engaged() const {
  base::MutexLock lock(&mu_);
  return engaged_;
}

double ClientRateLimiter::fill_rate() const {
  base::MutexLock lock(&mu_);
  return fill_rate_;
}

}  // namespace aws
