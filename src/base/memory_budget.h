// One budget for the object contents a process holds in memory at once:
// bodies downloaded, decoded, rewritten, encoded again and read ahead. Every
// copy that holds a body holds a MemoryHold for it, so 200 workers over large
// objects stay within the budget instead of running out of memory.
//
// Rules. A hold is granted in the order it was asked for (a ticketed FIFO):
// the oldest waiter is served first and nobody passes it, so a large object
// is never starved by a stream of small ones. An object larger than the
// whole budget is granted once nothing else holds any of it, and may then
// take more than the budget: it is the one way past the limit. TryAcquire
// (for reading ahead) takes only room that is free while nobody waits, and
// never waits itself.
//
// Growth. A hold that turns out too small (a body longer than listed, an
// answer without a length, content that decodes larger) grows with Cover,
// which never waits either: it takes free room, or everything when the hold
// is the only one, or fails. A caller whose Cover fails gives back all it
// holds (its partial body included) and asks again, with Acquire, for the
// whole size it now knows it needs. So nobody ever waits while holding
// budget, and holders never wait for one another: every hold belongs to work
// that is running and will give it back, and the oldest waiter is granted as
// soon as enough has been given back (or, for an object beyond the budget,
// all of it). The price of a hold that was too small is doing that object's
// work again, which a generous first estimate keeps rare.
//
// Waiting is interruptible: Acquire asks the caller's stop predicate every
// few milliseconds and gives up its place when it answers true.
//
// Thread-safety: every method may be called from any thread. A MemoryHold is
// used by one thread at a time; it may be moved to another thread.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace base {

class MemoryBudget;

// Bytes held of a budget; given back when the hold is destroyed or released.
class MemoryHold {
 public:
  MemoryHold() = default;  // holds nothing
  MemoryHold(MemoryHold&& other) noexcept;
  MemoryHold& operator=(MemoryHold&& other) noexcept;
  MemoryHold(const MemoryHold&) = delete;
  MemoryHold& operator=(const MemoryHold&) = delete;
  ~MemoryHold() { Release(); }

  int64_t bytes() const { return bytes_; }
  // Whether the hold counts against a budget (a default-made one does not).
  bool counted() const { return budget_ != nullptr; }
  // Makes the hold at least `bytes` large without waiting: true when it
  // already is, when the difference is free now, or when no other hold has
  // anything. Otherwise false, and the hold stays as it was. A hold of no
  // budget counts nothing and always answers true.
  bool Cover(int64_t bytes);
  // Gives back everything held.
  void Release();

 private:
  friend class MemoryBudget;
  MemoryHold(MemoryBudget* budget, int64_t bytes) : budget_(budget), bytes_(bytes) {}

  MemoryBudget* budget_ = nullptr;
  int64_t bytes_ = 0;
};

class MemoryBudget {
 public:
  static constexpr int64_t kUnlimited = std::numeric_limits<int64_t>::max();

  explicit MemoryBudget(int64_t limit = kUnlimited);
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Sets the limit (above 0) for holds asked for from now on.
  void SetLimit(int64_t limit);
  int64_t limit() const;
  // Bytes held now, and the most held at any time so far.
  int64_t held() const;
  int64_t peak() const;
  // Waiters now.
  int64_t waiting() const;

  // Waits its turn, then holds `bytes` (at least 0). nullopt when `stop`
  // answered true while waiting (it is not asked when no wait is needed);
  // `stop` is asked with the budget's lock held, so it must be quick and
  // must not use the budget. The caller must hold nothing of this budget
  // (see Growth above).
  std::optional<MemoryHold> Acquire(int64_t bytes, const std::function<bool()>& stop = {});
  // Holds `bytes` when they are free now and nobody waits; never waits.
  std::optional<MemoryHold> TryAcquire(int64_t bytes);

 private:
  friend class MemoryHold;
  bool Grow(int64_t held_by_caller, int64_t more);
  void Give(int64_t bytes);
  // Whether `bytes` more may be held now besides `own` bytes the asker holds.
  bool Fits(int64_t own, int64_t bytes) const REQUIRES(mu_);
  void Take(int64_t bytes) REQUIRES(mu_);
  // Moves the turn past tickets whose waiters gave up.
  void SkipAbandoned() REQUIRES(mu_);

  mutable Mutex mu_;
  CondVar changed_;
  int64_t limit_ GUARDED_BY(mu_);
  int64_t held_ GUARDED_BY(mu_) = 0;
  int64_t peak_ GUARDED_BY(mu_) = 0;
  uint64_t next_ticket_ GUARDED_BY(mu_) = 0;  // the next waiter's ticket
  uint64_t serving_ GUARDED_BY(mu_) = 0;      // the ticket whose turn it is
  std::set<uint64_t> abandoned_ GUARDED_BY(mu_);
};

// The budget every copy in this process counts against; unlimited until the
// command sets its limit.
MemoryBudget& ProcessMemoryBudget();

// The default limit: half of the smaller of physical memory and the limit of
// the process's control group (v2 memory.max, or v1 memory.limit_in_bytes).
// The other half is for what the budget does not count (connections, parsed
// PDF structures, the allocator's slack) and for the rest of the machine.
int64_t DefaultMemoryLimit();

// The tightest memory limit of the control group that `proc_self_cgroup`
// (the text of /proc/self/cgroup) names, read from the hierarchy mounted at
// `cgroup_root` (/sys/fs/cgroup) from the group up to the root; nullopt when
// none is set ("max", or no such files).
std::optional<int64_t> CgroupMemoryLimit(std::string_view proc_self_cgroup,
                                         const std::string& cgroup_root);

}  // namespace base
