#include "commands/batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <fmt/ostream.h>

#include "aws/digest.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/quote.h"
#include "build_settings.h"
#include "commands/exit_status.h"
#include "commands/folder_pair.h"
#include "commands/report_steps.h"
#include "commands/selector.h"
#include "commands/shared_steps.h"
#include "folder/parser.h"
#include "idmap/reader.h"
#include "report/record.h"
#include "run/interrupt.h"
#include "run/process_folder_pair.h"
#include "run/progress.h"
#include "run/progress_saver.h"
#include "run/status_line.h"
#include "run/worker_pool.h"
#include "s3ops/client.h"
#include "s3ops/journal.h"
#include "tui/terminal.h"

namespace commands {
namespace {

// With several folders under way, progress saves begin at least this far
// apart, so that one disk sync holds the changes of many folders; a folder
// waits at most this much longer before its first read. One folder at a
// time saves at once: it would wait for each save alone.
constexpr std::chrono::milliseconds kSaveInterval{40};

// The parsed folder names of one run and the pairs pointing into them. The
// records are created once, before any pair is made, and never move again.
struct Discovered {
  std::vector<std::string> listed;  // every top-level folder under the prefix
  std::vector<folder::FolderName> sources;
  std::vector<folder::FolderName> dests;
  std::vector<folderPair> pairs;  // sorted by the source's text form
};

void PrintHeader(std::ostream& out, const GlobalOptions& global, const BatchOptions& options,
                 const std::string& prefix, size_t mappings, const replacer::KindSet& also) {
  fmt::print(out, "\n=== COURSECARRY - BATCH MODE ===\n");
  fmt::print(out, "Mode:     {}\n", ModeText(global.execute));
  fmt::print(out, "Bucket:   {}\n", global.bucket);
  fmt::print(out, "Prefix:   {}\n", prefix);
  fmt::print(out, "ID Map:   {} ({} mappings)\n", global.id_map, mappings);
  fmt::print(out, "Workers:  {}\n", options.workers);
  if (!also.Empty()) fmt::print(out, "Also:     {} (--rewrite-also)\n", also.Text());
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
  found.listed = *names;
  auto [sources, skipped] = ParseFolderNames(*names);
  found.sources = std::move(sources);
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
    return base::Fail(
        fmt::format("no valid folders found matching prefix {}", base::Quote(prefix)));
  }

  found.dests.reserve(found.sources.size());
  for (const folder::FolderName& source : found.sources) found.dests.push_back(source.BumpYear());
  for (size_t i = 0; i < found.sources.size(); ++i) {
    found.pairs.push_back(folderPair{&found.sources[i], &found.dests[i]});
  }
  return found;
}

// The longest text that every name in `names` starts with.
std::string CommonPrefix(const std::vector<std::string>& names) {
  if (names.empty()) return "";
  std::string_view common = names.front();
  for (std::string_view name : names) {
    const auto [a, b] = std::ranges::mismatch(common, name);
    common = common.substr(0, static_cast<size_t>(a - common.begin()));
  }
  return std::string(common);
}

// The discovered pairs sorted out: the ones this run may copy, and the ones
// it leaves alone and reports.
struct SortedOut {
  std::vector<folderPair> offered;
  std::vector<folderPair> dest_exists;  // without --force
  std::vector<folderPair> completed;    // by the resumed run
};

// Leaves out the pairs the resumed run completed and, without --force, the
// pairs whose destination folder already holds objects; which do is learnt
// from one listing (paged) of the top-level folders whose names start with
// the destinations' common prefix. A pair the resumed run failed is offered whatever its
// destination holds: that is the tool's own partial work. When that prefix
// lies under `searched`, the folders `listed` under it are all there is to
// know and nothing is listed again.
base::Result<SortedOut> SortOut(const s3ops::Client& client, const std::vector<folderPair>& pairs,
                                bool force, const run::ProgressSnapshot* resumed,
                                const std::string& searched,
                                const std::vector<std::string>& listed) {
  std::set<std::string> done;
  std::set<std::string> redo;
  if (resumed != nullptr) {
    done.insert(resumed->Completed.begin(), resumed->Completed.end());
    redo = run::foldersToRedo(*resumed);
  }
  const auto must_be_free = [&](const folderPair& pair) {
    const std::string name = pair.Source->String();
    return !force && !redo.contains(name) && !done.contains(name);
  };

  std::vector<std::string> dest_names;
  for (const folderPair& pair : pairs) {
    if (must_be_free(pair)) dest_names.push_back(pair.Dest->String());
  }
  std::set<std::string> existing;
  if (!dest_names.empty()) {
    const std::string dest_prefix = CommonPrefix(dest_names);
    if (dest_prefix.starts_with(searched)) {
      existing.insert(listed.begin(), listed.end());
    } else {
      base::Result<std::vector<std::string>> dests = client.ListFolders(dest_prefix);
      if (!dests) return base::FailWrap("checking destination folders", dests.error());
      existing.insert(dests->begin(), dests->end());
    }
  }

  SortedOut sorted;
  for (const folderPair& pair : pairs) {
    if (done.contains(pair.Source->String())) {
      sorted.completed.push_back(pair);
    } else if (must_be_free(pair) && existing.contains(pair.Dest->String())) {
      sorted.dest_exists.push_back(pair);
    } else {
      sorted.offered.push_back(pair);
    }
  }
  return sorted;
}

// What this run's progress record names about it: where it writes, from
// which folders, with which map, and the options that change what it writes
// (--rewrite-also, which objects are rewritten; --force, whether objects in
// the way are replaced). --workers, --continue-on-error, --all and
// --memory-limit change only how and in what order the same writes are
// made, so a resume may choose them anew.
run::RunIdentity IdentityOf(const s3ops::Client& client, const BatchOptions& options,
                            const std::string& prefix, const idmap::IdMap& ids,
                            const replacer::KindSet& also) {
  run::RunIdentity identity{
      .Bucket = client.Bucket(),
      .Endpoint = client.Endpoint(),
      .Prefix = prefix,
      .IdMapSha256 = aws::Sha256Hex(idmap::CanonicalText(ids)),
      .RewriteAlso = {},
      .Force = options.force,
      .RewriteFolderLinks = options.rewrite_folder_links,
  };
  for (std::string_view kind : replacer::OptionalKinds()) {
    if (also.Has(kind)) identity.RewriteAlso.emplace_back(kind);
  }
  std::ranges::sort(identity.RewriteAlso);
  return identity;
}

// Refuses to resume a record of another run; a record made before records
// named their run is resumed with a warning.
base::Status CheckResumable(const std::string& path, const run::ProgressSnapshot& resumed,
                            const run::RunIdentity& current) {
  if (resumed.Identity) return run::CheckSameRun(path, *resumed.Identity, current);
  base::LogWarning(
      "progress file {} names no bucket, prefix or ID map (an earlier version made it), so "
      "whether it belongs to this bucket, prefix and map could not be checked",
      base::Quote(path));
  return {};
}

void PrintPairSection(std::ostream& out, std::string_view title,
                      const std::vector<folderPair>& pairs) {
  if (pairs.empty()) return;
  fmt::print(out, "--- {} ---\n", title);
  for (const folderPair& pair : pairs) {
    fmt::print(out, "  {} -> {}\n", pair.Source->Prefix(), pair.Dest->Prefix());
  }
  fmt::print(out, "\n");
}

// Refuses a selection that would copy a folder while it is being written:
// one year at a time keeps every copy's source still.
base::Status CheckNoChains(const std::vector<folderPair>& selected) {
  std::set<std::string> sources;
  for (const folderPair& pair : selected) sources.insert(pair.Source->String());
  for (const folderPair& pair : selected) {
    if (sources.contains(pair.Dest->String())) {
      return base::Fail(fmt::format(
          "folder {} is both a source and a destination in this run; carry over one year at a time",
          base::Quote(pair.Dest->Prefix())));
    }
  }
  return {};
}

// The objects of a run copied without their links rewritten, gathered from
// the workers.
class NotRewrittenList {
 public:
  void Add(const std::vector<std::string>& keys) {
    base::MutexLock lock(&mu_);
    keys_.insert(keys_.end(), keys.begin(), keys.end());
  }
  std::vector<std::string> Sorted() {
    base::MutexLock lock(&mu_);
    std::vector<std::string> keys = keys_;
    std::ranges::sort(keys);
    return keys;
  }

 private:
  base::Mutex mu_;
  std::vector<std::string> keys_ GUARDED_BY(mu_);
};

// Everything one run shares between its folders.
struct RunContext {
  const s3ops::Client& client;
  const idmap::IdMap& ids;
  run::Progress& progress;
  run::ProgressSaver& saver;
  // Source folders whose destinations may hold the resumed run's partial
  // work: written create-only like every other, what the journal proves
  // that run's own is not written again.
  const std::set<std::string>& redo;
  run::StatusLine& status;
  const s3ops::StopRequested& stop;  // a caught SIGINT or SIGTERM
  NotRewrittenList& not_rewritten;
  bool force;
  s3ops::AlsoRewrite also = {};  // --rewrite-also
  // With --report: where each folder's record is appended (else null), and
  // whether an append failed.
  report::RecordFile* records = nullptr;
  std::atomic<bool>* records_failed = nullptr;
  bool rewrite_folder_links = false;
  // Links into source folders that the run's copies kept as they were.
  std::atomic<int64_t>* folder_links_left = nullptr;
};

// Appends the folder's record; a failure is warned about once, and the run
// goes on to end with status 1.
void AppendRecord(const RunContext& context, const report::FolderRecord& record) {
  if (context.records == nullptr) return;
  if (base::Status appended = context.records->Append(record); !appended) {
    if (!context.records_failed->exchange(true)) {
      base::LogWarning("{}", appended.error().message());
    }
  }
}

// A folder copied again after a run that died may find that run's copy in
// parts under way under its destination: its stored parts would stay (and be
// billed) for ever. The uploads the journal saw created and never ended are
// aborted before the folder is copied again; no other upload is touched.
base::Result<s3ops::CopyStats> AbortEarlierUploads(const RunContext& context,
                                                   const folderPair& pair) {
  if (!context.redo.contains(pair.Source->String())) return s3ops::CopyStats{};
  base::Result<int64_t> aborted = context.client.AbortJournaledUploads(pair.Dest->Prefix());
  if (!aborted) return base::FailWrap("aborting the earlier run's uploads", aborted.error());
  if (*aborted > 0) {
    base::LogInfo("  {}: aborted {} unfinished multipart upload(s) of the earlier run",
                  pair.Source->String(), *aborted);
  }
  return s3ops::CopyStats{};
}

// Carries folder `number` of `count` over and records the outcome: the
// folder is on disk as "not finished" before its first read, and every
// outcome is saved. Its "Processing" and "Completed" lines go
// to `out` (flushed, as the folder's log lines follow on standard error) or,
// when `out` is null because several folders run at once, to the log.
base::Status ProcessPair(const RunContext& context, const folderPair& pair, size_t number,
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
  context.progress.markStarted(name);
  (void)context.saver.Save();  // a failure is warned about; the run goes on
  run::StatusLine::Folder folder = context.status.StartFolder();
  base::Result<s3ops::CopyStats> stats = AbortEarlierUploads(context, pair);
  std::optional<s3ops::CopyStats> failed_stats;
  if (stats) {
    if (context.records != nullptr) failed_stats.emplace();
    stats = run::processFolderPair(
        context.client, *pair.Source, *pair.Dest, context.ids, context.stop, folder.Counter(),
        context.force ? s3ops::WriteMode::kReplace : s3ops::WriteMode::kCreateOnly, context.also,
        context.rewrite_folder_links, context.records != nullptr,
        failed_stats ? &*failed_stats : nullptr);
  }
  folder.Finish(stats.has_value());
  if (!stats) {
    base::LogError("[{}/{}] Failed: {}: {}", number, count, name, stats.error().message());
    if (context.records != nullptr) {
      const bool interrupted = stats.error().message() == s3ops::kInterrupted;
      const bool counted = failed_stats && failed_stats->Copied + failed_stats->Errors > 0;
      AppendRecord(context,
                   FolderRecordOf(*pair.Source, *pair.Dest,
                                  interrupted ? report::kNotFinished : report::kFailed,
                                  stats.error().message(), counted ? &*failed_stats : nullptr));
    }
    context.progress.markFailed(name, stats.error().message());
    context.saver.Request();
    return std::unexpected(stats.error());
  }
  // Objects copied with unread links leave the folder completed: a resumed
  // run would copy them the same way again. The run still fails over them.
  context.not_rewritten.Add(stats->NotRewritten);
  if (context.records != nullptr) {
    AppendRecord(context,
                 FolderRecordOf(*pair.Source, *pair.Dest, report::kCompleted, "", &*stats));
  }
  if (context.folder_links_left != nullptr) *context.folder_links_left += stats->FolderLinksLeft;
  context.progress.markCompleted(name, stats->Copied, stats->Replaced);
  say(fmt::format("[{}/{}] Completed: {}", number, count, name));
  context.saver.Request();
  return {};
}

// With one worker: pairs in order on this thread, stopping at the first
// failure unless `continue_on_error`, and at a signal.
base::Status ProcessInOrder(std::ostream& out, const RunContext& context,
                            const std::vector<folderPair>& pairs, bool continue_on_error) {
  for (size_t i = 0; i < pairs.size() && !context.stop(); ++i) {
    base::Status done = ProcessPair(context, pairs[i], i + 1, pairs.size(), &out);
    if (!done && !continue_on_error && !context.stop()) {
      (void)context.saver.Save();
      return base::FailWrap(fmt::format("stopping at folder {}", pairs[i].Source->String()),
                            done.error());
    }
  }
  return {};
}

// With two or more workers: every pair as its own task, at most `workers` at
// once. Tasks only log; a failed folder stops nothing. After a signal the
// tasks still to come return at once.
void ProcessInPool(int64_t workers, const RunContext& context,
                   const std::vector<folderPair>& pairs) {
  run::RunWorkerPool(workers, pairs.size(), [&](size_t index) {
    if (context.stop()) return;
    (void)ProcessPair(context, pairs[index], index + 1, pairs.size(), nullptr);
  });
}

// The journal of the run's writes: a resumed run's own when its record
// names one (a path from the record's directory), continued; else a new one
// beside the record `progress_file`, named after it.
base::Result<std::shared_ptr<s3ops::Journal>> OpenJournal(const run::ProgressSnapshot* resumed,
                                                          const std::string& resumed_path,
                                                          const std::string& progress_file) {
  std::string path;
  if (resumed != nullptr && !resumed->Journal.empty()) {
    const std::filesystem::path earlier(resumed->Journal);
    path = earlier.is_absolute()
               ? earlier.string()
               : (std::filesystem::path(resumed_path).parent_path() / earlier).string();
  } else {
    std::string_view stem = progress_file;
    if (stem.ends_with(".json")) stem.remove_suffix(5);
    path = fmt::format("{}.journal", stem);
  }
  base::Result<std::unique_ptr<s3ops::Journal>> opened = s3ops::Journal::Open(path);
  if (!opened) return std::unexpected(opened.error());
  return std::shared_ptr<s3ops::Journal>(std::move(*opened));
}

void PrintSummary(std::ostream& out, const run::ProgressSnapshot& progress,
                  const std::string& progress_file, int64_t failed_saves,
                  const std::vector<std::string>& not_rewritten, int64_t folder_links_left) {
  fmt::print(out, "\n--- Batch Summary ---\n");
  fmt::print(out, "  Total entries:  {}\n", progress.Total);
  fmt::print(out, "  Completed:      {}\n", progress.Completed.size());
  fmt::print(out, "  Failed:         {}\n", progress.Failed.size());
  fmt::print(out, "  Progress file:  {}\n", progress_file);
  if (failed_saves > 0) {
    fmt::print(out, "  The progress file may be stale: {} of its saves failed\n", failed_saves);
  }
  PrintNotRewritten(out, not_rewritten);
  PrintFolderLinksLeft(out, folder_links_left);
  fmt::print(out, "\n");
  if (progress.Failed.empty()) return;
  std::vector<std::pair<std::string, std::string>> failed(progress.Failed.begin(),
                                                          progress.Failed.end());
  std::ranges::sort(failed);
  fmt::print(out, "  Failed folders:\n");
  for (const auto& [name, error] : failed) fmt::print(out, "    {}: {}\n", name, error);
  fmt::print(out, "\n");
}

// The command line a report names: the prefix and the options that shape
// the run.
std::string CommandText(const BatchOptions& options, const std::string& prefix) {
  std::string text = fmt::format("coursecarry batch {} --execute", prefix);
  if (options.all) text += " --all";
  if (options.workers != 1) text += fmt::format(" --workers {}", options.workers);
  if (options.force) text += " --force";
  if (options.continue_on_error) text += " --continue-on-error";
  if (!options.resume.empty()) text += " --resume " + options.resume;
  if (!options.rewrite_also.empty()) text += " --rewrite-also " + options.rewrite_also;
  text += " --report " + options.report;
  return text;
}

// The records file of a run whose progress file is `progress_file`:
// "batch_progress_20260115_093000.report.jsonl" beside it.
std::string RecordsPathFor(const std::string& progress_file) {
  std::string_view stem = progress_file;
  if (stem.ends_with(".json")) stem.remove_suffix(5);
  return fmt::format("{}.report.jsonl", stem);
}

// Opens the run's records file and puts in it, before any folder is
// copied, the folders the run leaves alone: those whose destination exists
// and those the resumed run completed (with what its own records say of
// them, where it kept any).
base::Result<std::unique_ptr<report::RecordFile>> StartRecords(
    const std::string& path, const SortedOut& sorted, const run::ProgressSnapshot* resumed) {
  base::Result<std::unique_ptr<report::RecordFile>> file = report::RecordFile::Open(path);
  if (!file) return file;
  std::map<std::string, report::FolderRecord> earlier;
  if (resumed != nullptr && !resumed->ReportRecords.empty()) {
    base::Result<std::vector<report::FolderRecord>> read =
        report::ReadRecords(resumed->ReportRecords);
    if (!read) {
      base::LogWarning("{}; the report shows the earlier run's folders without their links",
                       read.error().message());
    } else {
      for (report::FolderRecord& record : *read) earlier[record.source] = std::move(record);
    }
  }
  for (const folderPair& pair : sorted.completed) {
    const auto found = earlier.find(pair.Source->Prefix());
    report::FolderRecord record =
        found != earlier.end()
            ? found->second
            : FolderRecordOf(*pair.Source, *pair.Dest, report::kEarlierRun, "", nullptr);
    record.status = std::string(report::kEarlierRun);
    if (base::Status appended = (*file)->Append(record); !appended) {
      return std::unexpected(appended.error());
    }
  }
  for (const folderPair& pair : sorted.dest_exists) {
    if (base::Status appended = (*file)->Append(
            FolderRecordOf(*pair.Source, *pair.Dest, report::kSkipped,
                           "destination exists (use --force to overwrite)", nullptr));
        !appended) {
      return std::unexpected(appended.error());
    }
  }
  return file;
}

// The folders of the report: every record of the run, and the selected
// folders it never started, in the order of their source names.
base::Result<std::vector<report::FolderRecord>> FinalRecords(
    const std::string& path, const std::vector<folderPair>& selected) {
  base::Result<std::vector<report::FolderRecord>> records = report::ReadRecords(path);
  if (!records) return records;
  std::set<std::string> recorded;
  for (const report::FolderRecord& record : *records) recorded.insert(record.source);
  for (const folderPair& pair : selected) {
    if (!recorded.contains(pair.Source->Prefix())) {
      records->push_back(
          FolderRecordOf(*pair.Source, *pair.Dest, report::kNotFinished, "not started", nullptr));
    }
  }
  std::ranges::stable_sort(*records, {}, &report::FolderRecord::source);
  return records;
}

}  // namespace

base::Result<int> runBatch(const GlobalOptions& global, const BatchOptions& options,
                           const std::string& prefix, std::ostream& out) {
  if (global.id_map.empty()) return base::Fail("--id-map is required");
  if (base::Status workers = CheckWorkers(options.workers); !workers) {
    return std::unexpected(workers.error());
  }
  if (base::Status report = CheckReportFlag(options.report, global.execute); !report) {
    return std::unexpected(report.error());
  }
  if (base::Status limit = SetMemoryLimit(options.memory_limit); !limit) {
    return std::unexpected(limit.error());
  }
  if (!options.all) {
    // Found out before the bucket is searched, not after its whole report.
    if (base::Status terminal = tui::CheckTerminal(); !terminal) {
      return base::Fail(fmt::format(
          "folder selection needs a terminal ({}); use --all to process every matching folder",
          terminal.error().message()));
    }
  }
  base::Result<replacer::KindSet> also = ParseRewriteAlso(options.rewrite_also);
  if (!also) return std::unexpected(also.error());
  base::Result<idmap::IdMap> ids = ReadIdMap(global.id_map);
  if (!ids) return std::unexpected(ids.error());
  std::optional<run::ProgressSnapshot> resumed;
  if (!options.resume.empty()) {
    base::Result<run::ProgressSnapshot> read = run::readProgressFile(options.resume);
    if (!read) return std::unexpected(read.error());
    resumed = std::move(*read);
  }

  PrintHeader(out, global, options, prefix, ids->size(), *also);

  base::Result<s3ops::Client> client = Connect(global);
  if (!client) return std::unexpected(client.error());
  const run::RunIdentity identity = IdentityOf(*client, options, prefix, *ids, *also);
  if (resumed) {
    if (base::Status same = CheckResumable(options.resume, *resumed, identity); !same) {
      return std::unexpected(same.error());
    }
  }

  base::Result<Discovered> found = DiscoverPairs(out, *client, prefix, global.verbose);
  if (!found) return std::unexpected(FirstListingError(global, found.error()));

  base::Result<SortedOut> sorted = SortOut(*client, found->pairs, options.force,
                                           resumed ? &*resumed : nullptr, prefix, found->listed);
  if (!sorted) return std::unexpected(sorted.error());
  PrintPairSection(out, "Destination exists (use --force to overwrite)", sorted->dest_exists);
  PrintPairSection(out, fmt::format("Already completed ({})", options.resume), sorted->completed);
  if (sorted->offered.empty()) {
    fmt::print(out, "No folders to copy.\n");
    return kExitSuccess;
  }

  std::vector<folderPair> selected;
  if (options.all) {
    selected = sorted->offered;
    fmt::print(out, "  Processing all {} folder(s) (--all)\n\n", selected.size());
  } else {
    out.flush();  // the selector draws on the terminal below what is printed
    base::Result<std::vector<folderPair>> chosen = runFolderSelector(sorted->offered);
    if (!chosen) return base::FailWrap("folder selection", chosen.error());
    if (chosen->empty()) {
      fmt::print(out, "No folders selected. Exiting.\n");
      return kExitSuccess;
    }
    selected = std::move(*chosen);
    fmt::print(out, "\n");
  }
  if (base::Status unchained = CheckNoChains(selected); !unchained) {
    return std::unexpected(unchained.error());
  }

  fmt::print(out, "--- Batch Plan ---\n");
  for (const folderPair& pair : selected) {
    fmt::print(out, "  {} -> {}\n", pair.Source->Prefix(), pair.Dest->Prefix());
  }
  fmt::print(out, "\n");
  // The permission checks read an object of the first selected folder that
  // holds one.
  std::string sample_key;
  for (const folderPair& pair : selected) {
    base::Result<std::string> first = client->FirstKey(pair.Source->Prefix());
    if (!first) return base::FailWrap("checking permissions", first.error());
    sample_key = std::move(*first);
    if (!sample_key.empty()) break;
  }
  if (base::Status access = CheckBucketAccess(out, *client, sample_key,
                                              selected.front().Dest->Prefix(), global.execute);
      !access) {
    return std::unexpected(access.error());
  }

  if (!global.execute) {
    PrintDryRunFooter(out);
    return kExitSuccess;
  }

  // From here on a signal stops the run between objects; the folders in
  // flight are recorded as interrupted and the record saved. A signal that
  // comes as soon as the record appears finds the catcher in place.
  const run::InterruptCatcher catcher;
  const s3ops::StopRequested stop = [] { return run::InterruptCatcher::Caught() != 0; };
  const auto started = std::chrono::system_clock::now();
  std::vector<std::string> names;
  for (const folderPair& pair : selected) names.push_back(pair.Source->String());
  run::Progress progress =
      resumed ? run::resumedProgress(*resumed, names, started, identity)
              : run::newProgress(static_cast<int64_t>(selected.size()), started, identity);
  // A record that cannot be written at all stops the run before anything
  // is copied.
  base::Result<std::string> created = progress.saveNew(".", started);
  if (!created) return std::unexpected(created.error());
  const std::string progress_file = std::move(*created);
  base::Result<std::shared_ptr<s3ops::Journal>> journal =
      OpenJournal(resumed ? &*resumed : nullptr, options.resume, progress_file);
  if (!journal) return std::unexpected(journal.error());
  client->KeepJournal(*journal);
  progress.setJournal((*journal)->Path());
  std::unique_ptr<report::RecordFile> records;
  std::atomic<bool> records_failed = false;
  if (!options.report.empty()) {
    base::Result<std::unique_ptr<report::RecordFile>> started_records =
        StartRecords(RecordsPathFor(progress_file), *sorted, resumed ? &*resumed : nullptr);
    if (!started_records) return std::unexpected(started_records.error());
    records = std::move(*started_records);
    progress.setReportRecords(records->path());
    if (base::Status saved = progress.save(progress_file); !saved) {
      return std::unexpected(saved.error());
    }
  }
  // Writes the report of what the run knows; false when it could not.
  const auto write_report = [&](std::string stopped) {
    if (records == nullptr) return true;
    base::Result<std::vector<report::FolderRecord>> folders =
        FinalRecords(records->path(), selected);
    if (!folders) {
      base::LogWarning("{}", folders.error().message());
      return false;
    }
    const report::RunInfo info{
        .command = CommandText(options, prefix),
        .bucket = global.bucket,
        .scope = prefix,
        .map_path = global.id_map,
        .mappings = static_cast<int64_t>(ids->size()),
        .started = progress.snapshot().StartedAt,
        .seconds =
            std::chrono::duration<double>(std::chrono::system_clock::now() - started).count(),
        .version = build_settings::kVersion,
        .stopped = std::move(stopped),
    };
    return WriteRunReport(options.report, info, *folders) && !records_failed;
  };
  // Every save of the record first makes the journal's lines durable.
  run::ProgressSaver saver(progress, progress_file,
                           options.workers > 1 ? kSaveInterval : std::chrono::milliseconds{0},
                           [j = *journal] { return j->Sync(); });
  fmt::print(out, "--- Executing ---\n");
  fmt::print(out, "Progress file: {}\n\n", progress_file);

  run::StatusLine status(selected.size(), out);  // erased before an error is reported
  const std::set<std::string> redo =
      resumed ? run::foldersToRedo(*resumed) : std::set<std::string>{};
  NotRewrittenList not_rewritten;
  std::atomic<int64_t> folder_links_left = 0;
  const RunContext context{*client,
                           *ids,
                           progress,
                           saver,
                           redo,
                           status,
                           stop,
                           not_rewritten,
                           options.force,
                           AlsoRewriteOf(*also),
                           records.get(),
                           &records_failed,
                           options.rewrite_folder_links,
                           &folder_links_left};
  if (options.workers == 1) {
    base::Status finished =
        ProcessInOrder(status.out(), context, selected, options.continue_on_error);
    if (!finished) {
      status.Stop();
      (void)write_report(
          fmt::format("This run stopped after a failure ({}); the folders after it "
                      "were not started.",
                      finished.error().message()));
      return std::unexpected(finished.error());
    }
  } else {
    out.flush();
    ProcessInPool(options.workers, context, selected);
  }
  status.Stop();
  (void)saver.Save();
  saver.Finish();

  const run::ProgressSnapshot record = progress.snapshot();
  const int64_t failed_saves = saver.failures();
  base::LogDebug("progress file saved {} times, {} of them failed", saver.saves(), failed_saves);
  const std::vector<std::string> unrewritten = not_rewritten.Sorted();
  PrintSummary(out, record, progress_file, failed_saves, unrewritten, folder_links_left.load());
  if (!options.report.empty()) fmt::print(out, "  Report:         {}\n\n", options.report);
  const int caught = run::InterruptCatcher::Caught();
  const bool reported =
      write_report(caught == 0 ? ""
                               : fmt::format("This run was stopped by {} before every folder was "
                                             "carried; this report shows what it did until then.",
                                             run::InterruptCatcher::CaughtName()));
  if (const int signal_number = caught; signal_number != 0) {
    out.flush();
    base::LogWarning("Stopped by {}; to carry on, run again with --resume {}",
                     run::InterruptCatcher::CaughtName(), progress_file);
    return ExitForSignal(signal_number);
  }
  fmt::print(out, "Done!\n");
  return record.Failed.empty() && failed_saves == 0 && unrewritten.empty() && reported
             ? kExitSuccess
             : kExitFailure;
}

}  // namespace commands
