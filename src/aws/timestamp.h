// Time stamps in the forms AWS uses: ISO 8601 / RFC 3339 as responses and
// credential processes write them ("2026-01-15T09:30:00.000Z", also with a
// "+hh:mm" offset), HTTP Date headers, and the compact UTC form of SigV4
// ("20260115T093000Z").
// Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace aws {

// Parses "YYYY-MM-DDThh:mm:ss[.fraction](Z|+hh:mm|-hh:mm)"; nullopt otherwise.
std::optional<base::WallTime> ParseIso8601(std::string_view text);

// Parses an HTTP date as servers send it in Date headers (RFC 7231's
// preferred form, "Sun, 06 Nov 1994 08:49:37 GMT"); nullopt otherwise.
std::optional<base::WallTime> ParseHttpDate(std::string_view text);

// "YYYYMMDDThhmmssZ" in UTC, to the second.
std::string FormatAmzDate(base::WallTime t);

}  // namespace aws
