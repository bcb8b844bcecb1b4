// The program's only road to the bucket: a Client bound to one bucket with
// the few object operations the copy workflows need. The folder copy engine
// that drives it lives in copy_folder.h.
//
// A Client never changes after NewClient returns; every method may be called
// from many threads at once (the batch workers share one Client).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace aws {
class S3Service;
}

namespace s3ops {

struct Object {
  std::string Key;
  int64_t Size = 0;
};

struct Downloaded {
  std::string Body;
  std::string ContentType;  // empty when the response carried none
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
