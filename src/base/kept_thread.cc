#include "base/kept_thread.h"

#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace base {
namespace kept_thread_internal {

// One kept thread and the job handed to it. The thread holds its Worker (a
// shared_ptr in its closure), so a Worker lives as long as its thread does,
// however the pool and the KeptThread let go of it.
class Worker {
 public:
  // A Worker on a new thread of its own; nullptr when no thread can be made.
  static std::shared_ptr<Worker> Make() {
    auto worker = std::make_shared<Worker>();
    try {
      std::thread([worker] { worker->Loop(); }).detach();
    } catch (const std::system_error&) {
      return nullptr;
    }
    return worker;
  }

  void Start(std::function<void()> job) {
    {
      MutexLock lock(&mu_);
      job_ = std::move(job);
      busy_ = true;
    }
    changed_.SignalAll();
  }

  void Wait() {
    MutexLock lock(&mu_);
    while (busy_) changed_.Wait(&mu_);
  }

  // Ends the thread; only for a Worker with no job.
  void Quit() {
    {
      MutexLock lock(&mu_);
      quit_ = true;
    }
    changed_.SignalAll();
  }

 private:
  void Loop() {
    for (;;) {
      std::function<void()> job;
      {
        MutexLock lock(&mu_);
        while (!busy_ && !quit_) changed_.Wait(&mu_);
        if (quit_) return;
        job = std::move(job_);
        job_ = nullptr;
      }
      job();
      job = nullptr;  // what it holds goes before the caller hears it is done
      {
        MutexLock lock(&mu_);
        busy_ = false;
      }
      changed_.SignalAll();
    }
  }

  Mutex mu_;
  CondVar changed_;  // a job handed over or finished, or quit_ set
  std::function<void()> job_ GUARDED_BY(mu_);
  bool busy_ GUARDED_BY(mu_) = false;  // a job handed over and not finished yet
  bool quit_ GUARDED_BY(mu_) = false;
};

}  // namespace kept_thread_internal

namespace {

using kept_thread_internal::Worker;

class Pool {
 public:
  std::shared_ptr<Worker> Take() {
    {
      MutexLock lock(&mu_);
      if (!idle_.empty()) {
        std::shared_ptr<Worker> worker = std::move(idle_.back());
        idle_.pop_back();
        return worker;
      }
    }
    return Worker::Make();
  }

  void Give(std::shared_ptr<Worker> worker) {
    {
      MutexLock lock(&mu_);
      if (idle_.size() < KeptThread::kMaxIdleThreads) {
        idle_.push_back(std::move(worker));
        return;
      }
    }
    worker->Quit();
  }

  size_t Idle() {
    MutexLock lock(&mu_);
    return idle_.size();
  }

 private:
  Mutex mu_;
  // The last given back is the next taken: its stack and caches are warmest.
  std::vector<std::shared_ptr<Worker>> idle_ GUARDED_BY(mu_);
};

// Made once and never freed: kept threads may outlive main's statics.
Pool& ThePool() {
  static Pool* pool = new Pool;
  return *pool;
}

}  // namespace

KeptThread::~KeptThread() {
  if (!worker_) return;
  worker_->Wait();
  ThePool().Give(std::move(worker_));
}

void KeptThread::Start(std::function<void()> job) {
  if (!worker_) worker_ = ThePool().Take();
  if (!worker_) {
    job();  // no thread to be had: the job runs here
    return;
  }
  worker_->Start(std::move(job));
}

void KeptThread::Wait() {
  if (worker_) worker_->Wait();
}

size_t KeptThread::IdleForTesting() { return ThePool().Idle(); }

}  // namespace base
