#include "run/content_processor.h"

#include "replacer/container.h"
#include "replacer/kinds.h"
#include "replacer/pdf/pdf.h"
#include "replacer/text.h"
#include "s3ops/client.h"

namespace run {

s3ops::ContentProcessor NewContentProcessor(const idmap::IdMap& ids) {
  return [&ids](std::string_view key, std::string_view content) -> base::Result<s3ops::Processed> {
    const std::optional<std::string_view> kind = replacer::OptionalKindOf(key);
    base::Result<replacer::Rewrite> rewritten =
        s3ops::IsPDF(key)                          ? replacer::ReplaceInPDF(content, ids, key)
        : kind && replacer::IsContainerKind(*kind) ? replacer::ReplaceInContainer(content, ids)
                                                   : replacer::ReplaceInText(content, ids);
    if (!rewritten) return std::unexpected(rewritten.error());
    return s3ops::Processed{std::move(rewritten->content), rewritten->count,
                            std::move(rewritten->unread)};
  };
}

}  // namespace run
