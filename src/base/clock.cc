/*
 * Formats a WallTime as local date and time, either RFC 3339 with the zone offset or a compact
 * form. Both break the time into fields with localtime_r.
 */
#include "base/clock.h"

#include <ctime>

#include <fmt/format.h>

namespace base {
namespace {

std::tm LocalTm(WallTime t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  return tm;
}

}  // namespace

std::string FormatRfc3339Local(WallTime t) {
  const std::tm tm = LocalTm(t);
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  // tm_gmtoff is seconds east of UTC. −12600 becomes 210 minutes, printed as "-03:30".
  const long offset = tm.tm_gmtoff;
  if (offset == 0) return out + "Z";
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  return out + fmt::format("{}{:02d}:{:02d}", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

std::string FormatCompactLocal(WallTime t) {
  const std::tm tm = LocalTm(t);
  return fmt::format("{:04d}{:02d}{:02d}_{:02d}{:02d}{:02d}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace base
