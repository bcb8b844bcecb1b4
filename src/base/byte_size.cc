/*
 * Converts human-written memory amounts to bytes through a unit table and formats byte counts back
 * into binary units with at most one decimal.
 */
#include "base/byte_size.h"

#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/quote.h"

namespace base {
namespace {

struct Unit {
  std::string_view name;
  double factor;
};

constexpr double kKi = 1024.0;
// The unit is matched after lower-casing. The empty name accepts a bare number.
constexpr std::array<Unit, 15> kUnits{{
    {"", 1},
    {"b", 1},
    {"k", kKi},
    {"kib", kKi},
    {"kb", 1e3},
    {"m", kKi* kKi},
    {"mib", kKi* kKi},
    {"mb", 1e6},
    {"g", kKi* kKi* kKi},
    {"gib", kKi* kKi* kKi},
    {"gb", 1e9},
    {"t", kKi* kKi* kKi* kKi},
    {"tib", kKi* kKi* kKi* kKi},
    {"tb", 1e12},
    {"bytes", 1},
}};

}  // namespace

base::Result<int64_t> ParseByteSize(std::string_view text) {
  const auto invalid = [&] {
    return base::Fail(fmt::format("invalid size {}: want a positive amount such as 512MiB or 2GiB",
                                  base::Quote(text)));
  };
  // The run of digits and dots must be parsed whole by from_chars, so "1.2.3" fails.
  size_t digits = 0;
  while (digits < text.size() &&
         ((text[digits] >= '0' && text[digits] <= '9') || text[digits] == '.')) {
    ++digits;
  }
  if (digits == 0) return invalid();
  double number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + digits, number);
  if (ec != std::errc() || end != text.data() + digits) return invalid();
  std::string_view unit = text.substr(digits);
  while (!unit.empty() && unit.front() == ' ') unit.remove_prefix(1);
  const std::string lower = AsciiLower(unit);
  for (const Unit& u : kUnits) {
    if (lower != u.name) continue;
    // floor makes "1.5GiB" exactly 1.5 × 1073741824 = 1610612736. "0.5" floors to 0 and fails the
    // check below.
    const double bytes = std::floor(number * u.factor);
    if (bytes < 1 || bytes > std::ldexp(1.0, 62)) return invalid();
    return static_cast<int64_t>(bytes);
  }
  return invalid();
}

std::string FormatByteSize(int64_t bytes) {
  static constexpr std::array<std::string_view, 5> kNames{"B", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  // Division stops at TiB, so larger amounts are shown as many TiB.
  while (value >= 1024 && unit + 1 < kNames.size()) {
    value /= 1024;
    ++unit;
  }
  if (unit == 0) return fmt::format("{} B", bytes);
  // Rounding to tenths can reach 1024 without moving to the next unit: 1048575 bytes is 1023.999
  // KiB and prints as "1024 KiB".
  const double tenths = std::round(value * 10) / 10;
  if (tenths == std::floor(tenths)) return fmt::format("{:.0f} {}", tenths, kNames[unit]);
  return fmt::format("{:.1f} {}", tenths, kNames[unit]);
}

}  // namespace base
