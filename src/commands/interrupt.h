// Catches SIGINT and SIGTERM while a command writes to the bucket, so that
// the run can stop between objects, record what was in flight and save its
// progress instead of dying halfway. The handler only stores the signal's
// number in a lock-free atomic (async-signal-safe) and puts the dispositions
// found before back, so a second SIGINT or SIGTERM ends the process at once.
// Signals the process ignored when the catcher was made stay ignored.
//
// At most one InterruptCatcher exists at a time; make and destroy it on the
// main thread. Caught() may be called from any thread at any time.
#pragma once

#include <string_view>

namespace commands {

class InterruptCatcher {
 public:
  InterruptCatcher();
  // Puts back the dispositions found.
  ~InterruptCatcher();
  InterruptCatcher(const InterruptCatcher&) = delete;
  InterruptCatcher& operator=(const InterruptCatcher&) = delete;

  // The number of the first signal caught (SIGINT or SIGTERM), or 0.
  static int Caught();
  // Its name, "SIGINT" or "SIGTERM"; empty while none was caught.
  static std::string_view CaughtName();
};

}  // namespace commands
