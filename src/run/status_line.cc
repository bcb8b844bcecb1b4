/*
 * Draws a status line on a terminal descriptor and redraws it in place, from a ticker thread and
 * around each log or report line that passes through. Folder counters and Finish feed the counts
 * under one mutex. Text() builds the line from those counts and the clock, and WriteAndDraw writes
 * any pending bytes followed by the fresh line. Report output written to out() waits in LineBuffer
 * until a line feed, then goes to WriteReport. A global descriptor lets signal handlers erase the
 * line, and Stop() ends the ticker, erases the line, restores signals, flushes the rest and
 * releases the logger.
 */
#include "run/status_line.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "base/log.h"

namespace run {
namespace {

// Back to the start of the line, which is then cleared to its end.
constexpr std::string_view kErase = "\r\x1b[K";
// How often the ticker looks whether the text changed: at most ten redraws
// a second.
constexpr std::chrono::milliseconds kTick{100};
// The width assumed when the terminal does not tell its own.
constexpr size_t kDefaultWidth = 80;

// Example: 3725 s gives h=1, m=2, s=5, shown as "1:02:05"; 65 s shows as "1:05", without hours.
std::string FormatClock(int64_t seconds) {
  const int64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  return h > 0 ? fmt::format("{}:{:02}:{:02}", h, m, s) : fmt::format("{}:{:02}", m, s);
}

// Scales elapsed time by the ratio of work left to work done. Example: 42 s elapsed, work_done 2,
// total 5 gives 42000·3/2 = 63000 ms, shown as "1:03"; ceil rounds any part-second up.
std::string TimeLeft(const StatusCounts& counts, std::chrono::milliseconds elapsed) {
  if (counts.work_done <= 0) return "--:--";
  // Clamped at zero, so work done beyond the total shows "0:00" rather than a negative time.
  const double left = std::max(0.0, static_cast<double>(counts.folders_total) - counts.work_done);
  const double ms = static_cast<double>(elapsed.count()) * left / counts.work_done;
  return FormatClock(static_cast<int64_t>(std::ceil(ms / 1000)));
}

// A failing ioctl (for example, not a terminal) or a zero column count falls back to 80 columns.
size_t TerminalWidth(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return kDefaultWidth;
  return size.ws_col;
}

// Best effort: a terminal that fails a write has nowhere to report it.
void WriteAll(int fd, std::string_view bytes) {
  // write may take only part of the bytes, so the loop moves past what was written. An interrupted
  // call is retried; any other error, or a zero-byte write, gives up silently.
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// A signal that would end the process where it stands (SIGINT, SIGTERM,
// SIGHUP under their default disposition) erases the line first. Signals the
// process handles itself are left to their handlers, which call Stop().
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
// sig_atomic_t and volatile let the handler read a whole value that the main thread set.
volatile sig_atomic_t g_terminal = -1;  // where the line is drawn; -1 while none is
bool g_installed[std::size(kSignals)];

// Async-signal-safe: only write, signal and raise.
void EraseAndReraise(int sig) {
  EraseStatusLineFromSignalHandler();
  signal(sig, SIG_DFL);
  raise(sig);  // delivered under the default disposition once this returns
}

void InstallEraseOnSignal(int fd) {
  g_terminal = fd;
  struct sigaction action {};
  action.sa_handler = EraseAndReraise;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    struct sigaction previous {};
    sigaction(kSignals[i], nullptr, &previous);
    // The handler goes only on signals still at their default disposition; g_installed records
    // which, so removal touches only those.
    g_installed[i] = previous.sa_handler == SIG_DFL;
    if (g_installed[i]) sigaction(kSignals[i], &action, nullptr);
  }
}

// Puts the default disposition back where the handler is still this one's.
void RemoveEraseOnSignal() {
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    if (!g_installed[i]) continue;
    struct sigaction current {};
    sigaction(kSignals[i], nullptr, &current);
    // A handler installed by someone else since then is left in place.
    if (current.sa_handler == EraseAndReraise) signal(kSignals[i], SIG_DFL);
    g_installed[i] = false;
  }
  // From here on, a late signal handler writes nothing.
  g_terminal = -1;
}

}  // namespace

// g_terminal is read once into a local, so the check and the write use the same descriptor.
void EraseStatusLineFromSignalHandler() {
  const int fd = g_terminal;
  if (fd >= 0 && write(fd, kErase.data(), kErase.size()) < 0) {
    // nothing more can be done from here
  }
}

std::string FormatStatus(const StatusCounts& counts, std::chrono::milliseconds elapsed,
                         size_t width) {
  std::string text = fmt::format("[{}/{} {}", counts.folders_done, counts.folders_total,
                                 counts.folders_total == 1 ? "folder" : "folders");
  if (counts.folders_failed > 0) text += fmt::format(", {} failed", counts.folders_failed);
  text += fmt::format("] {} {} {}, {} failed, {} elapsed, {} left", counts.objects_copied,
                      counts.objects_copied == 1 ? "object" : "objects", counts.objects_verb,
                      counts.objects_failed, FormatClock(elapsed.count() / 1000),
                      TimeLeft(counts, elapsed));
  // Keeps at most width-1 characters: width 80 allows 79, and width 0 gives an empty line.
  text.resize(std::min(text.size(), width > 0 ? width - 1 : 0));
  return text;
}

int StatusLine::SmartStandardError() {
  const char* term = std::getenv("TERM");
  // Drawing needs stderr to be a tty and TERM to be set to something other than "dumb".
  if (!isatty(STDERR_FILENO) || term == nullptr || std::strcmp(term, "dumb") == 0) return -1;
  return STDERR_FILENO;
}

StatusLine::StatusLine(size_t folders, std::ostream& out, int terminal,
                       std::string_view objects_verb)
    : terminal_(terminal),
      target_(out),
      started_(std::chrono::steady_clock::now()),
      buffer_(this),
      stream_(&buffer_) {
  {
    base::MutexLock lock(&mu_);
    counts_.folders_total = static_cast<int64_t>(folders);
    counts_.objects_verb = objects_verb;
  }
  // With no terminal, nothing below runs: no ticker, no logger capture, no signal handlers, and
  // out() returns the target itself.
  if (!drawing()) return;
  target_.flush();  // what the run printed so far stays above the line
  base::SetLogWriter([this](std::string_view line) { WriteLog(line); });
  // The signal handler is installed before the first draw, so the line is never on screen without
  // a way to erase it.
  InstallEraseOnSignal(terminal_);
  {
    base::MutexLock lock(&mu_);
    WriteAndDraw("");
  }
  // Each 100 ms timeout of the semaphore calls Tick; Stop()'s release ends the loop.
  ticker_ = std::thread([this] {
    while (!stop_ticking_.try_acquire_for(kTick)) Tick();
  });
}

StatusLine::~StatusLine() { Stop(); }

std::ostream& StatusLine::out() { return drawing() ? stream_ : target_; }

StatusLine::Folder StatusLine::StartFolder() {
  if (!drawing()) return Folder(nullptr, 0);
  base::MutexLock lock(&mu_);
  // Ids count up from 0 and are never reused. A new 0/0 entry adds nothing to work_done until its
  // first object arrives.
  const int64_t id = next_folder_++;
  under_way_[id] = {0, 0};
  return Folder(this, id);
}

s3ops::ObjectFinished StatusLine::Folder::Counter() const {
  if (line_ == nullptr) return {};
  // The counter holds a raw pointer, so the StatusLine must outlive every call of it.
  return [line = line_, id = id_](bool written, size_t objects) {
    line->CountObject(id, written, objects);
  };
}

void StatusLine::Folder::Finish(bool ok) {
  if (line_ == nullptr) return;
  line_->CountFolder(id_, ok);
  // Clearing line_ makes a second Finish a no-op, so a folder is never counted twice.
  line_ = nullptr;
}

void StatusLine::Stop() {
  if (!drawing()) return;
  // The ticker is joined before the erase, so no Tick can redraw after it.
  if (ticker_.joinable()) {
    stop_ticking_.release();
    ticker_.join();
  }
  {
    base::MutexLock lock(&mu_);
    // A second call returns here, so the cleanup below runs once.
    if (stopped_) return;
    WriteAll(terminal_, kErase);
    stopped_ = true;
  }
  RemoveEraseOnSignal();
  // Runs after stopped_ is set, so the rest goes to the target with no erase or redraw.
  buffer_.FlushRest();
  base::SetLogWriter(nullptr);
}

void StatusLine::CountObject(int64_t folder, bool written, size_t objects) {
  base::MutexLock lock(&mu_);
  ++(written ? counts_.objects_copied : counts_.objects_failed);
  // Creates the entry if it is absent. total takes the latest count, so 3 of 12 adds 0.25 to
  // work_done.
  auto& [finished, total] = under_way_[folder];
  ++finished;
  total = objects;
}

void StatusLine::CountFolder(int64_t folder, bool ok) {
  base::MutexLock lock(&mu_);
  // The folder's partial share is replaced by a whole folder in folders_done.
  under_way_.erase(folder);
  ++counts_.folders_done;
  if (!ok) ++counts_.folders_failed;
}

void StatusLine::WriteLog(std::string_view line) {
  base::MutexLock lock(&mu_);
  // After Stop(), log lines go straight to the terminal, covering the logger calls that arrive
  // before the writer is reset.
  if (stopped_) {
    WriteAll(terminal_, line);
    return;
  }
  // The erase prefix puts the log line at column 0, over the status line, which is then redrawn
  // after it.
  std::string bytes(kErase);
  bytes += line;
  WriteAndDraw(std::move(bytes));
}

void StatusLine::WriteReport(std::string_view text) {
  base::MutexLock lock(&mu_);
  if (!stopped_) WriteAll(terminal_, kErase);
  // The report goes to the target stream, not the descriptor. Flushing before the redraw keeps the
  // order on screen when both are the same terminal.
  target_.write(text.data(), static_cast<std::streamsize>(text.size()));
  target_.flush();
  if (!stopped_) WriteAndDraw("");
}

void StatusLine::Tick() {
  base::MutexLock lock(&mu_);
  // Redraws only when the text differs from what is on screen, so an idle run redraws as the clock
  // changes.
  if (!stopped_ && Text() != drawn_) WriteAndDraw("");
}

std::string StatusLine::Text() {
  StatusCounts counts = counts_;
  // Example: 2 folders done and one under way at 3 of 12 gives 2.25.
  counts.work_done = static_cast<double>(counts.folders_done);
  for (const auto& [id, objects] : under_way_) {
    const auto [finished, total] = objects;
    if (total > 0) counts.work_done += static_cast<double>(finished) / static_cast<double>(total);
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started_);
  return FormatStatus(counts, elapsed, TerminalWidth(terminal_));
}

void StatusLine::WriteAndDraw(std::string before) {
  drawn_ = Text();
  // The carriage return starts at column 0; the trailing erase-to-end clears leftovers of a longer
  // earlier line. All of it goes in one write under the lock.
  before += '\r';
  before += drawn_;
  before += "\x1b[K";
  WriteAll(terminal_, before);
}

void StatusLine::LineBuffer::FlushRest() {
  if (pending_.empty()) return;
  line_->WriteReport(pending_);
  pending_.clear();
}

StatusLine::LineBuffer::int_type StatusLine::LineBuffer::overflow(int_type c) {
  // No put area is ever set, so each single character comes here. Returning not_eof for eof
  // reports success.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  pending_ += traits_type::to_char_type(c);
  HandOnWholeLines();
  return c;
}

std::streamsize StatusLine::LineBuffer::xsputn(const char* s, std::streamsize n) {
  pending_.append(s, static_cast<size_t>(n));
  HandOnWholeLines();
  return n;
}

void StatusLine::LineBuffer::HandOnWholeLines() {
  // Hands on everything up to the last line feed in one call: "a\nb\nc" passes "a\nb\n", and "c"
  // waits.
  const size_t end = pending_.rfind('\n');
  if (end == std::string::npos) return;
  line_->WriteReport(std::string_view(pending_).substr(0, end + 1));
  pending_.erase(0, end + 1);
}

}  // namespace run
