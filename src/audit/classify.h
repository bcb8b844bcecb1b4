// The verdict on one tutorial link of an audit: what its lesson ID is to the
// ID map (old, new, both, neither), or why the rewriter cannot reach the
// digits it ends in, or that it has no ID at all.
//
// A link is what the rewriter's own scanner found (replacer::LinkScanner),
// so where a link starts and ends, and which ID it carries, is the
// rewriter's answer, never a second opinion.
//
// A Classifier only reads the map it was made with; it is safe to share
// between threads once made.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "idmap/reader.h"
#include "replacer/links.h"

namespace audit {

enum class Verdict {
  kOld,           // an old ID of the map and not a new one
  kNew,           // a new ID of the map and not an old one
  kChained,       // both (101->202->303 makes 202 both)
  kUnmapped,      // a trailing ID the map does not know
  kUnreachable,   // digits the rewriter leaves alone: the link runs on past them, or a
                  // mapped ID that is not the link's last segment
  kNoId,          // no trailing ID and nothing unreachable
  kNotCarried,    // in an object the copy carries over without rewriting it
  kSourceFolder,  // leads into the folder this one was carried over from
};
inline constexpr int kVerdictCount = 8;

// "old", "new", "chained", "unmapped", "unreachable", "no-id", "not-carried",
// "source-folder".
std::string_view VerdictName(Verdict verdict);

struct Classified {
  Verdict verdict = Verdict::kNoId;
  std::string id;       // the trailing ID, or the digits an unreachable link ends in
  std::string reason;   // unreachable only: what follows the digits ("backslash", ...)
  std::string kind;     // not-carried only: the object's kind ("json", "svg", ...)
  bool old_id = false;  // not-carried only: the ID is an old ID of the map
};

class Classifier {
 public:
  // `ids` must outlive the classifier and stay unchanged.
  explicit Classifier(const idmap::IdMap& ids);

  // The verdict on `link`, a match of the text or raw PDF link pattern;
  // `after` is the content that follows it (a CDATA end "]]>" is told apart
  // from a bracket by the ">" that ends the link).
  Classified Classify(std::string_view link, std::string_view after) const;

  // The verdict on a link as the copy's scanner found it: its ID's standing
  // when it has one, else as Classify; `after` is the content that follows.
  Classified Judge(const replacer::FoundLink& link, std::string_view after) const;

  // The map's standing of one ID: old, new, chained or unmapped.
  Verdict OfId(std::string_view id) const;

 private:
  const idmap::IdMap& ids_;
  std::unordered_set<std::string_view> new_ids_;  // views of ids_' values
};

}  // namespace audit
