// The client-side send-rate limiter of the "adaptive" retry mode: one per
// Transport, so every worker that sends through the same client shares it.
//
// It stays out of the way until the service throttles: then every attempt,
// first attempts included, waits for a token from a bucket that refills at a
// rate cut to 70 % of what was being sent (never below half a request a
// second). Each answer that is not throttled lets the rate grow back along a
// cubic curve towards, and then past, the rate of the last throttle, never to
// more than twice the rate actually measured. The measured rate is smoothed
// over half-second buckets.
//
// Thread-safe: one mutex guards the state; waiting happens outside it, in
// short sleeps, so a rate that grows again frees the waiters soon.
#pragma once

#include <chrono>
#include <functional>

#include "base/mutex.h"

namespace aws {

class ClientRateLimiter {
 public:
  // Seconds on a monotonic clock; injectable for tests.
  using Clock = std::function<double()>;

  explicit ClientRateLimiter(Clock clock = {});

  // How long to wait before a token is free; 0 when one was taken (or the
  // limiter is not engaged yet).
  double TryAcquire() EXCLUDES(mu_);
  // Blocks until a token is taken.
  void Acquire() EXCLUDES(mu_);
  // Every answer that came back, throttled or not.
  void OnResponse(bool throttled) EXCLUDES(mu_);

  bool engaged() const EXCLUDES(mu_);
  double fill_rate() const EXCLUDES(mu_);  // requests a second while engaged

 private:
  double Now() const;
  void Refill(double now) REQUIRES(mu_);
  void UpdateMeasuredRate(double now) REQUIRES(mu_);
  void SetRate(double now, double rate) REQUIRES(mu_);

  const Clock clock_;
  mutable base::Mutex mu_;
  bool engaged_ GUARDED_BY(mu_) = false;
  double fill_rate_ GUARDED_BY(mu_) = 0;
  double max_capacity_ GUARDED_BY(mu_) = 0;
  double capacity_ GUARDED_BY(mu_) = 0;
  double last_refill_ GUARDED_BY(mu_) = -1;
  double last_max_rate_ GUARDED_BY(mu_) = 0;
  double last_throttle_ GUARDED_BY(mu_) = 0;
  double time_window_ GUARDED_BY(mu_) = 0;
  double measured_rate_ GUARDED_BY(mu_) = 0;
  double measure_bucket_ GUARDED_BY(mu_) = 0;
  int measure_count_ GUARDED_BY(mu_) = 0;
};

}  // namespace aws
