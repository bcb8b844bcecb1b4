// Catches SIGINT, SIGTERM and SIGHUP while a command writes to the bucket, so
// that the run can stop between objects, record what was in flight and save
// its progress instead of dying halfway. The handler only stores the
// signal's number in a lock-free atomic and calls sigaction, write and raise
// (all async-signal-safe).
//
// A second SIGINT or SIGTERM ends the process at once: the handler erases
// the status line (status_line.h), puts back the dispositions found before
// and raises the signal again. A hang-up may come more than once (from the
// shell and from the kernel), so SIGHUP never ends the run at once; after
// it, SIGPIPE is ignored, so that writes to the vanished terminal fail
// quietly while the run stops and saves its record. Signals the process
// ignored when the catcher was made stay ignored.
//
// At most one InterruptCatcher exists at a time; make and destroy it on the
// main thread. Caught() may be called from any thread at any time.
#pragma once

#include <string_view>

namespace run {

class InterruptCatcher {
 public:
  InterruptCatcher();
  // Puts back the dispositions found.
  ~InterruptCatcher();
  InterruptCatcher(const InterruptCatcher&) = delete;
  InterruptCatcher& operator=(const InterruptCatcher&) = delete;

  // The number of the first signal caught (SIGINT, SIGTERM or SIGHUP), or 0.
  static int Caught();
  // Its name, "SIGINT", "SIGTERM" or "SIGHUP"; empty while none was caught.
  static std::string_view CaughtName();
};

}  // namespace run
