// Reading text and PDF objects for the folder copy engine, in the caller's
// thread or one object ahead on a thread of its own. While the engine writes
// one object and pauses after it, a ReadAhead already fetches the next one
// to rewrite, so that a run's wall time is its writes and pauses alone.
//
// A ReadAhead belongs to one engine run and is used from that run's thread
// only; its own thread lives from the first read to the ReadAhead's end and
// takes its connections from the transport's pool like every other thread.
#pragma once

#include <cstdint>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "s3ops/client.h"

namespace s3ops {

// A text or PDF object as read: its stored bytes, what S3 keeps with it and
// its tags.
struct SourceObject {
  Downloaded Object;
  std::vector<Tag> Tags;
};

// Reads the object `key` (at most `max_size` bytes) and, when it has any,
// its tags.
base::Result<SourceObject> ReadSource(const Client& client, std::string_view key, int64_t max_size);

// One ReadSource at a time in the background.
class ReadAhead {
 public:
  ReadAhead(const Client& client, int64_t max_size) : client_(client), max_size_(max_size) {}
  // Waits for a read still going, then ends the thread.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Starts reading `key`; the previous read must have been taken.
  void Start(std::string key);
  // The key of the read started and not taken yet, or nullopt.
  const std::optional<std::string>& Pending() const { return pending_; }
  // Waits for the started read and hands over its result.
  base::Result<SourceObject> Take();

 private:
  void Loop();

  const Client& client_;
  const int64_t max_size_;
  std::optional<std::string> pending_;  // the run's thread only
  // Handed from the run's thread to the reader by `job_`, and back by `done_`:
  // each side touches them only between its acquire and its release.
  std::string key_;
  bool stop_ = false;
  std::optional<base::Result<SourceObject>> result_;
  std::binary_semaphore job_{0};
  std::binary_semaphore done_{0};
  std::thread thread_;
};

}  // namespace s3ops
