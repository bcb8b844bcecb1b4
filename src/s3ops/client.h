// The program's only road to the bucket: a Client bound to one bucket with
// the few object operations the copy workflows need, and the folder copy
// engine (CopyFolder).
//
// A Client never changes after NewClient returns; every method may be called
// from many threads at once (the batch workers share one Client).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"

namespace aws {
class S3Service;
}

namespace s3ops {

struct Object {
  std::string Key;
  int64_t Size = 0;
  base::WallTime LastModified{};
  std::string ContentType;  // listings carry none: always empty here
};

struct Downloaded {
  std::string Body;
  std::string ContentType;  // empty when the response carried none
};

// Rewrites one text or PDF object: given its full source key and content,
// returns the new content and the number of replacements, or an error (then
// nothing is written for the object).
struct Processed {
  std::string Content;
  int64_t Replacements = 0;
};
using ContentProcessor =
    std::function<base::Result<Processed>(std::string_view key, std::string_view content)>;

struct CopyStats {
  int64_t Copied = 0;    // objects written (uploads and server-side copies)
  int64_t Replaced = 0;  // uploads whose processor replaced at least one ID
  int64_t Errors = 0;    // objects that failed at any step
};

class Client {
 public:
  // Loads the standard AWS configuration (environment, shared config and
  // credentials files, `profile` when not empty) with `region` taking
  // precedence when not empty. Fails with "loading AWS config: ...".
  static base::Result<Client> NewClient(std::string bucket, std::string region,
                                        std::string profile);

  const std::string& Bucket() const { return bucket_; }

  base::Result<std::vector<Object>> ListObjects(std::string_view prefix) const;
  base::Result<std::vector<std::string>> ListFolders(std::string_view prefix) const;
  base::Result<bool> FolderExists(std::string_view prefix) const;
  base::Result<Downloaded> Download(std::string_view key) const;
  base::Status Upload(std::string_view key, std::string_view body,
                      std::string_view content_type) const;
  base::Status CopyObject(std::string_view source_key, std::string_view dest_key) const;

  // Copies every object under `source_prefix` to the same relative name under
  // `dest_prefix`: text and PDF objects through `process`, the rest
  // server-side. One object's failure is logged and counted, never fatal.
  base::Result<CopyStats> CopyFolder(std::string_view source_prefix, std::string_view dest_prefix,
                                     const ContentProcessor& process) const;

 private:
  Client(std::shared_ptr<const aws::S3Service> s3, std::string bucket)
      : s3_(std::move(s3)), bucket_(std::move(bucket)) {}

  std::shared_ptr<const aws::S3Service> s3_;
  std::string bucket_;
};

// True when the key's extension (after the last "." of its last path segment,
// "/" and "\" both separating) is .html .htm .css .xml .js or .pdf, in any case.
bool IsTextFile(std::string_view key);
// True when that extension is .pdf, in any case.
bool IsPDF(std::string_view key);

}  // namespace s3ops
