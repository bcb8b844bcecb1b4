// Reading what the folder copy engine needs of an object before it writes
// it, in the caller's thread or one object ahead on a thread of its own: a
// text or PDF object's bytes, headers and tags; the headers of one copied
// server-side (HeadObject); and, where the bucket's ACLs are carried over,
// its grants. While the engine writes one object and pauses after it, a
// ReadAhead already reads the next one, so that a run's wall time is its
// writes and pauses alone.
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
#include "s3ops/client.h"

namespace s3ops {

// An object as read: what S3 keeps with it (its ACL's grants included where
// the client carries them), and for a text or PDF object its stored bytes
// and tags.
struct SourceObject {
  Downloaded Object;
  std::vector<Tag> Tags;
};

// Reads the object `key` (at most `max_size` bytes) and, when it has any,
// its tags.
base::Result<SourceObject> ReadSource(const Client& client, std::string_view key, int64_t max_size);

// Looks the object `key` up without its bytes (HeadObject), for a copy made
// by the server, which takes the body and tags along by itself.
base::Result<SourceObject> LookUpSource(const Client& client, std::string_view key);

// One ReadSource at a time in the background.
class ReadAhead {
 public:
  ReadAhead(const Client& client, int64_t max_size) : client_(client), max_size_(max_size) {}
  // Waits for a read still going, then ends the thread.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Starts reading `key`, with its bytes (ReadSource) or without them
  // (LookUpSource); the previous read must have been taken.
  void Start(std::string key, bool with_body = true);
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
  bool with_body_ = true;
  bool stop_ = false;
  std::optional<base::Result<SourceObject>> result_;
  std::binary_semaphore job_{0};
  std::binary_semaphore done_{0};
  std::thread thread_;
};

}  // namespace s3ops
