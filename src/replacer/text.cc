#include "replacer/text.h"

#include <vector>

#include "replacer/folder_links.h"
#include "replacer/links.h"

namespace replacer {

base::Result<Rewrite> ReplaceInText(std::string_view content, const idmap::IdMap& ids,
                                    const FolderLinks& folders) {
  if (ids.empty()) return base::Fail("ID map must not be empty");
  std::vector<Edit> edits;
  std::string key;
  LinkEdits(TextLinkPattern(), content, /*escaped_forms=*/true, ids, key, edits);
  int64_t folder_links = 0;
  if (folders.rule != nullptr) {
    folder_links = AddFolderLinkEdits(content, folders.page_key, *folders.rule, edits);
    if (!folders.rule->replacement.empty()) folder_links = 0;
  }
  return Rewrite{ApplyEdits(content, edits), static_cast<int64_t>(edits.size()), {}, folder_links};
}

}  // namespace replacer
