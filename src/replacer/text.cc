#include "replacer/text.h"

#include <vector>

#include "replacer/links.h"

namespace replacer {

base::Result<Rewrite> ReplaceInText(std::string_view content, const idmap::IdMap& ids) {
  if (ids.empty()) return base::Fail("ID map must not be empty");
  std::vector<Edit> edits;
  std::string key;
  size_t from = 0;
  while (const std::optional<std::string_view> link = NextLink(TextLinkPattern(), content, from)) {
    from = static_cast<size_t>(link->data() - content.data()) + link->size();
    if (std::optional<Edit> edit =
            LessonIdEdit(TrimTrailingPunctuation(*link), content.data(), ids, key)) {
      edits.push_back(*edit);
    }
  }
  return Rewrite{ApplyEdits(content, edits), static_cast<int64_t>(edits.size())};
}

}  // namespace replacer
