// The clock that requests are signed with: the local clock plus AWS's offset
// from it. One SigningClock is made per configuration and shared by every
// signed request of the run (S3, and STS's AssumeRole), so a correction
// learned from one service holds for all of them and for every thread.
//
// A service blames the clock with 403 RequestTimeTooSkewed (also
// RequestExpired, RequestInTheFuture), or with SignatureDoesNotMatch /
// InvalidSignatureException while its own time is more than 5 minutes from
// the one signed with. Correct takes the server's offset in such a case and
// says to send the request again; the offset holds for the rest of the run
// and is logged once at info level.
//
// Thread-safe: the offset is atomic; Now and Correct may run on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/clock.h"

namespace aws {

class SigningClock {
 public:
  struct Reading {
    base::WallTime time;  // the time to sign with
    int64_t offset_ms;    // the offset it holds, for Correct
  };
  Reading Now() const;

  // For an answer with error `code` and the server's time (its Date header,
  // else a time in its error document) to a request signed with
  // `signed_offset_ms`: when the clock is to blame and the server's offset
  // differs enough from the one signed with, takes it and returns true (send
  // the request again). `service` names the server in the log line ("S3").
  bool Correct(std::string_view service, std::string_view code,
               std::optional<base::WallTime> server_time, int64_t signed_offset_ms) const;

  int64_t offset_ms() const { return offset_ms_.load(); }

 private:
  mutable std::atomic<int64_t> offset_ms_{0};
  mutable std::atomic<bool> logged_{false};
};

}  // namespace aws
