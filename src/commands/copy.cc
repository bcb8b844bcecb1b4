/*
 * Runs the copy command for one course folder. It checks the id map, report flag, memory limit,
 * rewrite kinds and folder name, then prints a header, connects and checks that the source exists
 * and, without --force, that the destination does not. After listing the source, printing the plan
 * and checking bucket access, a dry run stops there. With --execute it opens a journal of writes
 * under the state directory, aborts uploads a killed earlier copy left, and runs CopyFolder, which
 * polls a signal catcher. The outcome decides the report, whether the journal is removed, the
 * summary and the exit status.
 */
#include "commands/copy.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include <fmt/ostream.h>

#include "base/clock.h"
#include "base/log.h"
#include "base/quote.h"
#include "build_settings.h"
#include "commands/exit_status.h"
#include "commands/report_steps.h"
#include "commands/shared_steps.h"
#include "folder/parser.h"
#include "idmap/reader.h"
#include "run/content_processor.h"
#include "run/interrupt.h"
#include "run/process_folder_pair.h"
#include "run/status_line.h"
#include "s3ops/client.h"
#include "s3ops/copy_folder.h"
#include "s3ops/journal.h"

namespace commands {
namespace {

// Prints what the run will act on, before any bucket call, so it appears even when connecting
// fails; with --verbose every old-to-new id mapping is listed too.
void PrintHeader(std::ostream& out, const GlobalOptions& global, const folder::FolderName& source,
                 const folder::FolderName& dest, const idmap::IdMap& ids) {
  fmt::print(out, "\n=== COURSECARRY ===\n");
  fmt::print(out, "Mode:    {}\n", ModeText(global.execute));
  fmt::print(out, "Bucket:  {}\n", global.bucket);
  fmt::print(out, "Source:  {}\n", source.Prefix());
  fmt::print(out, "Target:  {}\n", dest.Prefix());
  fmt::print(out, "\n--- Folder Validation ---\n");
  fmt::print(out, "  Language:    {}\n", source.LanguageLabel());
  // Zero-padded to two digits, so year 5 prints as 05.
  fmt::print(out, "  Year:        {:02d} -> {:02d}\n", source.Year, dest.Year);
  fmt::print(out, "  Course Code: {}\n", source.CourseCode);
  fmt::print(out, "  Variant:     {}\n", source.Variant);
  fmt::print(out, "\n--- ID Map ---\n");
  fmt::print(out, "  File:     {}\n", global.id_map);
  fmt::print(out, "  Mappings: {}\n", ids.size());
  if (global.verbose) {
    for (const auto& [old_id, new_id] : ids) fmt::print(out, "    {} -> {}\n", old_id, new_id);
  }
  fmt::print(out, "\n");
}

// Fails unless something lies under the source key and, without --force,
// nothing lies under the destination key.
base::Status CheckFolders(const s3ops::Client& client, const std::string& source_key,
                          const std::string& dest_key, bool force) {
  // The source is checked first, so a missing source fails even under --force.
  if (base::Status source = run::CheckSourceExists(
          client, source_key, "checking source folder",
          fmt::format("source folder {} does not exist in bucket {}", base::Quote(source_key),
                      base::Quote(client.Bucket())));
      !source) {
    return source;
  }
  // --force skips only the destination check: an existing destination is then overwritten rather
  // than refused.
  if (force) return {};
  base::Result<bool> dest_exists = client.FolderExists(dest_key);
  // A failed existence query is an error of its own, never read as "absent".
  if (!dest_exists) return base::FailWrap("checking destination folder", dest_exists.error());
  if (*dest_exists) {
    return base::Fail(fmt::format("destination folder {} already exists. Use --force to overwrite",
                                  base::Quote(dest_key)));
  }
  return {};
}

// Splits the listing into text files, opted-in other kinds and the rest, and prints the counts;
// the binary count is whatever is left after the first two.
void PrintPlan(std::ostream& out, const std::vector<s3ops::Object>& objects,
               const std::string& source_key, bool verbose, const replacer::KindSet& also) {
  std::vector<std::string_view> text_files;
  std::vector<std::pair<std::string_view, std::string_view>> also_files;  // name, kind
  for (const s3ops::Object& object : objects) {
    std::string_view rel = object.Key;
    // Keys outside the source prefix are shown whole rather than cut.
    if (rel.starts_with(source_key)) rel.remove_prefix(source_key.size());
    // A text file is counted as text even if --rewrite-also also covers it, so the two lists never
    // share an object and the subtraction below cannot go negative: 10 objects, 3 text and 2 other
    // kinds leave 5 binary.
    if (s3ops::IsTextFile(object.Key)) {
      text_files.push_back(rel);
    } else if (also.Covers(object.Key)) {
      also_files.emplace_back(rel, *replacer::OptionalKindOf(object.Key));
    }
  }
  fmt::print(out, "--- Copy Plan ---\n");
  fmt::print(out, "  Total files:                  {}\n", objects.size());
  fmt::print(out, "  Text/PDF files (URL replace): {}\n", text_files.size());
  if (!also.Empty()) {
    fmt::print(out, "  Other kinds (--rewrite-also): {}\n", also_files.size());
  }
  fmt::print(out, "  Binary files (direct copy):   {}\n",
             objects.size() - text_files.size() - also_files.size());
  if (verbose && !text_files.empty()) {
    fmt::print(out, "\n  Text/PDF files:\n");
    for (std::string_view rel : text_files) {
      fmt::print(out, "    - {}\n", base::EscapeControls(rel));
    }
  }
  // Opted in to, so always named: each with the kind that brings it in.
  if (!also_files.empty()) {
    fmt::print(out, "\n  Rewritten as --rewrite-also {} asks:\n", also.Text());
    for (const auto& [rel, kind] : also_files) {
      fmt::print(out, "    - {} ({})\n", base::EscapeControls(rel), kind);
    }
  }
  fmt::print(out, "\n");
}

// Where a copy of `dest_key` in `bucket` keeps the journal of its writes:
// $XDG_STATE_HOME/coursecarry/ (by default ~/.local/state/coursecarry/),
// one file per bucket and destination folder, each byte of their names
// outside [A-Za-z0-9._-] written as %XX (no bucket name holds "_", so
// the "__" between the two is never one of theirs).
base::Result<std::string> CopyJournalPath(const std::string& bucket, const std::string& dest_key) {
  std::filesystem::path dir;
  const char* state = std::getenv("XDG_STATE_HOME");
  // A relative XDG_STATE_HOME is not used; the path falls back to HOME as if it were unset.
  if (state != nullptr && std::filesystem::path(state).is_absolute()) {
    dir = state;
  } else {
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset, since it would give a relative directory.
    if (home == nullptr || *home == '\0') {
      return base::Fail("keeping the copy's journal: neither XDG_STATE_HOME nor HOME is set");
    }
    dir = std::filesystem::path(home) / ".local" / "state";
  }
  dir /= "coursecarry";
  std::error_code error;
  // No error when the directory already exists; the error_code overload reports failure instead of
  // throwing.
  std::filesystem::create_directories(dir, error);
  if (error) {
    return base::Fail(fmt::format("keeping the copy's journal: creating {}: {}",
                                  base::Quote(dir.string()), error.message()));
  }
  const auto encoded = [](std::string_view text) {
    std::string out;
    for (const char c : text) {
      const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
      // The cast keeps bytes of 0x80 and above from printing as negative numbers: a space becomes
      // %20, "/" becomes %2F.
      out += plain ? std::string(1, c) : fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
    return out;
  };
  std::string_view folder = dest_key;
  // One trailing slash is dropped, so "en/bio/" and "en/bio" name the same journal; with bucket
  // "my-bucket" the name is copy_my-bucket__en%2Fbio.journal.
  if (folder.ends_with('/')) folder.remove_suffix(1);
  const std::string name = fmt::format("copy_{}__{}", encoded(bucket), encoded(folder));
  return (dir / (name + ".journal")).string();
}

void PrintSummary(std::ostream& out, const s3ops::CopyStats& stats, const std::string& source_key,
                  const std::string& dest_key) {
  fmt::print(out, "\n--- Summary ---\n");
  fmt::print(out, "  Files copied:           {}\n", stats.Copied);
  fmt::print(out, "  Files with URL updates: {}\n", stats.Replaced);
  fmt::print(out, "  Errors:                 {}\n", stats.Errors);
  // These two print the objects copied without rewriting and the folder links left unchanged, both
  // taken from the copy's stats.
  PrintNotRewritten(out, stats.NotRewritten);
  PrintFolderLinksLeft(out, stats.FolderLinksLeft);
  fmt::print(out, "  Source:  {}\n", source_key);
  fmt::print(out, "  Target:  {}\n", dest_key);
  fmt::print(out, "\n");
}

}  // namespace

// Returns an error for failures before or outside the copy, and an exit status for a run that
// reached an end, including one stopped by a signal.
base::Result<int> runCopy(const GlobalOptions& global, const CopyOptions& options,
                          const std::string& source_folder, std::ostream& out) {
  // Inputs are checked before anything is printed or sent to the bucket.
  if (global.id_map.empty()) return base::Fail("--id-map is required");
  // The report flag is checked against --execute before any other work.
  if (base::Status report = CheckReportFlag(options.report, global.execute); !report) {
    return std::unexpected(report.error());
  }
  if (base::Status limit = SetMemoryLimit(options.memory_limit); !limit) {
    return std::unexpected(limit.error());
  }
  base::Result<idmap::IdMap> ids = ReadIdMap(global.id_map);
  if (!ids) return std::unexpected(ids.error());
  base::Result<replacer::KindSet> also = ParseRewriteAlso(options.rewrite_also);
  if (!also) return std::unexpected(also.error());
  base::Result<folder::FolderName> source = folder::Parse(source_folder);
  if (!source) return std::unexpected(source.error());
  // The destination is always derived from the source, never given by the user.
  const folder::FolderName dest = source->BumpYear();
  const std::string source_key = source->Prefix();
  const std::string dest_key = dest.Prefix();

  PrintHeader(out, global, *source, dest, *ids);

  base::Result<s3ops::Client> client = Connect(global);
  if (!client) return std::unexpected(client.error());
  if (base::Status checked = CheckFolders(*client, source_key, dest_key, options.force); !checked) {
    // A failed check goes through FirstListingError with the global options before it is returned.
    return std::unexpected(FirstListingError(global, checked.error()));
  }
  base::Result<std::vector<s3ops::Object>> objects = client->ListObjects(source_key);
  if (!objects) return base::FailWrap("listing source files", objects.error());

  PrintPlan(out, *objects, source_key, global.verbose, *also);
  // An empty source passes an empty key, so access is checked with no object to read.
  if (base::Status access = CheckBucketAccess(
          out, *client, objects->empty() ? "" : objects->front().Key, dest_key, global.execute);
      !access) {
    return std::unexpected(access.error());
  }

  // A dry run ends here, before any journal is opened or any object written.
  if (!global.execute) {
    PrintDryRunFooter(out);
    return kExitSuccess;
  }

  // The journal of this copy's writes. One left by a killed copy of the
  // same folder is continued: its uploads never ended are aborted first.
  base::Result<std::string> journal_path = CopyJournalPath(global.bucket, dest_key);
  if (!journal_path) return std::unexpected(journal_path.error());
  base::Result<std::unique_ptr<s3ops::Journal>> journal = s3ops::Journal::Open(*journal_path);
  if (!journal) return std::unexpected(journal.error());
  // The client shares ownership of the journal and records its writes there, so this must come
  // before the abort and the copy that use it.
  client->KeepJournal(std::shared_ptr<s3ops::Journal>(std::move(*journal)));
  base::Result<int64_t> aborted = client->AbortJournaledUploads("");
  if (!aborted) return base::FailWrap("aborting the uploads of an earlier copy", aborted.error());
  // Nothing is logged when no earlier copy left uploads behind.
  if (*aborted > 0) {
    base::LogInfo("aborted {} unfinished multipart upload(s) of an earlier copy", *aborted);
  }

  fmt::print(out, "--- Executing ---\n");
  out.flush();  // the engine's per-object lines follow on standard error
  // A signal stops the copy between objects; what was written stays.
  const run::InterruptCatcher catcher;
  const auto started = std::chrono::system_clock::now();
  // One folder's record is small enough to keep in memory to the end.
  const auto write_report = [&](std::string_view status, std::string reason,
                                const s3ops::CopyStats* stats, std::string stopped) {
    if (options.report.empty()) return true;
    const report::FolderRecord record =
        FolderRecordOf(*source, dest, status, std::move(reason), stats);
    // The command is rebuilt from the options, with --force only when it was given, so the report
    // shows how to repeat the run.
    const report::RunInfo info{
        .command = fmt::format("coursecarry copy {} --execute{} --report {}", source_folder,
                               options.force ? " --force" : "", options.report),
        .bucket = global.bucket,
        .scope = source_key,
        .map_path = global.id_map,
        .mappings = static_cast<int64_t>(ids->size()),
        .started = base::FormatRfc3339Local(started),
        .seconds =
            std::chrono::duration<double>(std::chrono::system_clock::now() - started).count(),
        .version = build_settings::kVersion,
        .stopped = std::move(stopped),
    };
    return WriteRunReport(options.report, info, std::span(&record, 1));
  };
  // One folder is shown, as this command copies a single folder.
  run::StatusLine status(1, out);
  run::StatusLine::Folder folder = status.StartFolder();
  // Only new destination keys are created unless --force selects replacing; the stop predicate
  // reads the catcher's flag, so a signal ends the copy without killing the process.
  base::Result<s3ops::CopyStats> stats = s3ops::CopyFolder(
      *client, source_key, dest_key,
      run::NewContentProcessor(*ids,
                               {global.bucket, source_key, dest_key, options.rewrite_folder_links},
                               !options.report.empty()),
      [] { return run::InterruptCatcher::Caught() != 0; }, folder.Counter(),
      s3ops::ConfiguredCopyLimits(*client),
      options.force ? s3ops::WriteMode::kReplace : s3ops::WriteMode::kCreateOnly,
      AlsoRewriteOf(*also));
  // An interruption is told apart from other failures only by its error message equalling
  // kInterrupted.
  if (!stats && stats.error().message() == s3ops::kInterrupted) {
    status.Stop();
    (void)write_report(report::kNotFinished, std::string(s3ops::kInterrupted), nullptr,
                       fmt::format("This copy was stopped by {} before every object was copied.",
                                   run::InterruptCatcher::CaughtName()));
    base::LogWarning(
        "Stopped by {} before every object was copied; to finish, run again with "
        "--force",
        run::InterruptCatcher::CaughtName());
    // SIGINT (2) gives 130 and SIGTERM (15) gives 143.
    return ExitForSignal(run::InterruptCatcher::Caught());
  }
  if (!stats) {
    status.Stop();
    (void)write_report(report::kFailed, stats.error().message(), nullptr,
                       "This copy failed before its end; the report shows what is known.");
    return std::unexpected(stats.error());
  }
  // The folder counts as done only when no object failed.
  folder.Finish(stats->Errors == 0);
  status.Stop();
  // Every object written: nothing is left for a later copy to prove.
  if (stats->Errors == 0) {
    // The journal is kept when any object failed; a journal already gone raises no warning, since
    // remove then returns false without setting an error.
    if (std::error_code error; !std::filesystem::remove(*journal_path, error) && error) {
      base::LogWarning("could not remove the copy's journal {}: {}", base::Quote(*journal_path),
                       error.message());
    }
  }
  // A report that could not be written still lets the summary print, but turns the exit status
  // into failure.
  const bool reported =
      write_report(stats->Errors > 0 ? report::kFailed : report::kCompleted,
                   stats->Errors > 0 ? run::FilesHadErrors(stats->Errors) : "", &*stats, "");

  PrintSummary(out, *stats, source_key, dest_key);
  out.flush();
  // The error warning follows the flushed summary so it is not lost among it.
  if (stats->Errors > 0) base::LogWarning("{}", run::FilesHadErrors(stats->Errors));
  fmt::print(out, "Done!\n");
  // Any failed object, any object left unrewritten or an unwritten report gives 1: with 0 errors
  // but one unrewritten file the run still fails.
  return stats->Errors > 0 || !stats->NotRewritten.empty() || !reported ? kExitFailure
                                                                        : kExitSuccess;
}

}  // namespace commands
