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

struct Object {
  std::string Key;
  int64_t Size = 0;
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
  // Writes the object with `headers` and `tags`.
  base::Status Upload(std::string_view key, std::string_view body,
                      const ObjectHeaders& headers = {}, const std::vector<Tag>& tags = {},
                      WriteMode mode = WriteMode::kReplace) const;
  // Copies server-side. Content headers, user metadata and tags come along
  // by themselves; from `headers` the copy is told what would not (website
  // redirect, storage class, encryption). `size` (the source's, -1 when not
  // known) tells a retried create-only copy that met its own earlier attempt.
  // `tags` are set again after a copy that replaced stored headers.
  base::Status CopyObject(std::string_view source_key, std::string_view dest_key,
                          const ObjectHeaders& headers = {}, WriteMode mode = WriteMode::kReplace,
                          int64_t size = -1, const std::vector<Tag>& tags = {}) const;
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
                                 const std::vector<Tag>& tags,
                                 WriteMode mode = WriteMode::kReplace) const;
  // Aborts every multipart upload in progress under `prefix` (the parts
  // stored so far go with it) and returns how many there were. For a folder
  // whose earlier copy died in the middle of a copy in parts.
  base::Result<int64_t> AbortUploadsUnder(std::string_view prefix) const;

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
  // Whether the object stored under `key` has `size` bytes, the content
  // headers of `headers` and, where its ETag is one, the MD5 `md5_hex`.
  bool Holds(std::string_view key, int64_t size, const ObjectHeaders* headers,
             std::string_view md5_hex) const;

  std::shared_ptr<const aws::S3Service> s3_;
  std::string bucket_;
  std::string endpoint_;
  std::shared_ptr<CreateOnlyState> create_only_;
  bool carry_acls_ = false;
  int64_t multipart_threshold_ = 0;
  int64_t multipart_chunksize_ = 0;
};

// True when the key's extension (after the last "." of its last path segment,
// "/" and "\" both separating) is .html .htm .css .xml .js or .pdf, in any case.
bool IsTextFile(std::string_view key);
// True when that extension is .pdf, in any case.
bool IsPDF(std::string_view key);

}  // namespace s3ops
