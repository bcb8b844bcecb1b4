/*
 * Copies one folder pair. It lists the source prefix, treats an empty listing as a missing folder,
 * and hands that same listing to the folder copy engine. The engine uses a folder-pair content
 * processor built from the client's bucket, both prefixes and the link flags. Any per-object error
 * counted in the engine's stats turns the whole folder into a failure, after the counts are
 * optionally handed to the caller. CheckSourceExists and FilesHadErrors give other commands the
 * same check and wording.
 */
#include "run/process_folder_pair.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/quote.h"
#include "run/content_processor.h"

namespace run {

base::Status CheckSourceExists(const s3ops::Client& client, const std::string& source_key,
                               std::string_view context, std::string missing) {
  // A failed request is wrapped in `context`; a successful "no" fails with `missing` exactly as
  // the caller worded it.
  base::Result<bool> exists = client.FolderExists(source_key);
  if (!exists) return base::FailWrap(context, exists.error());
  if (!*exists) return base::Fail(std::move(missing));
  return {};
}

std::string FilesHadErrors(int64_t errors) {
  return fmt::format("{} files had errors during copy", errors);
}

base::Result<s3ops::CopyStats> processFolderPair(
    const s3ops::Client& client, const folder::FolderName& source, const folder::FolderName& dest,
    const idmap::IdMap& ids, const s3ops::StopRequested& stop,
    const s3ops::ObjectFinished& finished, s3ops::WriteMode mode, const s3ops::AlsoRewrite& also,
    bool rewrite_folder_links, bool list_links, s3ops::CopyStats* failed_stats) {
  // The folder's listing is its existence check too.
  const std::string source_key = source.Prefix();
  // The listing is reused for the copy, so the folder is listed only once.
  base::Result<std::vector<s3ops::Object>> listed = s3ops::ListSourceFolder(client, source_key);
  if (!listed) return base::FailWrap("checking source", listed.error());
  if (listed->empty()) {
    return base::Fail(fmt::format("source folder {} does not exist", base::Quote(source_key)));
  }

  const std::string name = source.String();
  base::LogInfo("  {}: copying with {} ID mappings", name, ids.size());
  const std::string dest_key = dest.Prefix();
  base::Result<s3ops::CopyStats> stats = s3ops::CopyListedFolder(
      client, *listed, source_key, dest_key,
      NewContentProcessor(ids, {client.Bucket(), source_key, dest_key, rewrite_folder_links},
                          list_links),
      stop, finished, s3ops::ConfiguredCopyLimits(client), mode, also);
  // Engine failures, including interruption, are returned unchanged and skip the summary log.
  if (!stats) return stats;
  base::LogInfo("  {}: copied={}, replaced={}, errors={}", name, stats->Copied, stats->Replaced,
                stats->Errors);
  if (stats->Errors > 0) {
    // `stats` is moved out here, so the message below takes the count from `failed_stats` whenever
    // the move happened.
    if (failed_stats != nullptr) *failed_stats = std::move(*stats);
    return base::Fail(
        FilesHadErrors(failed_stats != nullptr ? failed_stats->Errors : stats->Errors));
  }
  return stats;
}

}  // namespace run
