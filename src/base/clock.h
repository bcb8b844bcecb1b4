// The program's one time-point type, WallTime (a point of the system clock),
// and local wall-clock formatting for log lines, the progress file and its name.
// Uses the process's time zone (TZ); thread-safe (localtime_r).
#pragma once

#include <chrono>
#include <string>

namespace base {

using WallTime = std::chrono::system_clock::time_point;

// RFC 3339 to the second in local time: "2026-01-15T09:30:00+01:00", or with
// a trailing "Z" when the local offset is zero.
std::string FormatRfc3339Local(WallTime t);

// Compact local date and time: "20260115_093000".
std::string FormatCompactLocal(WallTime t);

}  // namespace base
