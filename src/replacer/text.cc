#include "replacer/text.h"

#include <algorithm>
#include <vector>

#include "replacer/folder_links.h"
#include "replacer/links.h"

namespace replacer {
namespace {

// The links of `content` as a report shows them: each with its line and
// column, and its new text where its ID is mapped. `seen` is in order, so
// lines are counted in one pass over the content.
std::vector<LinkChange> ListLinks(std::string_view content, const std::vector<FoundLink>& seen,
                                  const idmap::IdMap& ids) {
  std::vector<LinkChange> links;
  links.reserve(seen.size());
  size_t line = 1;
  size_t line_start = 0;
  size_t counted = 0;  // newlines are counted up to here
  std::string key;
  for (const FoundLink& link : seen) {
    const size_t pos = static_cast<size_t>(link.text.data() - content.data());
    for (; counted < pos; ++counted) {
      if (content[counted] == '\n') {
        ++line;
        line_start = counted + 1;
      }
    }
    LinkChange change{line, pos - line_start + 1, std::string(link.text), ""};
    key.assign(link.id);
    if (const auto found = ids.find(key); found != ids.end()) {
      const size_t id_at = static_cast<size_t>(link.id.data() - link.text.data());
      change.new_text = change.old_text;
      change.new_text.replace(id_at, link.id.size(), found->second);
    }
    links.push_back(std::move(change));
  }
  return links;
}

}  // namespace

base::Result<Rewrite> ReplaceInText(std::string_view content, const idmap::IdMap& ids,
                                    const FolderLinks& folders, bool list_links) {
  if (ids.empty()) return base::Fail("ID map must not be empty");
  std::vector<Edit> edits;
  std::vector<FoundLink> seen;
  std::string key;
  LinkEdits(TextLinkPattern(), content, /*escaped_forms=*/true, ids, key, edits,
            list_links ? &seen : nullptr);
  int64_t folder_links = 0;
  if (folders.rule != nullptr) {
    folder_links = AddFolderLinkEdits(content, folders.page_key, *folders.rule, edits);
    if (!folders.rule->replacement.empty()) folder_links = 0;
  }
  Rewrite rewrite{ApplyEdits(content, edits), static_cast<int64_t>(edits.size())};
  rewrite.folder_links = folder_links;
  if (list_links) rewrite.links = ListLinks(content, seen, ids);
  return rewrite;
}

}  // namespace replacer
