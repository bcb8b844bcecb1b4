// What the text and PDF rewriters share: the compiled link patterns, a fast
// scan that finds their matches, the lesson-ID lookup at a link's end, and
// the edit list from which a rewritten buffer is built in one copy.
//
// The scan reads every byte once with a vectorised case-insensitive search
// for the tutorials host and hands only the few bytes around each candidate
// to RE2, anchored there. Its matches are exactly those of an unanchored RE2
// search over the whole buffer, resumed after each match.
//
// The patterns are compiled once (on first use) and only read afterwards;
// every function here is safe to call from many threads at once.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <re2/re2.h>

#include "idmap/reader.h"

namespace replacer {

// (?i)(https?://)?HOST(/tutorials/[^ \t\n\f\r"'<>]*) with every byte one
// character (Latin-1): the vertical tab and bytes >= 128 belong to a link.
const RE2& TextLinkPattern();

// The text link pattern whose path run also ends at "]" and "\".
const RE2& RawPdfLinkPattern();

// (?i)(/URI[ \t\n\f\r]*\()([^)]*HOST/tutorials/[^)]*)(\)): a link annotation
// string up to its first closing parenthesis.
const RE2& UriAnnotationPattern();

// /(\d+)([?#].*)?$ : the lesson ID at a link's end and its query or fragment.
const RE2& TrailingIdPattern();

// The first occurrence of `needle` in `text` at or after `from`, ASCII letters
// compared without regard to case; npos when there is none. `needle` must not
// be empty.
size_t FindNoCase(std::string_view text, std::string_view needle, size_t from);

// The first position at or after `from` where the tutorials host is followed
// by "/tutorials/" (case ignored); npos when there is none.
size_t FindHostPath(std::string_view text, size_t from);

// The leftmost match of `link_pattern` (TextLinkPattern or RawPdfLinkPattern)
// that starts at or after `from`, as an unanchored search would find it.
std::optional<std::string_view> NextLink(const RE2& link_pattern, std::string_view text,
                                         size_t from);

// `link` without its run of trailing ".,;:!?)" characters.
std::string_view TrimTrailingPunctuation(std::string_view link);

// One replaced span of the input: bytes [pos, pos + len) become `text`.
struct Edit {
  size_t pos = 0;
  size_t len = 0;
  std::string_view text;
};

// The edit that replaces the lesson ID at the end of `link` (a view into the
// buffer that starts at `base`) when the trailing-ID pattern matches and the
// ID is in the map; `key` is scratch space reused between calls so that
// lookups allocate nothing. The edit's text views the map's value.
std::optional<Edit> LessonIdEdit(std::string_view link, const char* base, const idmap::IdMap& ids,
                                 std::string& key);

// `input` with `edits` (sorted by position, not overlapping) applied, built in
// one allocation of the exact size plus `extra_capacity` bytes for what the
// caller appends.
std::string ApplyEdits(std::string_view input, std::span<const Edit> edits,
                       size_t extra_capacity = 0);

}  // namespace replacer
