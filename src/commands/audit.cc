/*
 * Runs the audit command: options are checked and the ID map read before connecting, the target
 * becomes one named folder or every parseable folder under a prefix, and the folders are audited
 * on a worker pool. Each worker builds its folder's report text unlocked and writes it whole under
 * one mutex, through the status line's stream. Afterwards a count summary is printed (not with
 * --json) and, with --report, a run report is written from the per-folder records kept by index.
 * Any failed folder or an unwritten report gives kExitFailure.
 */
#include "commands/audit.h"

#include <atomic>
#include <chrono>
#include <sstream>
#include <vector>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "audit/classify.h"
#include "audit/folder.h"
#include "audit/report.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/memory_budget.h"
#include "base/mutex.h"
#include "base/quote.h"
#include "build_settings.h"
#include "commands/exit_status.h"
#include "commands/report_steps.h"
#include "commands/shared_steps.h"
#include "folder/parser.h"
#include "report/html.h"
#include "run/process_folder_pair.h"
#include "run/status_line.h"
#include "run/worker_pool.h"

namespace commands {
namespace {

// The human header; target_label is "Folder:" or "Prefix:" and target the matching text.
void PrintHeader(std::ostream& out, const GlobalOptions& global, const AuditOptions& options,
                 std::string_view target_label, const std::string& target, size_t mappings) {
  fmt::print(out, "\n=== COURSECARRY - AUDIT ===\n");
  fmt::print(out, "Bucket:   {}\n", global.bucket);
  fmt::print(out, "{:<9} {}\n", target_label, target);
  fmt::print(out, "ID Map:   {} ({} mappings)\n", global.id_map, mappings);
  fmt::print(out, "Workers:  {}\n", options.workers);
  if (options.compare) fmt::print(out, "Compare:  with last year's folders\n");
  // Parsed again only for display; a text that does not parse shows as an empty set.
  if (!options.rewrite_also.empty()) {
    fmt::print(out, "Also:     {} (--rewrite-also)\n",
               replacer::KindSet::Parse(options.rewrite_also).value_or(replacer::KindSet()).Text());
  }
  fmt::print(out, "\n");
}

// The course folders under `prefix`, as batch finds them.
base::Result<std::vector<folder::FolderName>> FindFolders(const s3ops::Client& client,
                                                          const std::string& prefix) {
  // An empty listing and a listing with no parseable names are separate errors; unparseable names
  // are dropped here without being reported.
  base::Result<std::vector<std::string>> names = client.ListFolders(prefix);
  if (!names) return base::FailWrap("listing folders", names.error());
  if (names->empty()) {
    return base::Fail(fmt::format("no folders found matching prefix {}", base::Quote(prefix)));
  }
  ParsedFolders parsed = ParseFolderNames(*names);
  if (parsed.folders.empty()) {
    return base::Fail(
        fmt::format("no valid folders found matching prefix {}", base::Quote(prefix)));
  }
  return std::move(parsed.folders);
}

}  // namespace

base::Result<int> runAudit(const GlobalOptions& global, const AuditOptions& options,
                           const std::string& target, std::ostream& out) {
  // The flag checks come first, then the map, then the connection, so a bad option fails without
  // touching the network.
  if (global.id_map.empty()) return base::Fail("--id-map is required");
  if (base::Status workers = CheckWorkers(options.workers); !workers) {
    return std::unexpected(workers.error());
  }
  if (base::Status limit = SetMemoryLimit(options.memory_limit); !limit) {
    return std::unexpected(limit.error());
  }
  if (!options.report.empty()) {
    if (base::Status writable = report::CheckWritable(options.report); !writable) {
      return std::unexpected(writable.error());
    }
  }
  base::Result<replacer::KindSet> carried = ParseRewriteAlso(options.rewrite_also);
  if (!carried) return std::unexpected(carried.error());
  base::Result<idmap::IdMap> ids = ReadIdMap(global.id_map);
  if (!ids) return std::unexpected(ids.error());

  // A full course folder name is that folder; anything else is a prefix.
  base::Result<folder::FolderName> named = folder::Parse(target);
  // With --json nothing but the folders' JSON lines is printed: no header here and no summary at
  // the end.
  if (!options.json) {
    PrintHeader(out, global, options,
                named ? "Folder:" : "Prefix:", named ? named->Prefix() : target, ids->size());
  }

  base::Result<s3ops::Client> client = Connect(global);
  if (!client) return std::unexpected(client.error());

  std::vector<folder::FolderName> folders;
  if (named) {
    const std::string key = named->Prefix();
    base::Status exists =
        run::CheckSourceExists(*client, key, "checking folder",
                               fmt::format("folder {} does not exist in bucket {}",
                                           base::Quote(key), base::Quote(client->Bucket())));
    if (!exists) return std::unexpected(FirstListingError(global, exists.error()));
    folders.push_back(std::move(*named));
  } else {
    base::Result<std::vector<folder::FolderName>> found = FindFolders(*client, target);
    if (!found) return std::unexpected(FirstListingError(global, found.error()));
    folders = std::move(*found);
  }

  // Each folder's report goes out as soon as it is done, whole, in the
  // order the folders finish; on a terminal a status line tells how far the
  // audit has got.
  const audit::Classifier classifier(*ids);
  // Reports go through status.out() so they appear above the status line rather than being mixed
  // into it.
  run::StatusLine status(folders.size(), out, run::StatusLine::SmartStandardError(), "read");
  std::ostream& report = status.out();
  base::Mutex report_mu;
  std::atomic<size_t> failed{0};
  const auto started = std::chrono::system_clock::now();
  // The records of the folders by index; only what needs attention is kept.
  std::vector<report::FolderRecord> records(options.report.empty() ? 0 : folders.size());
  run::RunWorkerPool(options.workers, folders.size(), [&](size_t i) {
    run::StatusLine::Folder line = status.StartFolder();
    // last_year is needed for the folder link rule even without --compare; an empty `previous`
    // means no comparison.
    const folder::FolderName last_year = folders[i].PreviousYear();
    const std::string previous = options.compare ? last_year.Prefix() : "";
    // Links into last year's folder send students back to last year's pages.
    const replacer::FolderLinkRule folder_links{global.bucket, last_year.String(), ""};
    const audit::FolderAudit done =
        audit::AuditFolder(*client, classifier, folders[i].Prefix(), previous, *carried,
                           base::ProcessMemoryBudget(), &folder_links);
    // The status line is fed the folder's read count only after the audit ends, one call per
    // object, so it counts whole folders at a time.
    if (const s3ops::ObjectFinished counter = line.Counter()) {
      const auto objects = static_cast<size_t>(done.objects_read);
      for (size_t object = 0; object < objects; ++object) counter(true, objects);
    }
    line.Finish(!done.Failed());
    base::LogInfo("[{}/{}] Audited {}", i + 1, folders.size(), folders[i].Prefix());
    if (done.Failed()) ++failed;
    if (!records.empty()) records[i] = AuditRecordOf(folders[i], done);
    // The text is built before the lock is taken, so the lock covers only the write and flush.
    std::string text;
    if (options.json) {
      text = audit::FolderJsonLines(done);
    } else {
      std::ostringstream section;
      audit::PrintFolderReport(section, done, global.verbose);
      text = std::move(section).str();
    }
    base::MutexLock lock(&report_mu);
    report << text;
    // Flushed so each folder's report shows as soon as it is written.
    report.flush();
  });
  // Stopped before the summary so the status line is not drawn among the final lines.
  status.Stop();

  if (!options.json) {
    if (failed == 0) {
      fmt::print(out, "No problems found in {} folder(s).\n", folders.size());
    } else {
      fmt::print(out, "Problems found in {} of {} folder(s).\n", failed.load(), folders.size());
    }
  }
  // Stays true without --report, so only the folder failures decide the status then.
  bool reported = true;
  if (!options.report.empty()) {
    // The command text names only the target, --compare and --report.
    const report::RunInfo info{
        .command = fmt::format("coursecarry audit {}{} --report {}", target,
                               options.compare ? " --compare" : "", options.report),
        .bucket = global.bucket,
        .scope = target,
        .map_path = global.id_map,
        .mappings = static_cast<int64_t>(ids->size()),
        .started = base::FormatRfc3339Local(started),
        .seconds =
            std::chrono::duration<double>(std::chrono::system_clock::now() - started).count(),
        .version = build_settings::kVersion,
        .stopped = "",
    };
    reported = WriteRunReport(options.report, info, records);
  }
  return failed > 0 || !reported ? kExitFailure : kExitSuccess;
}

}  // namespace commands
