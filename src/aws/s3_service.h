// The S3 requests the tool makes (ListObjectsV2, GetObject, PutObject,
// CopyObject), built, signed (SigV4), sent through the Transport with its
// retries, and decoded.
//
// Addressing: virtual-hosted (https://BUCKET.s3.REGION.amazonaws.com/KEY) for
// DNS-compatible bucket names without dots on AWS's own endpoints; path style
// (https://s3.REGION.amazonaws.com/BUCKET/KEY) for names with dots (wildcard
// certificates do not cover them), for other names and for custom endpoints;
// the profile's addressing_style "path" or "virtual" overrides that.
//
// Errors read "<Operation>: <status> <Code>: <Message> (request id <id>)" and
// carry base::ServiceDetails. When S3 says the bucket lives in another region
// the message names that region and suggests --region.
//
// An S3Service is immutable after New and safe to share between threads; it
// shares its credential chain and owns its transport settings.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "aws/config.h"
#include "aws/http.h"
#include "aws/s3_xml.h"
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
  std::string content_type;  // "" when the response had none
};

class S3Service {
 public:
  static base::Result<std::shared_ptr<const S3Service>> New(const AwsConfig& config);

  base::Result<ListObjectsV2Page> ListObjectsV2(const ListObjectsV2Request& request) const;
  base::Result<GetObjectResult> GetObject(std::string_view bucket, std::string_view key) const;
  // Sends Content-MD5, and Content-Type when `content_type` is not empty.
  base::Status PutObject(std::string_view bucket, std::string_view key, std::string_view body,
                         std::string_view content_type) const;
  // Copies inside one bucket; S3 keeps the source's content type and metadata.
  base::Status CopyObject(std::string_view bucket, std::string_view source_key,
                          std::string_view dest_key) const;

  // Where a request for `key` in `bucket` goes ("" for the bucket itself),
  // with `query` already encoded.
  struct Target {
    std::string url;
    std::string host;   // the Host header
    std::string path;   // percent-encoded, as sent
    std::string query;  // as sent, without "?"
  };
  Target TargetFor(std::string_view bucket, std::string_view key, std::string_view query) const;

 private:
  S3Service(const AwsConfig& config, std::string scheme, std::string authority,
            std::string base_path);

  base::Result<HttpResponse> Execute(std::string_view operation, std::string_view method,
                                     const Target& target, std::vector<Header> headers,
                                     std::string_view body) const;

  const std::string scheme_;     // "https"
  const std::string authority_;  // "s3.us-west-1.amazonaws.com", "127.0.0.1:9000"
  const std::string base_path_;  // path of a custom endpoint, without a trailing "/"
  const bool custom_endpoint_;
  const AddressingStyle addressing_style_;
  const std::shared_ptr<const CredentialChain> credentials_;
  const Signer signer_;
  const Transport transport_;
};

// True for names that can be a DNS label sequence: 3 to 63 characters of
// a-z 0-9 . -, starting and ending with a letter or digit, no "..", and not
// an IPv4 address.
bool DnsCompatibleBucket(std::string_view bucket);

}  // namespace aws
