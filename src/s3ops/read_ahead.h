// Reading what the folder copy engine needs of an object before it writes
// it, in the caller's thread or one object ahead on a thread of its own: a
// text or PDF object's bytes, headers and tags; the headers of one copied
// server-side (HeadObject); and, where the bucket's ACLs are carried over,
// its grants. While the engine writes one object and pauses after it, a
// ReadAhead already reads the next one, so that a run's wall time is its
// writes and pauses alone.
//
// Every body read is counted against a memory budget (base/memory_budget.h)
// by the MemoryHold it is read into. A read ahead starts only when its hold
// can be had at once, and its body never grows past that hold: reading
// ahead never waits for memory.
//
// A ReadAhead belongs to one engine run and is used from that run's thread
// only; its own thread lives from the first read to the ReadAhead's end and
// takes its connections from the transport's pool like every other thread.
// Where the client carries ACLs, each read sends its GetObjectAcl at once
// beside the object's own read, from a thread of its own (one more
// connection at a time).
#pragma once

#include <cstdint>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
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

// Reads the object `key` (at most `max_size` bytes) and, when it has any,
// its tags, into `hold`. A body that needs more room than `hold` has grows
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
  // Waits for a read still going, then ends the thread.
  ~ReadAhead();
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
  void Loop();

  const Client& client_;
  const int64_t max_size_;
  base::MemoryBudget* const budget_;
  std::optional<std::string> pending_;  // the run's thread only
  // Handed from the run's thread to the reader by `job_`, and back by `done_`:
  // each side touches them only between its acquire and its release.
  std::string key_;
  bool with_body_ = true;
  base::MemoryHold hold_;
  bool stop_ = false;
  std::optional<base::Result<SourceObject>> result_;
  std::binary_semaphore job_{0};
  std::binary_semaphore done_{0};
  std::thread thread_;
};

}  // namespace s3ops
