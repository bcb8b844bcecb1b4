/*
 * Checks local-time formatting under several POSIX TZ settings, swapping TZ around each check.
 */
#include "base/clock.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

namespace base {
namespace {

// Runs `body` with the process's time zone set to `tz`, then restores it.
template <typename F>
void WithTimeZone(const char* tz, F body) {
  const char* old = std::getenv("TZ");
  // The old value is copied before setenv, which may invalidate the pointer getenv returned.
  const std::string saved = old ? old : "";
  setenv("TZ", tz, 1);
  tzset();
  body();
  // An unset TZ is unset again rather than set to an empty string. tzset then reloads the zone.
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(ClockTest, FormatsLocalTimeInSeveralZones) {
  // 2026-01-15 08:30:00 UTC
  const WallTime t = std::chrono::system_clock::from_time_t(1768465800);
  WithTimeZone("UTC0", [&] {
    EXPECT_EQ(FormatRfc3339Local(t), "2026-01-15T08:30:00Z");
    EXPECT_EQ(FormatCompactLocal(t), "20260115_083000");
  });
  WithTimeZone("CET-1", [&] {
    EXPECT_EQ(FormatRfc3339Local(t), "2026-01-15T09:30:00+01:00");
    EXPECT_EQ(FormatCompactLocal(t), "20260115_093000");
  });
  // In POSIX TZ, "+3:30" means west of UTC, so 08:30 UTC reads 05:00 locally with offset −03:30.
  WithTimeZone("NST+3:30", [&] { EXPECT_EQ(FormatRfc3339Local(t), "2026-01-15T05:00:00-03:30"); });
}

}  // namespace
}  // namespace base
