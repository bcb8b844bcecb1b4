// AWS Signature Version 4 for S3 requests signed in the Authorization header,
// with the payload's SHA-256 in x-amz-content-sha256 (bodies are in memory).
//
// The S3 flavour: the canonical URI is the path exactly as sent (already
// percent-encoded once, never normalised), and the canonical query is the
// query's pairs decoded, re-encoded with RFC 3986 rules and sorted.
//
// A Signer is bound to one region and service and caches the derived signing
// key per date and secret; it is thread-safe. The other functions are pure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "aws/credentials.h"
#include "aws/timestamp.h"
#include "base/mutex.h"

namespace aws {

struct Header {
  std::string name;
  std::string value;
};

// Percent-encodes every byte outside A-Z a-z 0-9 - _ . ~ as %XX (upper-case
// hex); "/" stays as it is unless `encode_slash`.
std::string UriEncode(std::string_view text, bool encode_slash);

struct RequestToSign {
  std::string_view method;          // "GET", "PUT"
  std::string_view path;            // as sent: "/bucket/my%20key"
  std::string_view query;           // as sent, without "?": "list-type=2&prefix=a%2F"
  std::string_view payload_sha256;  // lower-case hex
};

// The canonical request over `headers` (every header that is signed); sets
// `signed_headers` to their sorted lower-case names joined by ";".
std::string CanonicalRequest(const RequestToSign& request, const std::vector<Header>& headers,
                             std::string* signed_headers);

// "AWS4-HMAC-SHA256\n<amz date>\n<scope>\n<hex sha256 of canonical request>".
std::string StringToSign(std::string_view amz_date, std::string_view scope,
                         std::string_view canonical_request);

class Signer {
 public:
  Signer(std::string region, std::string service);

  // Adds x-amz-date, x-amz-content-sha256, x-amz-security-token (when the
  // credentials carry a session token) and Authorization to `headers`, which
  // must already hold host and every other header to be signed.
  void Sign(const RequestToSign& request, std::vector<Header>& headers,
            const Credentials& credentials, base::WallTime now) const;

  const std::string& region() const { return region_; }

 private:
  std::string SigningKey(const std::string& secret, std::string_view date) const EXCLUDES(mu_);

  const std::string region_;
  const std::string service_;
  mutable base::Mutex mu_;
  mutable std::string cached_date_ GUARDED_BY(mu_);
  mutable std::string cached_secret_ GUARDED_BY(mu_);
  mutable std::string cached_key_ GUARDED_BY(mu_);
};

}  // namespace aws
