// The S3 requests the tool makes (ListObjectsV2, GetObject, HeadObject,
// GetObjectTagging, PutObject, PutObjectTagging, CopyObject and multipart
// copies), built, signed (SigV4), sent through the Transport with its
// retries, and decoded.
// Which headers an object carries is the caller's business: answers hand
// back every header, and writes send the extra headers given.
//
// A 2xx answer is a success, whatever its body holds, except for CopyObject,
// UploadPartCopy and CompleteMultipartUpload: S3 may answer those with 200
// and then an <Error> document, or a connection may end before the result
// document, so they succeed only with their result document
// (CopyObjectResult, CopyPartResult, CompleteMultipartUploadResult). A 200
// without it is retried like a 500.
//
// Throttling answers (503, 429, SlowDown, Throttling, RequestLimitExceeded
// and the like) are marked so for the transport's retries.
//
// Addressing: virtual-hosted (https://BUCKET.s3.REGION.amazonaws.com/KEY) for
// DNS-compatible bucket names without dots on AWS's own endpoints; path style
// (https://s3.REGION.amazonaws.com/BUCKET/KEY) for names with dots (wildcard
// certificates do not cover them), for other names and for custom endpoints;
// the profile's addressing_style "path" or "virtual" overrides that. AWS's
// own endpoints are s3.REGION.amazonaws.com, or with the FIPS and dual-stack
// settings s3-fips.REGION..., s3.dualstack.REGION... or
// s3-fips.dualstack.REGION...; a configured endpoint URL replaces them all.
//
// Errors read "<Operation>: <status> <Code>: <Message> (request id <id>)" and
// carry base::ServiceDetails. When S3 says the bucket lives in another region
// the message names that region and suggests --region.
//
// A skewed clock: when S3 answers 403 RequestTimeTooSkewed (or
// SignatureDoesNotMatch / InvalidSignatureException while its Date is more
// than 5 minutes from ours), the signing clock takes the server's offset and
// the request is retried. The offset lives in the configuration's
// SigningClock, shared with STS, and holds for the rest of the run.
//
// An S3Service is safe to share between threads: it is immutable after New
// (the signing clock it shares is atomic). It shares its credential chain
// and owns its transport settings.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aws/config.h"
#include "aws/http.h"
#include "aws/s3_xml.h"
#include "aws/signing_clock.h"
#include "aws/sigv4.h"
#include "base/error.h"

namespace aws {

struct ListObjectsV2Request {
  std::string_view bucket = {};
  std::string_view prefix = {};              // not sent when empty
  std::string_view delimiter = {};           // not sent when empty
  std::string_view continuation_token = {};  // not sent when empty
  int max_keys = 0;                          // not sent when 0
};

struct GetObjectResult {
  std::string body;
  std::vector<Header> headers;  // every header of the answer, names in lower case
};

class S3Service {
 public:
  static base::Result<std::shared_ptr<const S3Service>> New(const AwsConfig& config);

  base::Result<ListObjectsV2Page> ListObjectsV2(const ListObjectsV2Request& request) const;
  // Fails without retry when the body would pass `max_body` bytes, or when
  // `hold_body` refuses the room it grows to.
  base::Result<GetObjectResult> GetObject(std::string_view bucket, std::string_view key,
                                          int64_t max_body = kDefaultMaxResponseBody,
                                          const BodyHold& hold_body = {}) const;
  // Every header of the answer, names in lower case.
  base::Result<std::vector<Header>> HeadObject(std::string_view bucket, std::string_view key) const;
  base::Result<std::vector<Tag>> GetObjectTagging(std::string_view bucket,
                                                  std::string_view key) const;
  // Replaces the object's tags.
  base::Status PutObjectTagging(std::string_view bucket, std::string_view key,
                                const std::vector<Tag>& tags) const;
  // The bucket's ObjectOwnership setting (see DecodeObjectOwnership). A
  // bucket without ownership controls fails with 404
  // OwnershipControlsNotFoundError.
  base::Result<std::optional<std::string>> GetBucketOwnershipControls(
      std::string_view bucket) const;
  // The object's ACL. A failed request is the outer error; a 2xx answer
  // that holds no ACL this program can read is the inner one, so that a
  // caller can tell a server without object ACLs from a failed request.
  base::Result<base::Result<AccessControlPolicy>> GetObjectAcl(std::string_view bucket,
                                                               std::string_view key) const;
  // Sets the object's ACL from `headers` (x-amz-acl or x-amz-grant-*).
  base::Status PutObjectAcl(std::string_view bucket, std::string_view key,
                            std::vector<Header> headers) const;
  // Sends Content-MD5 and `headers` (lower-case names: "content-type",
  // "x-amz-meta-...", "x-amz-tagging", ...).
  base::Status PutObject(std::string_view bucket, std::string_view key, std::string_view body,
                         std::vector<Header> headers) const;
  // Copies inside one bucket with `headers` added to the request. Without a
  // metadata directive S3 keeps the source's content headers, user metadata
  // and tags.
  base::Status CopyObject(std::string_view bucket, std::string_view source_key,
                          std::string_view dest_key, std::vector<Header> headers = {}) const;

  // Multipart copy: an upload with the object's headers, parts copied from
  // byte ranges of the source (inclusive), completed with the parts' ETags in
  // order, or aborted so that no part is left stored.
  base::Result<std::string> CreateMultipartUpload(std::string_view bucket, std::string_view key,
                                                  std::vector<Header> headers) const;
  // Returns the part's ETag.
  base::Result<std::string> UploadPartCopy(std::string_view bucket, std::string_view source_key,
                                           std::string_view dest_key, std::string_view upload_id,
                                           int part_number, int64_t first_byte,
                                           int64_t last_byte) const;
  // `headers` are added to the request (If-None-Match, for one).
  base::Status CompleteMultipartUpload(std::string_view bucket, std::string_view key,
                                       std::string_view upload_id,
                                       const std::vector<std::string>& etags,
                                       std::vector<Header> headers = {}) const;
  // One page of the uploads in progress under `prefix`, from the markers of
  // the page before (empty for the first).
  base::Result<ListMultipartUploadsPage> ListMultipartUploads(
      std::string_view bucket, std::string_view prefix, std::string_view key_marker,
      std::string_view upload_id_marker) const;
  base::Status AbortMultipartUpload(std::string_view bucket, std::string_view key,
                                    std::string_view upload_id) const;

  // Where a request for `key` in `bucket` goes ("" for the bucket itself),
  // with `query` already encoded.
  struct Target {
    std::string url;
    std::string host;   // the Host header
    std::string path;   // percent-encoded, as sent
    std::string query;  // as sent, without "?"
  };
  Target TargetFor(std::string_view bucket, std::string_view key, std::string_view query) const;
  // Whether requests for `bucket` name it in the host (virtual-hosted
  // style). With addressing_style = virtual a name holding dots still goes
  // path style over https, as it cannot match the server's wildcard
  // certificate (*.s3.REGION.amazonaws.com covers one label).
  bool VirtualHosted(std::string_view bucket) const;
  // addressing_style = virtual asked for virtual-hosted requests that
  // VirtualHosted turns down for `bucket`.
  bool VirtualStyleRefused(std::string_view bucket) const;

 private:
  S3Service(const AwsConfig& config, std::string scheme, std::string authority,
            std::string base_path);

  // `result_root`: the root element a 2xx answer must have to count as a
  // success ("" when any 2xx answer does).
  base::Result<HttpResponse> Execute(std::string_view operation, std::string_view method,
                                     const Target& target, std::vector<Header> headers,
                                     std::string_view body, std::string_view result_root = {},
                                     int64_t max_body = kDefaultMaxResponseBody,
                                     const BodyHold& hold_body = {}) const;

  // When a 403 says the request's time was off, takes the server's clock
  // offset and says to retry; nullopt for any other answer.
  std::optional<Transport::Retry> CorrectClock(const HttpResponse& response,
                                               int64_t signed_offset_ms) const;

  const std::string scheme_;     // "https"
  const std::string authority_;  // "s3.us-west-1.amazonaws.com", "127.0.0.1:9000"
  const std::string base_path_;  // path of a custom endpoint, without a trailing "/"
  const bool custom_endpoint_;
  const AddressingStyle addressing_style_;
  const std::shared_ptr<const CredentialChain> credentials_;
  const Signer signer_;
  const Transport transport_;
  const std::shared_ptr<const SigningClock> clock_;
  const bool requester_pays_;
};

// True for names that can be a DNS label sequence: 3 to 63 characters of
// a-z 0-9 . -, starting and ending with a letter or digit, no "..", and not
// an IPv4 address.
bool DnsCompatibleBucket(std::string_view bucket);

}  // namespace aws
