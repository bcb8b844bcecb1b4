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
#include <vector>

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

// One tutorial link as the copy sees it, and the lesson ID it looks up.
struct FoundLink {
  // The link: a whole match of the link pattern, or its first part up to the
  // byte that closes the link after its ID ("url(LINK)}" in minified CSS, a
  // template literal's backtick, a no-break space, ...).
  std::string_view text;
  // The ID's digits (a view into the same buffer), or empty when the copy
  // looks nothing up for this link.
  std::string_view id;
  bool escaped = false;  // written with JSON-escaped slashes ("\/")
};

// Walks the tutorial links of one buffer from left to right.
//
// A match of the link pattern whose trimmed text ends in an ID (the
// trailing-ID pattern) is one link with that ID, as it always was. Besides, a
// link ends after its ID where the digits that follow a "/" are followed by a
// closing byte: ")", "]", "}", a backtick, a control byte, DEL, a lone 0xA0
// (the windows-1252 no-break space) or C2 A0 (the UTF-8 one); the next link
// is then looked for right after the digits, so "url(A/1)}b{url(A/2)}" is two
// links. Such a cut is made only ahead of the link whose trailing ID the
// match ends in, so that ID is still the one the match gives.
//
// A quote escaped by an odd number of backslashes ("\"" in a script or JSON
// string, "\\\"" in JSON inside one) ends the link before the backslashes,
// as the string it stands in ends there; an even number of backslashes is
// text and stays in the link.
//
// With `escaped_forms` (text content), links written with escaped slashes
// ("https:\/\/HOST\/tutorials\/x\/123", as JSON and bundled scripts write
// them) are found too, under the same rules with "\/" for "/"; such a link
// ends where a plainly written one begins.
class LinkScanner {
 public:
  LinkScanner(const RE2& link_pattern, std::string_view content, bool escaped_forms);

  // The next link, or nullopt at the end.
  std::optional<FoundLink> Next();

  // Where the next call resumes.
  size_t Position() const { return from_; }

 private:
  // The link of the match [start, end) whose first host's path is at `path`.
  std::optional<FoundLink> Split(size_t start, size_t end, size_t path, bool escaped);

  // What a match ending at `end` gives, kept for the later matches that end
  // there too: they are parts of it, and give the same (so a long line of
  // links is read a bounded number of times, not once per link).
  struct Ending {
    size_t end = std::string_view::npos;
    std::string_view id;
    size_t limit = 0;  // cuts are made only before this offset
  };

  const RE2& pattern_;
  std::string_view content_;
  bool escaped_forms_;
  size_t from_ = 0;
  size_t run_end_ = 0;     // where the path run of the last RE2 match ended
  size_t next_plain_ = 0;  // the first plain host at or after some point of the run
  bool next_plain_known_ = false;
  Ending endings_[2];  // by form: plain, escaped
};

// Adds an edit for every link of `content` whose ID is in the map, in order.
// `seen`, when given, also receives every link that has an ID, mapped or not.
void LinkEdits(const RE2& link_pattern, std::string_view content, bool escaped_forms,
               const idmap::IdMap& ids, std::string& key, std::vector<Edit>& edits,
               std::vector<FoundLink>* seen = nullptr);

// `input` with `edits` (sorted by position, not overlapping) applied, built in
// one allocation of the exact size plus `extra_capacity` bytes for what the
// caller appends.
std::string ApplyEdits(std::string_view input, std::span<const Edit> edits,
                       size_t extra_capacity = 0);

}  // namespace replacer
