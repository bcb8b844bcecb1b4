// Reading what the folder copy engine needs of an object before it writes
// it, in the caller's thread or one object ahead on a background thread: a
// text or PDF object's bytes, headers and tags; the headers of one copied
// server-side (HeadObject); and, where the bucket's ACLs are carried over,
// its grants. A text or PDF object's tags are read beside its bytes
// (GetObjectTagging), whatever its answer's tag count says: S3 leaves the
// count out for tags the caller may not read. While the engine writes one
// object and pauses after it, a ReadAhead already reads the next one, so
// that a run's wall time is its writes and pauses alone.
//
// Every body read is counted against a memory budget (base/memory_budget.h)
// by the MemoryHold it is read into. A read ahead starts only when its hold
// can be had at once, and its body never grows past that hold: reading
// ahead never waits for memory.
//
// A ReadAhead belongs to one engine run and is used from that run's thread
// only. Its background thread is a kept thread (base/kept_thread.h), checked
// out at its first read and given back at its end, so that one engine run
// after another reuses threads rather than making them; it takes its
// connections from the transport's pool like every other thread. Where the
// client carries ACLs, each read sends its GetObjectAcl at once beside the
// object's own read, from a kept thread of its own (one more connection at a
// time); a text or PDF object's GetObjectTagging goes alike on a kept thread
// of its own. Where no thread can be had, reads run in the caller's thread as
// they are started.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/kept_thread.h"
#include "base/memory_budget.h"
#include "s3ops/client.h"

namespace s3ops {

// An object as read: what S3 keeps with it (its ACL's grants included where
// the client carries them), for a text or PDF object its stored bytes and
// tags, and the budget held for them.
struct SourceObject {
  Downloaded Object;
  std::vector<Tag> Tags;
  base::MemoryHold Hold = {};
};

// Reads the object `key` (at most `max_size` bytes) into `hold`, and its
// tags. A body that needs more room than `hold` has grows
// it when `may_grow` (MemoryHold::Cover) and is refused otherwise; a refused
// body fails the read with aws::kNoMemoryBudget in its message (OverBudget),
// and the hold goes back with the failed read. A hold that counts against
// no budget (default-made) never refuses.
base::Result<SourceObject> ReadSource(const Client& client, std::string_view key, int64_t max_size,
                                      base::MemoryHold hold = {}, bool may_grow = true);

// Whether a read failed because its hold could not cover the body.
bool OverBudget(const base::Error& error);

// Looks the object `key` up without its bytes (HeadObject), for a copy made
// by the server, which takes the body and tags along by itself.
base::Result<SourceObject> LookUpSource(const Client& client, std::string_view key);

// One ReadSource or LookUpSource at a time in the background.
class ReadAhead {
 public:
  // Holds from `budget` (none: nothing counted).
  ReadAhead(const Client& client, int64_t max_size, base::MemoryBudget* budget = nullptr)
      : client_(client), max_size_(max_size), budget_(budget) {}
  // Waits for a read still going (thread_'s end), then gives the thread back.
  ~ReadAhead() = default;
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Starts reading `key` with its bytes (ReadSource) into a hold of `bytes`,
  // when the budget has them free now; returns whether it started.
  bool Start(std::string key, int64_t bytes);
  // Starts looking `key` up without its bytes (LookUpSource); it holds no
  // budget. For both, the previous read must have been taken.
  void StartLookUp(std::string key);
  // The key of the read started and not taken yet, or nullopt.
  const std::optional<std::string>& Pending() const { return pending_; }
  // Waits for the started read and hands over its result.
  base::Result<SourceObject> Take();

 private:
  void Begin(std::string key);

  const Client& client_;
  const int64_t max_size_;
  base::MemoryBudget* const budget_;
  std::optional<std::string> pending_;  // the run's thread only
  // Set by the run's thread before it starts a read on thread_, and the
  // result set by the read: each side touches them only while the other
  // keeps off (before Start and after Wait, or within the job).
  std::string key_;
  bool with_body_ = true;
  base::MemoryHold hold_;
  std::optional<base::Result<SourceObject>> result_;
  // Last, so that it ends first: its end waits for a read still going.
  base::KeptThread thread_;
};

}  // namespace s3ops
