// PDF text strings written in UTF-16 with a byte-order mark (FE FF big
// endian, FF FE little endian), as some producers store link annotation
// URIs: decoding them to UTF-8 so that the link rules apply, encoding the
// result back in the same byte order, and the raw pass that rewrites such a
// /URI string in place, in the form it was written in (a literal string
// keeps its escapes, a hex string its letter case), touching only the code
// units of the replaced IDs.
//
// Pure functions over bytes; safe to call from many threads at once.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "idmap/reader.h"
#include "replacer/links.h"

namespace replacer {

struct Utf16Text {
  std::string utf8;
  bool big_endian = true;
};

// `bytes` decoded, when it starts with a byte-order mark and holds whole,
// well-formed UTF-16 after it; none otherwise.
std::optional<Utf16Text> DecodeUtf16(std::string_view bytes);

// `utf8` (well-formed, as DecodeUtf16 gives it) as UTF-16 with its
// byte-order mark.
std::string EncodeUtf16(std::string_view utf8, bool big_endian);

// Appends, sorted by position, the edits of every "/URI" literal or hex
// string of `pdf` that holds UTF-16 with a byte-order mark and a link whose
// ID is in the map (the string's trailing ID as pass 1 replaces it, and its
// other links as pass 2 does). Each edit's text is kept in `texts`.
void Utf16UriEdits(std::string_view pdf, const idmap::IdMap& ids, std::string& key,
                   std::deque<std::string>& texts, std::vector<Edit>& edits);

}  // namespace replacer
