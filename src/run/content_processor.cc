#include "run/content_processor.h"

#include <fmt/format.h>

#include "replacer/container.h"
#include "replacer/kinds.h"
#include "replacer/pdf/pdf.h"
#include "replacer/text.h"
#include "s3ops/client.h"

namespace run {

s3ops::ContentProcessor NewContentProcessor(const idmap::IdMap& ids, bool list_links) {
  return [&ids, list_links](std::string_view key,
                            std::string_view content) -> base::Result<s3ops::Processed> {
    const std::optional<std::string_view> kind = replacer::OptionalKindOf(key);
    base::Result<replacer::Rewrite> rewritten =
        s3ops::IsPDF(key) ? replacer::ReplaceInPDF(content, ids, key)
        : kind && replacer::IsContainerKind(*kind)
            ? replacer::ReplaceInContainer(content, ids)
            : replacer::ReplaceInText(content, ids, list_links);
    if (!rewritten) return std::unexpected(rewritten.error());
    s3ops::Processed processed{std::move(rewritten->content), rewritten->count,
                               std::move(rewritten->unread)};
    for (replacer::LinkChange& link : rewritten->links) {
      processed.Links.push_back({fmt::format("line {}, column {}", link.line, link.column),
                                 std::move(link.old_text), std::move(link.new_text)});
    }
    return processed;
  };
}

}  // namespace run
