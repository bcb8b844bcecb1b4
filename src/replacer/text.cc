#include "replacer/text.h"

#include <vector>

#include "replacer/links.h"

namespace replacer {

base::Result<Rewrite> ReplaceInText(std::string_view content, const idmap::IdMap& ids) {
  if (ids.empty()) return base::Fail("ID map must not be empty");
  std::vector<Edit> edits;
  std::string key;
  LinkEdits(TextLinkPattern(), content, /*escaped_forms=*/true, ids, key, edits);
  return Rewrite{ApplyEdits(content, edits), static_cast<int64_t>(edits.size())};
}

}  // namespace replacer
