#include "replacer/pdf/passes.h"

#include <algorithm>

#include "replacer/pdf/utf16.h"

namespace replacer {
namespace {

constexpr size_t npos = std::string_view::npos;

}  // namespace

// Finds the matches of UriAnnotationPattern from left to right without
// running RE2 over the whole file: a match is "/URI", white space, "(", then a
// string up to the first ")" that holds the host and "/tutorials/". The next
// ")" and the next host are kept as cursors that only move forward, so the
// file is read a bounded number of times however many "/URI" keys it has.
void AnnotationEdits(std::string_view pdf, const idmap::IdMap& ids, std::string& key,
                     std::vector<Edit>& edits) {
  size_t close = 0;  // the first ")" at or after the current string's start, once computed
  size_t host = 0;   // likewise the first host followed by "/tutorials/"
  re2::StringPiece match;
  for (size_t at = 0; (at = FindNoCase(pdf, "/uri", at)) != npos;) {
    const size_t open = pdf.find_first_not_of(" \t\n\f\r", at + 4);
    if (open == npos) return;
    if (pdf[open] != '(') {
      ++at;
      continue;
    }
    if (close < open) close = pdf.find(')', open);
    if (host <= open) host = FindHostPath(pdf, open + 1);
    if (close == npos || host == npos) return;  // no later string can match either
    if (host > close ||
        !UriAnnotationPattern().Match(pdf, at, pdf.size(), RE2::ANCHOR_START, &match, 1)) {
      ++at;
      continue;
    }
    // The match ends at that ")"; the string between the parentheses is
    // group 2, whose trailing ID is replaced without cutting punctuation.
    const std::string_view annotation = pdf.substr(open + 1, close - open - 1);
    at = close + 1;
    if (std::optional<Edit> edit = LessonIdEdit(annotation, pdf.data(), ids, key))
      edits.push_back(*edit);
  }
}

// The scan runs over the original bytes: pass 1 changes only digit runs
// after a "/" (map values are digit runs), which no link boundary, scheme or
// host name depends on, so it finds the same links, at the same places
// relative to the bytes around them, as a scan of pass 1's output would.
void RawLinkEdits(std::string_view pdf, const idmap::IdMap& ids, std::string& key,
                  std::vector<Edit>& edits) {
  const size_t annotations = edits.size();
  auto written_by_pass1 = [&](const Edit& edit) {
    const auto end = edits.begin() + static_cast<std::ptrdiff_t>(annotations);
    const auto found = std::lower_bound(edits.begin(), end, edit.pos,
                                        [](const Edit& e, size_t pos) { return e.pos < pos; });
    return found != end && found->pos == edit.pos;
  };
  std::vector<Edit> raw;
  LinkEdits(RawPdfLinkPattern(), pdf, /*escaped_forms=*/false, ids, key, raw);
  for (const Edit& edit : raw) {
    if (!written_by_pass1(edit)) edits.push_back(edit);
  }
  std::inplace_merge(edits.begin(), edits.begin() + static_cast<std::ptrdiff_t>(annotations),
                     edits.end(), [](const Edit& a, const Edit& b) { return a.pos < b.pos; });
}

std::vector<Edit> StringEdits(std::string_view value, bool uri, const idmap::IdMap& ids,
                              std::string& key) {
  std::vector<Edit> edits;
  if (uri && FindHostPath(value, 0) != npos) {
    if (std::optional<Edit> edit = LessonIdEdit(value, value.data(), ids, key))
      edits.push_back(*edit);
  }
  RawLinkEdits(value, ids, key, edits);
  return edits;
}

StringRewrite RewriteString(std::string_view value, bool uri, const idmap::IdMap& ids,
                            std::string& key) {
  if (const std::optional<Utf16Text> text = DecodeUtf16(value)) {
    const std::vector<Edit> edits = StringEdits(text->utf8, uri, ids, key);
    if (edits.empty()) return {std::string(value), 0};
    return {EncodeUtf16(ApplyEdits(text->utf8, edits), text->big_endian),
            static_cast<int>(edits.size())};
  }
  const std::vector<Edit> edits = StringEdits(value, uri, ids, key);
  if (edits.empty()) return {std::string(value), 0};
  return {ApplyEdits(value, edits), static_cast<int>(edits.size())};
}

}  // namespace replacer
