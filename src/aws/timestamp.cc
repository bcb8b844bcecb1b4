/*
 * Parses fixed-layout ISO 8601 and RFC 7231 date strings into WallTime and formats the compact
 * SigV4 stamp. Digits and Expect advance a shared cursor and fail on the first mismatch.
 * ParseHttpDate checks its own layout and then rebuilds the fields as an ISO string, so range
 * checks and conversion happen in one place.
 */
#include "aws/timestamp.h"

#include <ctime>

#include <fmt/format.h>

namespace aws {
namespace {

// Reads exactly `width` digits at `pos`, advancing it.
bool Digits(std::string_view text, size_t& pos, int width, int& out) {
  // pos is advanced only on success, although out may already hold some digits when a later
  // character fails.
  if (pos + width > text.size()) return false;
  out = 0;
  for (int i = 0; i < width; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  pos += width;
  return true;
}

bool Expect(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

// Every numeric field has a fixed width, so "2009-1-12" fails where a one-digit month would be.
// The separator and the zone letter may be upper or lower case.
std::optional<base::WallTime> ParseIso8601(std::string_view text) {
  size_t pos = 0;
  int year, month, day, hour, minute, second;
  if (!Digits(text, pos, 4, year) || !Expect(text, pos, '-') || !Digits(text, pos, 2, month) ||
      !Expect(text, pos, '-') || !Digits(text, pos, 2, day)) {
    return std::nullopt;
  }
  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't')) return std::nullopt;
  ++pos;
  if (!Digits(text, pos, 2, hour) || !Expect(text, pos, ':') || !Digits(text, pos, 2, minute) ||
      !Expect(text, pos, ':') || !Digits(text, pos, 2, second)) {
    return std::nullopt;
  }
  // A second of 60 passes the check, and timegm then normalizes it into the next minute.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  std::chrono::nanoseconds fraction{0};
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    // scale starts at 1e8 ns, the weight of tenths. ".25" adds 2×1e8 + 5×1e7 = 250,000,000 ns.
    // From the tenth digit on, scale has reached 0, so further digits add nothing.
    int64_t scale = 100'000'000;
    const size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      fraction += std::chrono::nanoseconds((text[pos] - '0') * scale);
      scale /= 10;
      ++pos;
    }
    // A dot with no digits after it is rejected.
    if (pos == start) return std::nullopt;
  }
  int offset_seconds = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int oh, om;
    if (!Digits(text, pos, 2, oh) || !Expect(text, pos, ':') || !Digits(text, pos, 2, om)) {
      return std::nullopt;
    }
    // "+02:00" gives 7200. Subtracting it from the local reading turns 19:50:30+02:00 into
    // 17:50:30 UTC.
    offset_seconds = sign * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  // Anything after the zone, such as "Zjunk", is rejected.
  if (pos != text.size()) return std::nullopt;

  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm reads tm as UTC, whatever the process's TZ is, and the offset then shifts the result to
  // true UTC.
  const std::time_t utc = timegm(&tm) - offset_seconds;
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::system_clock::from_time_t(utc) + fraction);
}

std::optional<base::WallTime> ParseHttpDate(std::string_view text) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // "Sun, 06 Nov 1994 08:49:37 GMT": the weekday is not checked.
  if (text.size() != 29 || text.substr(3, 2) != ", " || text.substr(25) != " GMT") {
    return std::nullopt;
  }
  size_t pos = 5;
  int day, year, hour, minute, second;
  if (!Digits(text, pos, 2, day) || !Expect(text, pos, ' ')) return std::nullopt;
  int month = 0;
  while (month < 12 && kMonths[month] != text.substr(pos, 3)) ++month;
  if (month == 12) return std::nullopt;
  pos += 3;
  if (!Expect(text, pos, ' ') || !Digits(text, pos, 4, year) || !Expect(text, pos, ' ') ||
      !Digits(text, pos, 2, hour) || !Expect(text, pos, ':') || !Digits(text, pos, 2, minute) ||
      !Expect(text, pos, ':') || !Digits(text, pos, 2, second)) {
    return std::nullopt;
  }
  // Rebuilding the fields as an ISO string reuses ParseIso8601's range checks, which is how day 32
  // is rejected.
  return ParseIso8601(fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", year, month + 1,
                                  day, hour, minute, second));
}

std::string FormatAmzDate(base::WallTime t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  // gmtime_r gives UTC fields whatever the process's TZ is, so the result does not depend on the
  // local zone.
  gmtime_r(&seconds, &tm);
  return fmt::format("{:04d}{:02d}{:02d}T{:02d}{:02d}{:02d}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace aws
