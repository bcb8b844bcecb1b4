// Rewrites the lesson ID at the end of every tutorial link in text content
// (HTML, CSS, JS, XML), following the lesson ID map, wherever a link ends
// (see LinkScanner) and in the JSON-escaped form too. Every other byte is kept.
//
// Pure function over bytes; the patterns are compiled once and shared, so it
// is safe to call from many threads at once.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "idmap/reader.h"

namespace replacer {

struct Rewrite {
  std::string content;  // the new content (equal to the input when count is 0)
  int64_t count = 0;    // number of links whose ID was replaced
  // Why some links of the content may not have been read, so that old IDs
  // can remain; empty when every link was seen.
  std::string unread = {};
};

// Fails only with "ID map must not be empty".
base::Result<Rewrite> ReplaceInText(std::string_view content, const idmap::IdMap& ids);

}  // namespace replacer
