// The program's only road to the bucket: a Client bound to one bucket with
// the few object operations the copy workflows need. Reads hand back what S3
// keeps with an object besides its bytes (ObjectHeaders, its tag count), and
// writes take it, so that a copy can carry all of it over. The folder copy
// engine that drives it lives in copy_folder.h.
//
// A Client never changes after NewClient returns but for CarryAcls, which a
// command body calls once before it shares the Client; every const method
// may be called from many threads at once (the batch workers share one
// Client).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "s3ops/journal.h"
#include "s3ops/object_headers.h"

namespace aws {
class S3Service;
}

namespace s3ops {

// The largest object one PutObject or CopyObject can write: 5 GiB.
inline constexpr int64_t kMaxSinglePut = int64_t{5} << 30;

// Listings are paced: a pause of this length follows each page.
inline constexpr std::chrono::milliseconds kListPagePause{20};

// Who takes the pause after a listing's last page: the listing itself, or a
// caller that overlaps it with work of its own (the folder copy engine reads
// its first object meanwhile).
enum class LastPagePause { kListing, kCaller };

// How a write treats an object already stored under its key. kCreateOnly
// sends If-None-Match: * so that an object that appeared after the caller
// looked is never replaced; such a write fails with kExistsAtDestination in
// its message.
enum class WriteMode { kReplace, kCreateOnly };

inline constexpr std::string_view kExistsAtDestination = "exists at destination";
// In the message of a create-only CopyObject that the server refused to
// take with its condition: it wrote nothing, and CopiesCreateOnly() now
// answers false, so the caller may look at the destination and copy again.
inline constexpr std::string_view kConditionRefused = "the server refused If-None-Match";

// Which writes still carry the create-only condition: a server that refuses
// it for one operation is warned about once and then written to without it
// by that operation for the rest of the run. Shared by all copies of a
// Client; thread-safe.
struct CreateOnlyState;

// Whether the server keeps the tags a write carries (x-amz-tagging), found
// out per kind of write from the run's first such write. Shared by all
// copies of a Client; thread-safe.
struct TagKeepingState;

struct Object {
  std::string Key;
  int64_t Size = 0;
  std::string ETag = {};          // as listed, without quotes
  std::string LastModified = {};  // as listed
};

// What a write stores under its key, which an object found there must hold
// to be taken for the run's own (Client::Proven).
struct Expected {
  // For a body: its size and SHA-256; for a server-side copy: the source's
  // key, size, ETag and version.
  WriteContent Content;
  // Content headers, user metadata and grants written (for a copy: the
  // source's, which the copy takes along).
  const ObjectHeaders* Headers = nullptr;
  // The tags written; null for a copy that takes the source's along.
  const std::vector<Tag>* Tags = nullptr;
  // The write sets its tags once more after the object is stored (a copy
  // in parts does): a proven object's tags are not compared, they are set.
  bool TagsSetAfter = false;
  // Likewise for its grants: a proven object's ACL is written again as the
  // run writes it (a copy in parts).
  bool GrantsSetAfter = false;
};

struct Downloaded {
  std::string Body;
  ObjectInfo Info;
};

class Client {
 public:
  // Loads the standard AWS configuration (environment, shared config and
  // credentials files, `profile` when not empty) with `region` taking
  // precedence when not empty. With `requester_pays` every request says
  // the caller pays for it. Fails with "loading AWS config: ...".
  static base::Result<Client> NewClient(std::string bucket, std::string region, std::string profile,
                                        bool requester_pays = false);

  const std::string& Bucket() const { return bucket_; }
  // Which S3 service the client talks to (aws::EndpointName).
  const std::string& Endpoint() const { return endpoint_; }
  // The profile's s3 multipart_threshold and multipart_chunksize in bytes,
  // 0 when not configured (see s3ops::ConfiguredCopyLimits).
  int64_t MultipartThreshold() const { return multipart_threshold_; }
  int64_t MultipartChunkSize() const { return multipart_chunksize_; }

  base::Result<std::vector<Object>> ListObjects(
      std::string_view prefix, LastPagePause last_pause = LastPagePause::kListing) const;
  base::Result<std::vector<std::string>> ListFolders(std::string_view prefix) const;
  base::Result<bool> FolderExists(std::string_view prefix) const;
  // The object's bytes (at most `max_size` of them) and what S3 keeps with it.
  // `hold_body`, when set, is asked before the body takes more room (the
  // room in all); when it refuses, the download fails with
  // aws::kNoMemoryBudget in its message.
  base::Result<Downloaded> Download(std::string_view key, int64_t max_size = kMaxSinglePut,
                                    const std::function<bool(int64_t)>& hold_body = {}) const;
  // What S3 keeps with the object, without its bytes (HeadObject).
  base::Result<ObjectInfo> Head(std::string_view key) const;
  // The object's tags (GetObjectTagging); a refusal (403) names the
  // permission s3:GetObjectTagging.
  base::Result<std::vector<Tag>> Tags(std::string_view key) const;
  // The grants to write with a copy of the object (GetObjectAcl; see
  // GrantsToWrite). A failed request is the outer error; an answer that
  // holds no ACL this program can read is the inner one.
  base::Result<base::Result<std::vector<Grant>>> ReadAcl(std::string_view key) const;
  // ReadAcl with both errors alike, as for a copy either fails the object.
  base::Result<std::vector<Grant>> Grants(std::string_view key) const;
  // The key of one object under `prefix`, or "" when there is none.
  base::Result<std::string> FirstKey(std::string_view prefix) const;
  // The bucket's ObjectOwnership setting (GetBucketOwnershipControls), ""
  // when the server names none, nullopt when its answer is no ownership
  // controls document; errors as the server gave them.
  base::Result<std::optional<std::string>> ObjectOwnership() const;
  // Asks whether `operation` ("PutObjectTagging" or "PutObjectAcl") is
  // allowed on `key`, which must hold no object: the server answers 404
  // when it is (nothing is written) and 403 when it is not.
  base::Status ProbeWrite(std::string_view operation, std::string_view key) const;

  // Whether object ACLs are read and written with every object. Set once
  // by the command body, before any copy starts; off by default.
  void CarryAcls(bool on) { carry_acls_ = on; }
  bool CarriesAcls() const { return carry_acls_; }
  // The journal every write is noted in before it is sent (journal.h), and
  // that a found object is proven against. Set once by the command body,
  // before any copy starts; none by default.
  void KeepJournal(std::shared_ptr<Journal> journal) { journal_ = std::move(journal); }
  Journal* JournalKept() const { return journal_.get(); }
  // The object stored under `key`, when it is the run's own: the journal
  // holds its finished outcome and the object's ETag, size and
  // LastModified agree with it; or its bytes are those of a write the
  // journal holds the intent of, or of `expected` (read back and hashed,
  // or for a server-side copy equal plain MD5 ETags where neither side is
  // encrypted with KMS), and its content headers, user metadata, tags and
  // grants are those `expected` writes. nullopt for anything else, and when
  // the object cannot be read.
  std::optional<ObjectInfo> Proven(std::string_view key, const Expected& expected) const;
  // Sets the tags of the object under `key` (PutObjectTagging), noted in
  // the journal first: for an object proven the run's own whose tags were
  // to be set after it was stored.
  base::Status SetTags(std::string_view key, const std::vector<Tag>& tags) const;
  // Sets the ACL of the object under `key` to `grants` (none: the owner's
  // alone) when the client carries ACLs, noted in the journal first.
  base::Status SetGrants(std::string_view key, const std::vector<Grant>& grants) const;
  // Aborts the multipart uploads that the journal saw created and never
  // ended under `prefix` ("" for all), and only those; an upload already
  // gone counts as aborted. Returns how many were aborted. A server that
  // knows no multipart uploads (405, 501) is warned about once, not an error.
  base::Result<int64_t> AbortJournaledUploads(std::string_view prefix) const;
  // Writes the object with `headers` and `tags`. `replacements` (the IDs
  // its rewrite replaced, -1 for not known) goes into the journal with its
  // outcome. The run's first upload with tags reads them back; where the
  // server dropped them, every upload with tags sets them with
  // PutObjectTagging afterwards (said once in a warning).
  base::Status Upload(std::string_view key, std::string_view body,
                      const ObjectHeaders& headers = {}, const std::vector<Tag>& tags = {},
                      WriteMode mode = WriteMode::kReplace, int64_t replacements = -1) const;
  // Copies server-side. Content headers, user metadata and tags come along
  // by themselves; from `headers` the copy is told what would not (website
  // redirect, storage class, encryption). `size` (the source's, -1 when not
  // known) tells a retried create-only copy that met its own earlier attempt.
  // A copy that replaces stored headers also replaces the tags with `tags`
  // (the source's, as read), which are then looked after as Upload's are.
  // `source_etag` and `source_version` name the source as it was looked up,
  // for the journal.
  base::Status CopyObject(std::string_view source_key, std::string_view dest_key,
                          const ObjectHeaders& headers = {}, WriteMode mode = WriteMode::kReplace,
                          int64_t size = -1, const std::vector<Tag>& tags = {},
                          std::string_view source_etag = {},
                          std::string_view source_version = {}) const;
  // Whether create-only server-side copies still carry their condition (a
  // server may refuse it); when not, callers look for objects in the way
  // themselves.
  bool CopiesCreateOnly() const;
  // Copies an object of `size` bytes server-side in parts of at least
  // `part_size` bytes (more when 10,000 parts would not do), creating it
  // with `headers` and `tags` (set once more on the finished object, for
  // servers that take none on creating an upload). On any failure before
  // the upload is complete it is aborted, so no part is left stored.
  base::Status CopyObjectInParts(std::string_view source_key, std::string_view dest_key,
                                 int64_t size, int64_t part_size, const ObjectHeaders& headers,
                                 const std::vector<Tag>& tags, WriteMode mode = WriteMode::kReplace,
                                 std::string_view source_etag = {},
                                 std::string_view source_version = {}) const;

 private:
  Client(std::shared_ptr<const aws::S3Service> s3, std::string bucket);

  // Sends one create-only write with `send(conditional)` and settles what
  // its answer means: a refused condition turns it off for `operation` and
  // sends again without it; a conflict is sent again; a 412 is the
  // destination's object, or this write's own earlier attempt when `landed`
  // says the stored object is what was written (an attempt libcurl sent
  // again by itself is not counted, so it is asked at every 412).
  base::Status WriteOnce(std::string_view operation, WriteMode mode,
                         const std::function<base::Status(bool conditional)>& send,
                         const std::function<bool()>& landed) const;
  // Notes an intent in the journal, when one is kept.
  base::Status Note(std::string_view operation, std::string_view key,
                    const WriteContent* content = nullptr, std::string_view upload_id = {},
                    int part = 0) const;
  // Notes the outcome of the object's last request, when a journal is kept.
  base::Status NoteOutcome(std::string_view key, const WriteOutcome& outcome) const;
  // The SHA-256 (hex) of the `size` bytes stored under `key`, read in
  // ranges so that little of it is held at once.
  base::Result<std::string> StoredSha256(std::string_view key, int64_t size) const;
  // After `operation` wrote `key` carrying `tags` (not empty): makes sure the
  // object has them (see TagKeepingState). Fails only when setting them
  // with PutObjectTagging fails.
  base::Status KeepTags(std::string_view operation, std::string_view key,
                        const std::vector<Tag>& tags) const;

  std::shared_ptr<const aws::S3Service> s3_;
  std::string bucket_;
  std::string endpoint_;
  std::shared_ptr<CreateOnlyState> create_only_;
  std::shared_ptr<TagKeepingState> tag_keeping_;
  bool carry_acls_ = false;
  std::shared_ptr<Journal> journal_;
  int64_t multipart_threshold_ = 0;
  int64_t multipart_chunksize_ = 0;
};

// True when the key's extension (after the last "." of its last path segment,
// "/" and "\" both separating) is .html .htm .css .xml .js or .pdf, in any case.
bool IsTextFile(std::string_view key);
// True when that extension is .pdf, in any case.
bool IsPDF(std::string_view key);

}  // namespace s3ops
