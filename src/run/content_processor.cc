/*
 * Builds the content processors that the folder copy engine calls for each object. Each processor
 * picks PDF, container or text rewriting from the object's key and turns the rewriter's result
 * into the engine's Processed record. The plain processor passes no folder rule. The folder-pair
 * processor keeps its rule and both prefixes in one immutable object behind a shared_ptr, so every
 * copy of the returned callable shares them, and it maps each source key to its destination key
 * before rewriting.
 */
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
  // Only one trailing slash is dropped, and a prefix without one comes back whole.
  if (prefix.ends_with('/')) prefix.remove_suffix(1);
  return std::string(prefix);
}

base::Result<s3ops::Processed> Process(std::string_view key, std::string_view content,
                                       const idmap::IdMap& ids,
                                       const replacer::FolderLinks& folders, bool list_links) {
  const std::optional<std::string_view> kind = replacer::OptionalKindOf(key);
  // The PDF test on the key comes first, then container kinds; everything else, including keys
  // with no kind, is text, and only that path receives `list_links`.
  base::Result<replacer::Rewrite> rewritten =
      s3ops::IsPDF(key) ? replacer::ReplaceInPDF(content, ids, key)
      : kind && replacer::IsContainerKind(*kind)
          ? replacer::ReplaceInContainer(content, ids, {}, folders)
          : replacer::ReplaceInText(content, ids, folders, list_links);
  // The rewriter's error passes through unchanged.
  if (!rewritten) return std::unexpected(rewritten.error());
  s3ops::Processed processed{std::move(rewritten->content), rewritten->count,
                             std::move(rewritten->unread)};
  processed.FolderLinks = rewritten->folder_links;
  for (replacer::LinkChange& link : rewritten->links) {
    processed.Links.push_back({fmt::format("line {}, column {}", link.line, link.column),
                               std::move(link.old_text), std::move(link.new_text)});
  }
  return processed;
}

}  // namespace

s3ops::ContentProcessor NewContentProcessor(const idmap::IdMap& ids, bool list_links) {
  return [&ids, list_links](std::string_view key, std::string_view content) {
    return Process(key, content, ids, {}, list_links);
  };
}

s3ops::ContentProcessor NewContentProcessor(const idmap::IdMap& ids, const FolderPairLinks& links,
                                            bool list_links) {
  struct Shared {
    replacer::FolderLinkRule rule;
    std::string source_prefix;
    std::string dest_prefix;
  };
  // With `rewrite` off, the rule's destination folder name stays empty; "25X_01/" becomes "25X_01"
  // in the rule.
  auto shared = std::make_shared<const Shared>(
      Shared{{links.bucket, FolderName(links.source_prefix),
              links.rewrite ? FolderName(links.dest_prefix) : std::string()},
             links.source_prefix,
             links.dest_prefix});
  return [&ids, shared, list_links](std::string_view key, std::string_view content) {
    // Source "25X_01/" and destination "26X_01/" map key "25X_01/sub/p.html" to
    // "26X_01/sub/p.html"; a key outside the source prefix is appended whole.
    std::string_view rel = key;
    if (rel.starts_with(shared->source_prefix)) rel.remove_prefix(shared->source_prefix.size());
    const std::string dest_key = fmt::format("{}{}", shared->dest_prefix, rel);
    // The rule pointer stays valid because the lambda holds its own copy of `shared`.
    return Process(key, content, ids, {&shared->rule, dest_key}, list_links);
  };
}

}  // namespace run
