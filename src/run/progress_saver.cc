#include "run/progress_saver.h"

#include "base/log.h"
#include "base/quote.h"

namespace run {

ProgressSaver::ProgressSaver(const Progress& progress, std::string path,
                             std::chrono::milliseconds min_interval,
                             std::function<base::Status()> sync)
    : progress_(progress),
      path_(std::move(path)),
      min_interval_(min_interval),
      sync_(std::move(sync)),
      writer_([this] { WriteLoop(); }) {}

ProgressSaver::~ProgressSaver() { Finish(); }

uint64_t ProgressSaver::Request() {
  base::MutexLock lock(&mu_);
  const uint64_t ticket = ++requested_;
  changed_.SignalAll();
  return ticket;
}

base::Status ProgressSaver::Wait(uint64_t ticket) {
  base::MutexLock lock(&mu_);
  while (saved_ < ticket && !(stopping_ && saved_ == requested_)) changed_.Wait(&mu_);
  // Every save tried after the ticket was handed out held its changes, so
  // the latest outcome is the one that counts for it.
  return last_;
}

void ProgressSaver::Finish() {
  {
    base::MutexLock lock(&mu_);
    if (stopping_) return;
    stopping_ = true;
    changed_.SignalAll();
  }
  writer_.join();
}

int64_t ProgressSaver::saves() const {
  base::MutexLock lock(&mu_);
  return saves_;
}

int64_t ProgressSaver::failures() const {
  base::MutexLock lock(&mu_);
  return failures_;
}

void ProgressSaver::WriteLoop() {
  using Clock = std::chrono::steady_clock;
  Clock::time_point next_start = Clock::now();  // the earliest the next save may begin
  for (;;) {
    uint64_t target = 0;
    {
      base::MutexLock lock(&mu_);
      while (saved_ == requested_ && !stopping_) changed_.Wait(&mu_);
      if (saved_ == requested_) return;  // stopping with nothing left to save
      // Requests that arrive meanwhile join this save.
      for (Clock::time_point now = Clock::now(); now < next_start && !stopping_;
           now = Clock::now()) {
        changed_.WaitFor(&mu_, next_start - now);
      }
      target = requested_;
    }
    next_start = Clock::now() + min_interval_;
    // Taken after the ticket was read: holds every change made before any
    // request up to `target`.
    base::Status status = sync_ ? sync_() : base::Status{};
    if (status) status = saveRecord(path_, progress_.snapshot());
    if (!status) {
      base::LogWarning("Could not save progress file {}: {}; the run goes on", base::Quote(path_),
                       status.error().message());
    }
    base::MutexLock lock(&mu_);
    saved_ = target;
    ++saves_;
    if (!status) ++failures_;
    last_ = std::move(status);
    changed_.SignalAll();
  }
}

}  // namespace run
