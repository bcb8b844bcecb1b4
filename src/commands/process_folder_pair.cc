/*
 * Copies one source folder to its destination prefix, rewriting contents through a processor built
 * from the ID map, but only after confirming that the source exists. Any failure comes back as an
 * error, and so does a copy that finished with per-object errors.
 */
#include "commands/process_folder_pair.h"

#include "base/log.h"
#include "base/quote.h"
#include "commands/content_processor.h"

namespace commands {

base::Result<s3ops::CopyStats> processFolderPair(const s3ops::Client& client,
                                                 const folder::FolderName& source,
                                                 const folder::FolderName& dest,
                                                 const idmap::IdMap& ids) {
  const std::string source_key = source.Prefix();
  // A failed lookup and a missing folder are reported differently: the first is wrapped with
  // "checking source", the second names the quoted prefix.
  base::Result<bool> exists = client.FolderExists(source_key);
  if (!exists) return base::FailWrap("checking source", exists.error());
  if (!*exists) {
    return base::Fail(fmt::format("source folder {} does not exist", base::Quote(source_key)));
  }

  const std::string name = source.String();
  base::LogInfo("  {}: copying with {} ID mappings", name, ids.size());
  base::Result<s3ops::CopyStats> stats =
      client.CopyFolder(source_key, dest.Prefix(), NewContentProcessor(ids));
  // A copy that fails outright is returned unchanged, before any counts are logged.
  if (!stats) return stats;
  base::LogInfo("  {}: copied={}, replaced={}, errors={}", name, stats->Copied, stats->Replaced,
                stats->Errors);
  // Even a copy that ran to its end fails as a whole when any object had errors, so callers get
  // the stats only when Errors is zero.
  if (stats->Errors > 0) {
    return base::Fail(fmt::format("{} files had errors during copy", stats->Errors));
  }
  return stats;
}

}  // namespace commands
