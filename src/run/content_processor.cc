#include "run/content_processor.h"

#include <memory>

#include <fmt/format.h>

#include "replacer/container.h"
#include "replacer/kinds.h"
#include "replacer/pdf/pdf.h"
#include "replacer/text.h"
#include "s3ops/client.h"

namespace run {
namespace {

// The folder's name in a folder key: "25X_01/" gives "25X_01".
std::string FolderName(std::string_view prefix) {
  if (prefix.ends_with('/')) prefix.remove_suffix(1);
  return std::string(prefix);
}

}  // namespace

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

s3ops::ContentProcessor NewContentProcessor(const idmap::IdMap& ids, const FolderPairLinks& links) {
  struct Shared {
    replacer::FolderLinkRule rule;
    std::string source_prefix;
    std::string dest_prefix;
  };
  auto shared = std::make_shared<const Shared>(
      Shared{{links.bucket, FolderName(links.source_prefix),
              links.rewrite ? FolderName(links.dest_prefix) : std::string()},
             links.source_prefix,
             links.dest_prefix});
  return [&ids, shared](std::string_view key,
                        std::string_view content) -> base::Result<s3ops::Processed> {
    std::string_view rel = key;
    if (rel.starts_with(shared->source_prefix)) rel.remove_prefix(shared->source_prefix.size());
    const std::string dest_key = fmt::format("{}{}", shared->dest_prefix, rel);
    const replacer::FolderLinks folders{&shared->rule, dest_key};
    const std::optional<std::string_view> kind = replacer::OptionalKindOf(key);
    base::Result<replacer::Rewrite> rewritten =
        s3ops::IsPDF(key) ? replacer::ReplaceInPDF(content, ids, key)
        : kind && replacer::IsContainerKind(*kind)
            ? replacer::ReplaceInContainer(content, ids, {}, folders)
            : replacer::ReplaceInText(content, ids, folders);
    if (!rewritten) return std::unexpected(rewritten.error());
    return s3ops::Processed{std::move(rewritten->content), rewritten->count,
                            std::move(rewritten->unread), rewritten->folder_links};
  };
}

}  // namespace run
