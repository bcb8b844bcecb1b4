/*
 * Names the optional kinds of object by key extension and parses the operator's comma-separated
 * list of them into a KindSet. OptionalKinds is the single ordered list; OptionalKindOf maps a key
 * to one of its entries, and KindSet keeps views into that list, sorted by position in it so that
 * Text prints a canonical order.
 */
#include "replacer/kinds.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/quote.h"

namespace replacer {
namespace {

// Strips only spaces and tabs, then lowers the case, so " SVG " becomes "svg".
std::string Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return base::AsciiLower(text);
}

}  // namespace

const std::vector<std::string_view>& OptionalKinds() {
  static const std::vector<std::string_view> kinds = {"json", "svg",  "vtt",  "md",  "txt",
                                                      "docx", "pptx", "xlsx", "odt", "odp",
                                                      "ods",  "epub", "h5p"};
  return kinds;
}

std::optional<std::string_view> OptionalKindOf(std::string_view key) {
  const size_t slash = key.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const size_t dot = name.rfind('.');
  // A key ending in "/" leaves an empty name, and a name such as ".md" has its dot at 0; both have
  // no kind.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string extension = base::AsciiLower(name.substr(dot + 1));
  if (extension == "markdown") extension = "md";
  for (std::string_view kind : OptionalKinds()) {
    if (kind == extension) return kind;
  }
  return std::nullopt;
}

bool IsContainerKind(std::string_view kind) {
  return kind == "docx" || kind == "pptx" || kind == "xlsx" || kind == "odt" || kind == "odp" ||
         kind == "ods" || kind == "epub" || kind == "h5p";
}

base::Result<KindSet> KindSet::Parse(std::string_view list) {
  KindSet set;
  // A list of only blanks gives the empty set, which is not an error.
  if (Trim(list).empty()) return set;
  size_t start = 0;
  // The test `start <= list.size()` also reads the empty name after a trailing comma, so "json,"
  // fails as an unknown kind.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    const std::string name = Trim(list.substr(start, comma - start));
    start = comma + 1;
    // "all" fills the set; names after it are already present and are skipped by the Has check
    // below.
    if (name == "all") {
      set.kinds_ = OptionalKinds();
      continue;
    }
    const auto& kinds = OptionalKinds();
    const auto found = std::ranges::find(kinds, name);
    if (found == kinds.end()) {
      return base::Fail(fmt::format("unknown kind {} (known: {}, or all)", base::Quote(name),
                                    fmt::join(kinds, ", ")));
    }
    if (!set.Has(*found)) set.kinds_.push_back(*found);
  }
  // Sorts by index in OptionalKinds, so " SVG , json,json" gives "json, svg".
  std::ranges::sort(set.kinds_, {}, [](std::string_view kind) {
    return std::ranges::find(OptionalKinds(), kind) - OptionalKinds().begin();
  });
  return set;
}

bool KindSet::Has(std::string_view kind) const {
  return std::ranges::find(kinds_, kind) != kinds_.end();
}

bool KindSet::Covers(std::string_view key) const {
  const std::optional<std::string_view> kind = OptionalKindOf(key);
  return kind && Has(*kind);
}

std::string KindSet::Text() const { return fmt::format("{}", fmt::join(kinds_, ", ")); }

}  // namespace replacer
