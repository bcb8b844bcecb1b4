// The progress record of an executed batch run: which folders completed,
// which failed and why, and running totals, saved as an indented JSON file
// ("batch_progress_<YYYYMMDD_HHMMSS>.json") after every completed folder.
// Created by runBatch; marked and saved by its worker tasks.
//
// Thread-safety: markCompleted, markFailed and save may be called from any
// number of threads at once; each holds `mu` for its whole duration. The
// fields may be read without the lock only once no worker is running.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"

namespace commands {

struct ProgressStats {
  int64_t FilesCopied = 0;   // sum of the copied counts of completed folders
  int64_t Replacements = 0;  // sum of their files-with-replacements counts
  int64_t Errors = 0;        // number of failed folders
};

struct Progress {
  std::string StartedAt;                      // RFC 3339, local time with offset
  int64_t Total = 0;                          // folder pairs selected for the run
  std::vector<std::string> Completed;         // source folder names, in completion order
  std::map<std::string, std::string> Failed;  // source folder name -> error text, byte order
  ProgressStats Stats;
  std::mutex mu;  // guards every field above

  void markCompleted(const std::string& name, int64_t copied, int64_t replaced);
  // A later text for the same name replaces the earlier one; Errors counts every call.
  void markFailed(const std::string& name, const std::string& errorText);
  // Writes the whole record to `path`, replacing it atomically (temporary
  // file in the same directory, fsync, rename; mode 0644), so an interrupted
  // save never leaves a truncated file behind.
  base::Status save(const std::string& path);
};

// A fresh record for `total` pairs whose execution began at `startedAt`.
Progress newProgress(int64_t total, base::WallTime startedAt);

// "batch_progress_20260115_093000.json" for a run that began at `startedAt`.
std::string progressFileName(base::WallTime startedAt);

}  // namespace commands
