// Amounts of memory as operators write and read them: "512MiB", "2G",
// "1.5GiB", "300MB". Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// A positive number (decimals allowed) with an optional unit, case ignored:
// none or B for bytes; K, M, G, T alone or with iB for powers of 1024
// (KiB, MiB, GiB, TiB); KB, MB, GB, TB for powers of 1000. Blanks between
// the number and the unit are allowed. Fails on anything else, on 0 and
// below one byte, and on amounts beyond 2^62 bytes.
base::Result<int64_t> ParseByteSize(std::string_view text);

// "512 MiB", "1.5 GiB", "800 B": the largest binary unit the amount reaches,
// with at most one decimal.
std::string FormatByteSize(int64_t bytes);

}  // namespace base
