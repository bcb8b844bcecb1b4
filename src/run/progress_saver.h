// The one writer of a running batch's progress file. Worker tasks mark the
// record (progress.h) and ask for a save; a thread of the saver's own writes
// the record as it stands then, so a save holds every change asked for before
// it began and any number of requests that arrive during one disk sync are
// served by the next single save. A folder that must be on disk before it
// goes on (its "not finished" entry, before its first read) waits for the
// save that holds its change, never behind a queue of other folders' saves.
//
// Saves may be paced: each begins at least a given interval after the one
// before, so that with many folders under way one disk sync holds the
// changes of all of them instead of each costing one of its own. A folder
// then waits up to that interval longer for its entry.
//
// A failed save is logged as a warning at each failure and counted; the run
// goes on, and a later save that succeeds repairs the file. Whoever reports
// the run's outcome asks failures().
//
// Thread-safety: Request(), Wait(), Save() and failures() may be called from
// any thread at once. Construct and Finish() (or destroy) on the thread that
// owns the run, after every other caller has stopped.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "base/error.h"
#include "base/mutex.h"
#include "run/progress.h"

namespace run {

class ProgressSaver {
 public:
  // Saves `progress` to `path` (relative to the working directory or
  // absolute) on request until Finish(), each save beginning at least
  // `min_interval` after the one before (the last one, at Finish(), at
  // once). `progress` must outlive the saver.
  // `sync`, when set, runs before each save: the journal the record names
  // is flushed to the disk with it, so that a record on disk never names
  // less of the run's writes than happened before it.
  ProgressSaver(const Progress& progress, std::string path,
                std::chrono::milliseconds min_interval = {},
                std::function<base::Status()> sync = {});
  ~ProgressSaver();  // Finish()
  ProgressSaver(const ProgressSaver&) = delete;
  ProgressSaver& operator=(const ProgressSaver&) = delete;

  // Asks for a save holding every change made to the record before this
  // call, and returns at once with the ticket to Wait() for.
  uint64_t Request() EXCLUDES(mu_);
  // Returns once a save holding `ticket`'s changes has been tried, with its
  // outcome (success, or why the file could not be written).
  base::Status Wait(uint64_t ticket) EXCLUDES(mu_);
  base::Status Save() { return Wait(Request()); }

  // Saves once more if anything was asked for since the last save, then
  // stops the writer. Calling it again does nothing.
  void Finish() EXCLUDES(mu_);

  // How many saves have been tried, and how many of them failed, so far.
  int64_t saves() const EXCLUDES(mu_);
  int64_t failures() const EXCLUDES(mu_);

 private:
  void WriteLoop() EXCLUDES(mu_);

  const Progress& progress_;
  const std::string path_;
  const std::chrono::milliseconds min_interval_;
  const std::function<base::Status()> sync_;

  mutable base::Mutex mu_;
  base::CondVar changed_;                   // a request, a finished save, or stopping
  uint64_t requested_ GUARDED_BY(mu_) = 0;  // the latest ticket handed out
  uint64_t saved_ GUARDED_BY(mu_) = 0;      // every ticket up to this one has been tried
  base::Status last_ GUARDED_BY(mu_);       // the outcome of the latest save
  int64_t saves_ GUARDED_BY(mu_) = 0;
  int64_t failures_ GUARDED_BY(mu_) = 0;
  bool stopping_ GUARDED_BY(mu_) = false;
  std::thread writer_;
};

}  // namespace run
