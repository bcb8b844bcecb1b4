// Helpers shared by the rewriters' fuzz targets.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "build_settings.h"
#include "idmap/reader.h"
#include "replacer/links.h"

namespace replacer::fuzzing {

// Stops the fuzzer with a message when an invariant does not hold.
inline void Check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// The fuzz input with a few control bytes standing for the tokens that links
// and PDF structure are made of, so that mutations reach them often:
//   1 host, 2 "/tutorials/", 3 "https://", 4 "/URI (", 5 "%PDF-1.4\n",
//   6 "%%EOF", 7 "startxref\n", 8 a one-entry cross-reference table.
inline std::string Expand(const uint8_t* data, size_t size) {
  static const std::string_view tokens[] = {
      "",
      build_settings::kTutorialsHost,
      "/tutorials/",
      "https://",
      "/URI (",
      "%PDF-1.4\n",
      "%%EOF",
      "startxref\n",
      "xref\n0 2\n0000000000 65535 f \n0000000009 00000 n \ntrailer\n<< /Size 2 >>\n"};
  std::string out;
  out.reserve(size);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] >= 1 && data[i] <= 8) {
      out += tokens[data[i]];
    } else {
      out += static_cast<char>(data[i]);
    }
  }
  return out;
}

// Rewrites may change digit runs only.
inline std::string WithoutDigits(std::string text) {
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }),
             text.end());
  return text;
}

// The edits of the text rewriter as it stood before links could end at a
// closing byte after their ID or at an escaped quote, or be written with
// escaped slashes, kept here
// as the reference: an unanchored RE2 search over the whole text, resumed
// after each match, the trailing punctuation cut, the trailing ID looked up.
// Every one of these edits must still be made, byte for byte.
inline std::vector<Edit> ReferenceEdits(const RE2& link_pattern, std::string_view text,
                                        const idmap::IdMap& ids) {
  static const RE2 trailing_id(R"re(/(\d+)([?#].*)?$)re", [] {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    return options;
  }());
  std::vector<Edit> edits;
  re2::StringPiece match;
  for (size_t from = 0; link_pattern.Match(text, from, text.size(), RE2::UNANCHORED, &match, 1);) {
    from = static_cast<size_t>(match.data() - text.data()) + match.size();
    std::string_view link(match.data(), match.size());
    link = link.substr(0, link.find_last_not_of(".,;:!?)") + 1);
    re2::StringPiece id[2];
    if (!trailing_id.Match(link, 0, link.size(), RE2::UNANCHORED, id, 2)) continue;
    const auto found = ids.find(std::string(id[1].data(), id[1].size()));
    if (found == ids.end()) continue;
    edits.push_back({static_cast<size_t>(id[1].data() - text.data()), id[1].size(), found->second});
  }
  return edits;
}

// Whether `digits_end` is followed, after any trailing punctuation, by a
// quote escaped by an odd number of backslashes, which ends the link before
// them.
inline bool IsBeforeEscapedQuote(std::string_view text, size_t digits_end) {
  size_t slashes = digits_end;
  while (slashes < text.size() &&
         std::string_view(".,;:!?)").find(text[slashes]) != std::string_view::npos)
    ++slashes;
  size_t quote = slashes;
  while (quote < text.size() && text[quote] == '\\') ++quote;
  return quote < text.size() && (quote - slashes) % 2 == 1 &&
         (text[quote] == '"' || text[quote] == '\'');
}

// Whether `edit` rewrites a form the reference never reached: digits after
// "\/", or after "/" and followed by a byte that closes a link or by an
// escaped quote.
inline bool IsNewlyReachedForm(std::string_view text, const Edit& edit) {
  if (edit.pos < 1 || text[edit.pos - 1] != '/') return false;
  if (edit.pos >= 2 && text[edit.pos - 2] == '\\') return true;
  const size_t end = edit.pos + edit.len;
  if (end >= text.size()) return false;
  if (IsBeforeEscapedQuote(text, end)) return true;
  const auto c = static_cast<unsigned char>(text[end]);
  if (c == 0xC2) return end + 1 < text.size() && static_cast<unsigned char>(text[end + 1]) == 0xA0;
  return c == ')' || c == ']' || c == '}' || c == '`' || c < 0x20 || c == 0x7F || c == 0xA0;
}

// Empty when `edits` (the rewriter's) hold every reference edit unchanged and
// add only newly reached forms; else what differs.
inline std::string DifferenceFromReference(std::string_view text,
                                           const std::vector<Edit>& reference,
                                           const std::vector<Edit>& edits) {
  size_t next = 0;
  for (const Edit& want : reference) {
    while (next < edits.size() && edits[next].pos < want.pos) {
      if (!IsNewlyReachedForm(text, edits[next]))
        return "an edit the reference does not make at " + std::to_string(edits[next].pos);
      ++next;
    }
    if (next == edits.size() || edits[next].pos != want.pos || edits[next].len != want.len ||
        edits[next].text != want.text)
      return "the reference edit at " + std::to_string(want.pos) + " is missing";
    ++next;
  }
  for (; next < edits.size(); ++next) {
    if (!IsNewlyReachedForm(text, edits[next]))
      return "an edit the reference does not make at " + std::to_string(edits[next].pos);
  }
  return "";
}

}  // namespace replacer::fuzzing
