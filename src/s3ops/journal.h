// The journal of a run's writes: one JSON line per event, appended with
// write(2) before each request that writes (its intent) and after an
// object's last request (its outcome), so that a process killed at any point
// leaves on disk what it may have stored. A run that resumes the one that
// wrote it reads it back to tell the objects at its destination that are its
// own (proven by their outcome, or by content equal to an intent's) from any
// other writer's, and to abort the multipart uploads it left behind.
//
// Lines (every field a JSON string or number):
//   {"intent":"PutObject","key":K,"size":N,"sha256":H}
//   {"intent":"CopyObject","key":K,"source":S,"source_etag":E,"size":N,"source_version":V}
//   {"intent":"CreateMultipartUpload", ...the fields of a CopyObject intent}
//   {"intent":"UploadPart"|"CompleteMultipartUpload"|"PutObjectTagging"|"PutObjectAcl",
//    "key":K[,"upload_id":U][,"part":P]}
//   {"upload":U,"key":K}          the upload exists
//   {"upload_ended":U,"key":K}    completed or aborted (gone)
//   {"outcome":K,"etag":E,"size":N,"last_modified":L,"date":D}
// Lines that do not parse (the torn last line of a killed process) are
// skipped.
//
// Appends reach the kernel at once and survive a killed process; Sync()
// makes them survive a power loss. Thread-safety: every method may be
// called from any number of threads at once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"

namespace s3ops {

// What a write puts under its key, as far as its bytes go: a body of `Size`
// bytes with SHA-256 `Sha256`, or a server-side copy of `SourceKey` as it
// stood with `SourceEtag` (and `SourceVersion` on a versioned bucket).
struct WriteContent {
  int64_t Size = 0;
  std::string Sha256 = {};
  std::string SourceKey = {};
  std::string SourceEtag = {};
  std::string SourceVersion = {};
};

// What an object's answer said once its last request was done.
struct WriteOutcome {
  std::string ETag;  // without quotes
  int64_t Size = 0;
  std::string LastModified;  // as the answer gave it; "" when it gave none
  std::string Date;          // the answer's Date header
  // IDs replaced in a rewritten object; -1 when not known or when some of
  // its links could not be read.
  int64_t Replacements = -1;
};

// Whether an object listed or looked up with `etag`, `size` and
// `last_modified` is the one whose finished write `outcome` records: same
// ETag and size, and last modified at the time that write's answer named
// (to the second) or, where it named none, no later than its answer.
bool SameAsOutcome(const WriteOutcome& outcome, std::string_view etag, int64_t size,
                   std::string_view last_modified);

// What the journal holds of one key.
struct JournalEntry {
  std::vector<WriteContent> Intents;    // in the order written
  std::optional<WriteOutcome> Outcome;  // the latest
};

// A multipart upload the journal saw created and never ended.
struct OpenUpload {
  std::string Key;
  std::string UploadId;
};

class Journal {
 public:
  // Opens the journal at `path` for appending (creating it, mode 0644) and
  // reads the lines already there. Fails with "opening journal %q: ...".
  static base::Result<std::unique_ptr<Journal>> Open(const std::string& path);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  const std::string& Path() const { return path_; }

  // Before a request that writes `key`. Fails with "writing journal %q: ...";
  // the request must then not be sent.
  base::Status Intent(std::string_view operation, std::string_view key,
                      const WriteContent* content = nullptr, std::string_view upload_id = {},
                      int part = 0) EXCLUDES(mu_);
  base::Status UploadCreated(std::string_view key, std::string_view upload_id) EXCLUDES(mu_);
  base::Status UploadEnded(std::string_view key, std::string_view upload_id) EXCLUDES(mu_);
  base::Status Outcome(std::string_view key, const WriteOutcome& outcome) EXCLUDES(mu_);
  // Flushes every line appended so far to the disk.
  base::Status Sync() EXCLUDES(mu_);

  // What every line so far (earlier runs' and this one's) says of `key`.
  std::optional<JournalEntry> Find(std::string_view key) const EXCLUDES(mu_);
  // The uploads created and never ended under keys starting with `prefix`.
  std::vector<OpenUpload> OpenUploads(std::string_view prefix = {}) const EXCLUDES(mu_);
  // Whether any intent lies under a key starting with `prefix`.
  bool AnyUnder(std::string_view prefix) const EXCLUDES(mu_);

 private:
  Journal(std::string path, int fd);
  // Appends one line and takes it in.
  base::Status Append(const std::string& line) EXCLUDES(mu_);
  // Takes in one line already on disk; false when it does not parse.
  bool TakeIn(std::string_view line) REQUIRES(mu_);

  const std::string path_;
  const int fd_;
  mutable base::Mutex mu_;
  std::map<std::string, JournalEntry, std::less<>> keys_ GUARDED_BY(mu_);
  // Upload id -> key, for the uploads created and not ended.
  std::map<std::string, std::string, std::less<>> uploads_ GUARDED_BY(mu_);
};

// Lower-case hex of the SHA-256 of `data`, the form of an intent's Sha256.
std::string ContentSha256(std::string_view data);

}  // namespace s3ops
