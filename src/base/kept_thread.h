// Background threads kept for reuse. Making a thread and ending it again
// costs more than the short jobs many callers give one (a clone, fresh stack
// pages, a malloc cache flushed at its end), so threads are kept in one
// process-wide pool of idle threads: a KeptThread checks one out when it
// first starts a job, runs its jobs on it one at a time, and gives it back
// when it ends, for the next KeptThread to reuse. A thread given back while
// kMaxIdleThreads already wait ends instead.
//
// Where no thread can be made (std::system_error from the system), a
// KeptThread runs each job in the caller's thread as it is started, so that
// callers need no path of their own for it: Start then returns with the job
// done, and Wait returns at once.
//
// The pool is made on first use and never freed: its threads may outlive
// main's statics. Idle threads wait without a timeout until the process ends.
//
// Thread-safety: the pool may be used from any number of threads at once. One
// KeptThread belongs to one caller, who starts its jobs and waits for them
// from one thread at a time; a job runs on the kept thread and must not
// throw (an escaping exception ends the process, as on any thread).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace base {

namespace kept_thread_internal {
class Worker;
}

class KeptThread {
 public:
  // Idle threads kept at most: a worker pool's largest size (200) times the
  // threads each of its workers may hold at once, with room to spare.
  static constexpr size_t kMaxIdleThreads = 1024;

  // Holds no thread until the first Start.
  KeptThread() = default;
  // Waits for a job still going, then gives the thread back.
  ~KeptThread();
  KeptThread(const KeptThread&) = delete;
  KeptThread& operator=(const KeptThread&) = delete;

  // Runs `job` on the kept thread (checked out by the first call that can
  // have one) and returns at once; or, when no thread can be had, runs it
  // here and returns once it is done. The job started before must have been
  // waited for.
  void Start(std::function<void()> job);
  // Waits until the started job has finished; returns at once when none is
  // going. What the job wrote is visible to the caller afterwards.
  void Wait();

  // Idle threads in the pool now (for tests).
  static size_t IdleForTesting();

 private:
  std::shared_ptr<kept_thread_internal::Worker> worker_;  // none yet, or none to be had
};

}  // namespace base
