// The lesson ID map: old lesson ID -> new lesson ID, read from a strict CSV
// file (old_id,new_id). Read once by a command before it touches the bucket;
// the map is never changed afterwards and is shared read-only between threads.
#pragma once

#include <istream>
#include <string>
#include <unordered_map>

#include "base/error.h"

namespace idmap {

// Keys and values are non-empty runs of ASCII digits as they stood in the
// file (leading zeros count); no key maps to itself; at least one entry.
using IdMap = std::unordered_map<std::string, std::string>;

// Reads and validates the file at `path`.
base::Result<IdMap> ReadCSV(const std::string& path);

// Reads and validates a whole CSV stream.
base::Result<IdMap> ReadFromReader(std::istream& in);

// The map's entries as "old,new" lines in byte order, joined by line feeds
// (none after the last): one text for one map, whatever order, header,
// blanks or line ends its file had. What a run names its map by.
std::string CanonicalText(const IdMap& ids);

}  // namespace idmap
