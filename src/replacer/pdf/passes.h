// The two passes that find lesson IDs to replace in a PDF's bytes, and the
// same rules applied to one decoded string value.
//
// Pass 1 replaces the trailing ID of each link annotation string
// ("/URI (...)" up to its first ")"), without cutting trailing punctuation.
// Pass 2 replaces the trailing ID of every raw link (cut of trailing
// punctuation), except where pass 1 already wrote one, so that a link is
// rewritten at most once even when its new ID is an old ID of the map.
//
// Pure functions over bytes; safe to call from many threads at once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "idmap/reader.h"
#include "replacer/links.h"

namespace replacer {

// Appends pass 1's edits of `pdf`, sorted by position. `key` is scratch
// space reused between lookups.
void AnnotationEdits(std::string_view pdf, const idmap::IdMap& ids, std::string& key,
                     std::vector<Edit>& edits);

// Adds pass 2's edits of `pdf` to `edits` (which holds pass 1's edits of the
// same buffer), keeping them sorted; an ID that pass 1 wrote is skipped.
void RawLinkEdits(std::string_view pdf, const idmap::IdMap& ids, std::string& key,
                  std::vector<Edit>& edits);

// A string value as a PDF reader sees it (unescaped, decrypted) with its
// links rewritten: as the value of a /URI key (`uri`), the whole string's
// trailing ID as pass 1 would, then the links in it as pass 2 would.
// The edits of a decoded string value (views into it) by those rules.
std::vector<Edit> StringEdits(std::string_view value, bool uri, const idmap::IdMap& ids,
                              std::string& key);

// A UTF-16 value with a byte-order mark is rewritten as the text it holds
// and written back in the same byte order.
struct StringRewrite {
  std::string value;
  int count = 0;
};
StringRewrite RewriteString(std::string_view value, bool uri, const idmap::IdMap& ids,
                            std::string& key);

}  // namespace replacer
