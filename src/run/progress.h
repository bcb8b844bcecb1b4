// The progress record of an executed batch run: which folders completed,
// which failed and why, which were under way, and running totals, saved as an
// indented JSON file ("batch_progress_<YYYYMMDD_HHMMSS>.json"); and reading
// such a file back to resume the run it describes, which the record names
// (bucket, endpoint, prefix, ID map, options) so that no other run resumes
// it. Created by runBatch;
// marked by its worker tasks and saved by a ProgressSaver (progress_saver.h).
//
// A folder enters the record as failed with the reason "not finished" before
// its first object is read, and leaves that state when it completes or fails
// for a reason of its own. So a record read back after the process died at
// any point names every folder whose destination may hold the run's partial
// work (foldersToRedo).
//
// Thread-safety: every method of Progress may be called from any number of
// threads at once; each holds the record's mutex for its whole duration, so a
// save writes one consistent state and saves land in the order they ran.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/mutex.h"

namespace run {

struct ProgressStats {
  int64_t FilesCopied = 0;   // sum of the copied counts of completed folders
  int64_t Replacements = 0;  // sum of their files-with-replacements counts
  int64_t Errors = 0;        // number of entries in Failed
};

// The failure text of a folder that was under way when the record was saved.
inline constexpr std::string_view kNotFinished = "not finished";

// What a record names about the run it belongs to, so that a resume on
// another bucket, server, prefix or map, or with other options that change
// what is written, is refused. A plain value.
struct RunIdentity {
  std::string Bucket;
  std::string Endpoint;                  // aws::EndpointName: "aws:REGION" or scheme://host:port
  std::string Prefix;                    // the batch's prefix argument
  std::string IdMapSha256;               // SHA-256 (hex) of idmap::CanonicalText
  std::vector<std::string> RewriteAlso;  // --rewrite-also's kinds, sorted, "all" expanded
  bool Force = false;                    // --force: objects at a destination are replaced
  // --rewrite-folder-links: links into the source folder are rewritten.
  // Optional in a record (absent: false), as records made before it lack it.
  bool RewriteFolderLinks = false;

  bool operator==(const RunIdentity&) const = default;
};

// The record's content at one moment; a plain value.
struct ProgressSnapshot {
  std::string StartedAt;                      // RFC 3339, local time with offset
  int64_t Total = 0;                          // folder pairs selected for the run
  std::vector<std::string> Completed;         // source folder names, in completion order
  std::map<std::string, std::string> Failed;  // source folder name -> error text, byte order
  ProgressStats Stats;
  // Absent in a record that an earlier version made.
  std::optional<RunIdentity> Identity;
  // The journal of the run's writes (s3ops/journal.h), as a path from the
  // record's directory; "" in a record made before runs kept one.
  std::string Journal = {};
  // The file of the run's report records (report/record.h), beside the
  // record; empty when the run writes no report. Saved only when set.
  std::string ReportRecords = {};
};

class Progress {
 public:
  explicit Progress(ProgressSnapshot initial);
  Progress(int64_t total, std::string startedAt);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // The folder is under way: failed as kNotFinished until marked again.
  void markStarted(const std::string& name) EXCLUDES(mu_);
  // Appends the name to Completed and removes its Failed entry.
  void markCompleted(const std::string& name, int64_t copied, int64_t replaced) EXCLUDES(mu_);
  // A later text for the same name replaces the earlier one. After every
  // mark, Stats.Errors is the number of Failed entries.
  void markFailed(const std::string& name, const std::string& errorText) EXCLUDES(mu_);
  // Names the run's journal in the record.
  void setJournal(std::string name) EXCLUDES(mu_);
  // Names the run's report records file (empty: none).
  void setReportRecords(std::string path) EXCLUDES(mu_);
  // Writes the whole record to `path`, replacing it atomically (temporary
  // file in the same directory, fsync, rename; mode 0644), so an interrupted
  // save never leaves a truncated file behind.
  base::Status save(const std::string& path) EXCLUDES(mu_);
  // Saves the record under a new name in `dir` for a run that began at
  // `startedAt` and returns the name: "batch_progress_20260115_093000.json",
  // or, when a run that began in the same second holds that name, the same
  // with "_2", "_3", ... before ".json", so that no run's record replaces
  // another's. The file holds a whole record from the moment it appears.
  // When nothing can be written, fails with "saving progress file %q: " (the
  // plain name) and the reason.
  base::Result<std::string> saveNew(const std::string& dir, base::WallTime startedAt) EXCLUDES(mu_);

  ProgressSnapshot snapshot() const EXCLUDES(mu_);

 private:
  mutable base::Mutex mu_;
  ProgressSnapshot record_ GUARDED_BY(mu_);
};

// A fresh record for `total` pairs of the run `identity` whose execution
// began at `startedAt`.
Progress newProgress(int64_t total, base::WallTime startedAt, RunIdentity identity);

// Writes `record` to `path` as save() does, without a Progress: for the one
// thread that saves copies of a record taken under its lock.
base::Status saveRecord(const std::string& path, const ProgressSnapshot& record);

// The record of a run that resumes `earlier` with the source folders
// `pairs` (the pairs it copies, its completed folders left out): the earlier
// completed list, failed entries and file totals as they were (a folder to
// redo keeps its earlier reason until this run starts it again, so that a
// resume of this run still redoes it), and a total that counts `pairs` and
// every entry carried over, so that a later resume from the new file knows
// everything. The record names `identity`, the resuming run's (which
// CheckSameRun found equal to the earlier one's, where that had one).
Progress resumedProgress(const ProgressSnapshot& earlier, const std::vector<std::string>& pairs,
                         base::WallTime startedAt, RunIdentity identity);

// Whether the record at `path`, which names the run `recorded`, may be
// resumed by the run `current`. Fails, naming the first field that differs
// (by its key in the file) with the record's value and this run's, and
// saying what to do instead: "progress file \"p.json\" belongs to another
// run: its bucket is \"a\" where this run's is \"b\"; pass the progress file
// that belongs to this bucket, prefix and map".
base::Status CheckSameRun(const std::string& path, const RunIdentity& recorded,
                          const RunIdentity& current);

// The source folders a resume of `record` copies again over whatever their
// destinations hold, without --force: every Failed entry, whether the folder
// failed, was interrupted, or was still "not finished" when the process died.
// The run that made the record found each of those destinations free (or was
// told to overwrite it) before it began, so what is there now is that run's
// own partial work.
std::set<std::string> foldersToRedo(const ProgressSnapshot& record);

// The record that an executed batch saved at `path`. Fails with "reading
// progress file %q: " and what is wrong: the file is missing or unreadable,
// is not JSON, or lacks one of the record's keys or holds a value of the
// wrong kind there. A record names its run (Identity) with all of the keys
// "bucket", "endpoint", "prefix", "id_map_sha256", "rewrite_also" and
// "force", or, made by an earlier version, with none of them.
base::Result<ProgressSnapshot> readProgressFile(const std::string& path);

}  // namespace run
