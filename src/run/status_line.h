// The status line of an executed copy or batch. On a terminal, one line at
// the bottom of standard error tells how far the run has got,
//   [2/5 folders] 130 objects copied, 0 failed, 0:42 elapsed, 1:05 left
// and is redrawn in place as the counts and the clock move (at most ten times
// a second). While it is shown, every log line and every report line the run
// writes passes through it: the status line is erased, the line written, and
// the status line drawn again below it, so the lines themselves are exactly
// what they are without it. It is erased for good by Stop() or the
// destructor, and by SIGINT, SIGTERM or SIGHUP when the process leaves them
// to their default (ending it); a command that handles them itself calls
// Stop() once its workers have stopped, or, when a signal is to end the
// process at once, EraseStatusLineFromSignalHandler() from its handler. Nothing is ever drawn when
// standard error is not a terminal or TERM says "dumb"; then the StatusLine only passes lines on.
//
// Thread-safety: the folder and object counting and the lines passing
// through may come from any thread. One lock covers each erase, write and
// redraw, so no line lands inside another or inside the status line. The
// logger calls in holding its own lock; the status line never logs, so the
// two locks are always taken in that order. Construction, out() and Stop()
// belong to the thread that runs the command. At most one StatusLine may draw
// at a time: it takes over the logger's writer while it draws.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <semaphore>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>

#include "base/mutex.h"
#include "s3ops/copy_folder.h"

namespace run {

// Where a run stands, as the status line shows it.
struct StatusCounts {
  int64_t folders_total = 0;
  int64_t folders_done = 0;  // completed or failed
  int64_t folders_failed = 0;
  int64_t objects_copied = 0;
  int64_t objects_failed = 0;
  // Folders done plus the finished share of each folder under way, from 0
  // to folders_total; the estimate of the time left rests on it.
  double work_done = 0;
  // What became of the objects counted: "copied", or "read" by an audit.
  std::string_view objects_verb = "copied";
};

// The status line's text, cut to fit `width` columns without touching the
// last one (a terminal would wrap there). The time left is elapsed time in
// proportion to the work left, "--:--" before any work is done.
std::string FormatStatus(const StatusCounts& counts, std::chrono::milliseconds elapsed,
                         size_t width);

// Erases the status line being drawn, if any. Async-signal-safe (one
// write): for a signal handler that is about to end the process.
void EraseStatusLineFromSignalHandler();

class StatusLine {
 public:
  // Standard error's descriptor when it is a terminal that takes cursor
  // movement, -1 otherwise.
  static int SmartStandardError();

  // A run of `folders` folders whose report goes to `out`. The line is drawn
  // on `terminal` (a descriptor, -1 for nowhere), where the log then goes too,
  // counting objects as `objects_verb` (what they went through: "copied",
  // "read") from its first drawing on.
  StatusLine(size_t folders, std::ostream& out, int terminal = SmartStandardError(),
             std::string_view objects_verb = "copied");
  ~StatusLine();  // Stop()
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  // Where report lines go while the run goes on: whole lines reach `out`
  // with the status line erased around them; a line without its line feed
  // waits for it (or for Stop()). `out` itself when nothing is drawn.
  std::ostream& out();

  // One folder under way: counts its objects and, when finished, the folder.
  class Folder {
   public:
    // For the folder copy engine; empty when nothing is drawn.
    s3ops::ObjectFinished Counter() const;
    void Finish(bool ok);

   private:
    friend class StatusLine;
    Folder(StatusLine* line, int64_t id) : line_(line), id_(id) {}
    StatusLine* line_;  // null when nothing is drawn
    int64_t id_;
  };
  Folder StartFolder();

  // Erases the line for good, hands what out() holds to `out` and gives the
  // log back to standard error. For the end of a run, also an interrupted
  // one: call it on the command's thread once the workers have stopped (not
  // from a signal handler). Calling it again does nothing.
  void Stop();

 private:
  // Passes whole lines written to out() on to WriteReport.
  class LineBuffer : public std::streambuf {
   public:
    explicit LineBuffer(StatusLine* line) : line_(line) {}
    void FlushRest();  // hands on what is left, line feed or not

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

   private:
    void HandOnWholeLines();
    StatusLine* line_;
    std::string pending_;
  };

  bool drawing() const { return terminal_ >= 0; }
  void CountObject(int64_t folder, bool written, size_t objects) EXCLUDES(mu_);
  void CountFolder(int64_t folder, bool ok) EXCLUDES(mu_);
  void WriteLog(std::string_view line) EXCLUDES(mu_);
  void WriteReport(std::string_view text) EXCLUDES(mu_);
  void Tick() EXCLUDES(mu_);
  std::string Text() REQUIRES(mu_);
  // Writes `before`, then the status line drawn afresh unless stopped.
  void WriteAndDraw(std::string before) REQUIRES(mu_);

  const int terminal_;
  std::ostream& target_;
  const std::chrono::steady_clock::time_point started_;
  LineBuffer buffer_;
  std::ostream stream_;

  base::Mutex mu_;
  StatusCounts counts_ GUARDED_BY(mu_);
  // Folders under way: objects finished and objects in the folder.
  std::map<int64_t, std::pair<size_t, size_t>> under_way_ GUARDED_BY(mu_);
  int64_t next_folder_ GUARDED_BY(mu_) = 0;
  std::string drawn_ GUARDED_BY(mu_);  // the text on screen
  bool stopped_ GUARDED_BY(mu_) = false;

  // Redraws as the clock moves; Stop() releases the semaphore to end it.
  std::binary_semaphore stop_ticking_{0};
  std::thread ticker_;
};

}  // namespace run
