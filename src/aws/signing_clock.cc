#include "aws/signing_clock.h"

#include <chrono>
#include <cstdlib>

#include "base/log.h"

namespace aws {
namespace {

// Beyond this a signature error is put down to the clock.
constexpr std::chrono::minutes kSkewForSignatureErrors{5};
// The server's Date is to the second and comes a little after it was
// stamped: a correction of less than a few seconds would change nothing.
constexpr std::chrono::seconds kSmallestCorrection{5};

bool SkewCode(std::string_view code) {
  return code == "RequestTimeTooSkewed" || code == "RequestExpired" || code == "RequestInTheFuture";
}

bool SignatureCode(std::string_view code) {
  return code == "SignatureDoesNotMatch" || code == "InvalidSignatureException";
}

}  // namespace

SigningClock::Reading SigningClock::Now() const {
  const int64_t offset = offset_ms_.load();
  return {std::chrono::system_clock::now() + std::chrono::milliseconds(offset), offset};
}

bool SigningClock::Correct(std::string_view service, std::string_view code,
                           std::optional<base::WallTime> server_time,
                           int64_t signed_offset_ms) const {
  const bool skewed = SkewCode(code);
  if ((!skewed && !SignatureCode(code)) || !server_time) return false;
  const int64_t offset = std::chrono::duration_cast<std::chrono::milliseconds>(
                             *server_time - std::chrono::system_clock::now())
                             .count();
  const auto needed = skewed ? std::chrono::milliseconds(kSmallestCorrection)
                             : std::chrono::milliseconds(kSkewForSignatureErrors);
  if (std::abs(offset - signed_offset_ms) < needed.count()) return false;
  offset_ms_.store(offset);
  if (!logged_.exchange(true)) {
    base::LogInfo("the local clock is {} s {} {}'s; signing with AWS's time from now on",
                  std::abs(offset) / 1000, offset > 0 ? "behind" : "ahead of", service);
  }
  return true;
}

}  // namespace aws
