// The kinds of object a copy rewrites only when the operator asks for them
// (--rewrite-also): JSON, SVG, WebVTT captions, Markdown, plain text, and the
// ZIP containers learners open (Word, PowerPoint, Excel, OpenDocument text,
// presentation and spreadsheet, EPUB, H5P packages). HTML, CSS, JS, XML and
// PDF are always
// rewritten and are no kind of this list.
//
// A kind is named by the key's extension, letter case ignored. Pure
// functions and immutable values; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace replacer {

// The kinds the option accepts, in the order help texts list them.
const std::vector<std::string_view>& OptionalKinds();

// The kind of `key` among OptionalKinds() ("md" also for ".markdown"), or
// nullopt when its extension names none of them.
std::optional<std::string_view> OptionalKindOf(std::string_view key);

// Whether `kind` is a ZIP container (docx, pptx, xlsx, odt, odp, ods, epub,
// h5p).
bool IsContainerKind(std::string_view kind);

// A set of optional kinds, as the option gave it.
class KindSet {
 public:
  KindSet() = default;

  // Parses a comma-separated list ("json,svg", "all" for every kind; letter
  // case and blanks around names ignored; an empty text is the empty set).
  // Fails with `unknown kind "x" (known: json, svg, ..., or all)`.
  static base::Result<KindSet> Parse(std::string_view list);

  bool Empty() const { return kinds_.empty(); }
  bool Has(std::string_view kind) const;
  // Whether `key`'s kind is in the set.
  bool Covers(std::string_view key) const;
  // The kinds in the order of OptionalKinds(), joined by ", ".
  std::string Text() const;

 private:
  std::vector<std::string_view> kinds_;  // views OptionalKinds()
};

}  // namespace replacer
