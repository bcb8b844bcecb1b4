// Rewrites the lesson ID at the end of every tutorial link in text content
// (HTML, CSS, JS, XML), following the lesson ID map, wherever a link ends
// (see LinkScanner) and in the JSON-escaped form too. Every other byte is kept.
//
// Pure function over bytes; the patterns are compiled once and shared, so it
// is safe to call from many threads at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "idmap/reader.h"

namespace replacer {

// One link with a lesson ID that the rewriter read, for a report.
struct LinkChange {
  size_t line = 0;    // 1-based
  size_t column = 0;  // 1-based, in bytes
  std::string old_text;
  std::string new_text;  // empty when the ID is not in the map (the link is kept)
};

struct Rewrite {
  std::string content;  // the new content (equal to the input when count is 0)
  int64_t count = 0;    // number of links whose ID was replaced
  // Why some links of the content may not have been read, so that old IDs
  // can remain; empty when every link was seen.
  std::string unread = {};
  // Every link with a lesson ID, in order; filled only when asked for.
  std::vector<LinkChange> links = {};
  // Links into the source folder found and left as they are (with a folder
  // rule that only finds them); rewritten ones count in `count`.
  int64_t folder_links = 0;
};

struct FolderLinkRule;

// Where a rewritten object will be stored and which folder links it handles:
// what ReplaceInText and ReplaceInContainer take besides the map.
struct FolderLinks {
  const FolderLinkRule* rule = nullptr;  // null: none are looked for
  std::string_view page_key;             // the key relative links resolve against
};

// Fails only with "ID map must not be empty".
// With a folder rule, links into its folder are found too (see
// folder_links.h) and, when the rule names a replacement, given it. With
// `list_links`, the result lists every link with a lesson ID it read
// (Rewrite::links).
base::Result<Rewrite> ReplaceInText(std::string_view content, const idmap::IdMap& ids,
                                    const FolderLinks& folders = {}, bool list_links = false);

}  // namespace replacer
