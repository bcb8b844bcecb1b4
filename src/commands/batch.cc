#include "commands/batch.h"

#include <fmt/ostream.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "base/log.h"
#include "base/quote.h"
#include "commands/exit_status.h"
#include "commands/folder_pair.h"
#include "commands/process_folder_pair.h"
#include "commands/progress.h"
#include "commands/selector.h"
#include "commands/shared_steps.h"
#include "commands/status_line.h"
#include "commands/worker_pool.h"
#include "folder/parser.h"
#include "idmap/reader.h"
#include "s3ops/client.h"

namespace commands {
namespace {

// The parsed folder names of one run and the pairs pointing into them. The
// records are created once, before any pair is made, and never move again.
struct Discovered {
  std::vector<folder::FolderName> sources;
  std::vector<folder::FolderName> dests;
  std::vector<folderPair> pairs;  // sorted by the source's text form
};

void PrintHeader(std::ostream& out, const GlobalOptions& global, const BatchOptions& options,
                 const std::string& prefix, size_t mappings) {
  fmt::print(out, "\n=== COURSECARRY - BATCH MODE ===\n");
  fmt::print(out, "Mode:     {}\n", ModeText(global.execute));
  fmt::print(out, "Bucket:   {}\n", global.bucket);
  fmt::print(out, "Prefix:   {}\n", prefix);
  fmt::print(out, "ID Map:   {} ({} mappings)\n", global.id_map, mappings);
  fmt::print(out, "Workers:  {}\n", options.workers);
  fmt::print(out, "\n");
}

// Lists the folders under the prefix and pairs every name that parses with
// its destination; names that do not parse are logged and reported.
base::Result<Discovered> DiscoverPairs(std::ostream& out, const s3ops::Client& client,
                                       const std::string& prefix, bool verbose) {
  fmt::print(out, "--- Searching for folders ---\n");
  fmt::print(out, "  Listing folders matching {}...\n", base::Quote(prefix));
  base::Result<std::vector<std::string>> names = client.ListFolders(prefix);
  if (!names) return base::FailWrap("listing folders", names.error());
  if (names->empty()) {
    return base::Fail(fmt::format("no folders found matching prefix {}", base::Quote(prefix)));
  }
  fmt::print(out, "  Found {} folder(s)\n\n", names->size());

  Discovered found;
  std::vector<std::string_view> skipped;
  for (const std::string& name : *names) {
    base::Result<folder::FolderName> parsed = folder::Parse(name);
    if (!parsed) {
      base::LogDebug("Skipping {}: {}", base::Quote(name), parsed.error().message());
      skipped.push_back(name);
      continue;
    }
    found.sources.push_back(std::move(*parsed));
  }
  if (!skipped.empty()) {
    fmt::print(out, "  Skipped {} non-matching folder(s)\n", skipped.size());
    if (verbose) {
      for (std::string_view name : skipped) {
        fmt::print(out, "    - {}\n", base::EscapeControls(name));
      }
    }
    fmt::print(out, "\n");
  }
  if (found.sources.empty()) {
    return base::Fail(fmt::format("no valid folders found matching prefix {}", base::Quote(prefix)));
  }

  std::ranges::sort(found.sources, {}, &folder::FolderName::String);
  found.dests.reserve(found.sources.size());
  for (const folder::FolderName& source : found.sources) found.dests.push_back(source.BumpYear());
  for (size_t i = 0; i < found.sources.size(); ++i) {
    found.pairs.push_back(folderPair{&found.sources[i], &found.dests[i]});
  }
  return found;
}

// Everything one run shares between its folders.
struct RunContext {
  const s3ops::Client& client;
  const idmap::IdMap& ids;
  Progress& progress;
  const std::string& progress_file;
  StatusLine& status;
};

// Carries folder `number` of `count` over and records the outcome, saving the
// record after a completed folder. Its "Processing" and "Completed" lines go
// to `out` (flushed, as the folder's log lines follow on standard error) or,
// when `out` is null because several folders run at once, to the log.
base::Status ProcessPair(const RunContext& run, const folderPair& pair, size_t number,
                         size_t count, std::ostream* out) {
  const auto say = [out](const std::string& line) {
    if (out == nullptr) {
      base::LogInfo("{}", line);
      return;
    }
    fmt::print(*out, "{}\n", line);
    out->flush();
  };
  const std::string name = pair.Source->String();
  say(fmt::format("[{}/{}] Processing {}...", number, count, name));
  StatusLine::Folder folder = run.status.StartFolder();
  base::Result<s3ops::CopyStats> stats =
      processFolderPair(run.client, *pair.Source, *pair.Dest, run.ids, folder.Counter());
  folder.Finish(stats.has_value());
  if (!stats) {
    base::LogError("[{}/{}] Failed: {}: {}", number, count, name, stats.error().message());
    run.progress.markFailed(name, stats.error().message());
    return std::unexpected(stats.error());
  }
  run.progress.markCompleted(name, stats->Copied, stats->Replaced);
  say(fmt::format("[{}/{}] Completed: {}", number, count, name));
  (void)run.progress.save(run.progress_file);  // a failed save is repaired by the next one
  return {};
}

// With one worker: pairs in order on this thread, stopping at the first
// failure unless `continue_on_error`.
base::Status ProcessInOrder(std::ostream& out, const RunContext& run,
                            const std::vector<folderPair>& pairs, bool continue_on_error) {
  for (size_t i = 0; i < pairs.size(); ++i) {
    base::Status done = ProcessPair(run, pairs[i], i + 1, pairs.size(), &out);
    if (!done && !continue_on_error) {
      (void)run.progress.save(run.progress_file);
      return base::FailWrap(fmt::format("stopping at folder {}", pairs[i].Source->String()),
                            done.error());
    }
  }
  return {};
}

// With two or more workers: every pair as its own task, at most `workers` at
// once. Tasks only log; a failed folder stops nothing.
void ProcessInPool(int64_t workers, const RunContext& run, const std::vector<folderPair>& pairs) {
  RunWorkerPool(workers, pairs.size(), [&](size_t index) {
    (void)ProcessPair(run, pairs[index], index + 1, pairs.size(), nullptr);
  });
}

void PrintSummary(std::ostream& out, const ProgressSnapshot& progress, size_t total,
                  const std::string& progress_file) {
  fmt::print(out, "\n--- Batch Summary ---\n");
  fmt::print(out, "  Total entries:  {}\n", total);
  fmt::print(out, "  Completed:      {}\n", progress.Completed.size());
  fmt::print(out, "  Failed:         {}\n", progress.Failed.size());
  fmt::print(out, "  Progress file:  {}\n", progress_file);
  fmt::print(out, "\n");
  if (progress.Failed.empty()) return;
  std::vector<std::pair<std::string, std::string>> failed(progress.Failed.begin(),
                                                          progress.Failed.end());
  std::ranges::sort(failed);
  fmt::print(out, "  Failed folders:\n");
  for (const auto& [name, error] : failed) fmt::print(out, "    {}: {}\n", name, error);
  fmt::print(out, "\n");
}

}  // namespace

base::Result<int> runBatch(const GlobalOptions& global, const BatchOptions& options,
                           const std::string& prefix, std::ostream& out) {
  if (global.id_map.empty()) return base::Fail("--id-map is required");
  if (options.workers < 1 || options.workers > kMaxWorkers) {
    return base::Fail(fmt::format("workers must be between 1 and {}, got {}", kMaxWorkers,
                                  options.workers));
  }
  base::Result<idmap::IdMap> ids = ReadIdMap(global.id_map);
  if (!ids) return std::unexpected(ids.error());

  PrintHeader(out, global, options, prefix, ids->size());

  base::Result<s3ops::Client> client = Connect(global);
  if (!client) return std::unexpected(client.error());

  base::Result<Discovered> found = DiscoverPairs(out, *client, prefix, global.verbose);
  if (!found) return std::unexpected(found.error());

  std::vector<folderPair> selected;
  if (options.all) {
    selected = found->pairs;
    fmt::print(out, "  Processing all {} folder(s) (--all)\n\n", selected.size());
  } else {
    out.flush();  // the selector draws on the terminal below what is printed
    base::Result<std::vector<folderPair>> chosen = runFolderSelector(found->pairs);
    if (!chosen) return base::FailWrap("folder selection", chosen.error());
    if (chosen->empty()) {
      fmt::print(out, "No folders selected. Exiting.\n");
      return kExitSuccess;
    }
    selected = std::move(*chosen);
    fmt::print(out, "\n");
  }

  fmt::print(out, "--- Batch Plan ---\n");
  for (const folderPair& pair : selected) {
    fmt::print(out, "  {} -> {}\n", pair.Source->Prefix(), pair.Dest->Prefix());
  }
  fmt::print(out, "\n");

  if (!global.execute) {
    PrintDryRunFooter(out);
    return kExitSuccess;
  }

  const auto started = std::chrono::system_clock::now();
  Progress progress = newProgress(static_cast<int64_t>(selected.size()), started);
  const std::string progress_file = progressFileName(started);
  fmt::print(out, "--- Executing ---\n");
  fmt::print(out, "Progress file: {}\n\n", progress_file);

  StatusLine status(selected.size(), out);  // erased before an error is reported
  const RunContext run{*client, *ids, progress, progress_file, status};
  if (options.workers == 1) {
    base::Status finished = ProcessInOrder(status.out(), run, selected, options.continue_on_error);
    if (!finished) return std::unexpected(finished.error());
  } else {
    out.flush();
    ProcessInPool(options.workers, run, selected);
  }
  status.Stop();
  (void)progress.save(progress_file);

  const ProgressSnapshot record = progress.snapshot();
  PrintSummary(out, record, selected.size(), progress_file);
  fmt::print(out, "Done!\n");
  return record.Failed.empty() ? kExitSuccess : kExitFailure;
}

}  // namespace commands
