/*
 * Builds, signs and sends S3 REST requests and turns the answers into results or errors. New
 * splits the endpoint into scheme, authority and base path. TargetFor picks path-style or
 * virtual-hosted addressing and encodes the URL. Execute adds the host and requester-pays headers,
 * re-signs every attempt through Transport, and classifies each answer as a retry, a throttling
 * retry or final; a 403 is first offered to the signing clock for skew correction. Each operation
 * method builds its query and headers, calls Execute and decodes the body.
 */
#include "aws/s3_service.h"

#include <chrono>

#include <fmt/format.h>

#include "aws/digest.h"
#include "aws/timestamp.h"
#include "base/log.h"
#include "base/quote.h"

namespace aws {
namespace {

constexpr std::string_view kEmptySha256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Error codes S3 uses for conditions that pass, whatever the status says.
bool TransientCode(std::string_view code) {
  // Overlaps ThrottlingCode: codes in both retry as throttling, while RequestTimeout,
  // InternalError and ServiceUnavailable retry without counting as throttling.
  return code == "RequestTimeout" || code == "RequestTimeoutException" ||
         code == "PriorRequestNotComplete" || code == "InternalError" || code == "SlowDown" ||
         code == "Throttling" || code == "ThrottlingException" || code == "ThrottledException" ||
         code == "RequestThrottled" || code == "RequestThrottledException" ||
         code == "RequestLimitExceeded" || code == "TooManyRequestsException" ||
         code == "ServiceUnavailable" || code == "BandwidthLimitExceeded" ||
         code == "EC2ThrottledException" || code == "ProvisionedThroughputExceededException" ||
         code == "TransactionInProgressException";
}

// Codes that ask the client to slow down.
bool ThrottlingCode(std::string_view code) {
  // A match marks the retry as throttling, as do status 429 and 503 whatever the code.
  return code == "SlowDown" || code == "Throttling" || code == "ThrottlingException" ||
         code == "ThrottledException" || code == "RequestThrottled" ||
         code == "RequestThrottledException" || code == "RequestLimitExceeded" ||
         code == "TooManyRequestsException" || code == "BandwidthLimitExceeded" ||
         code == "EC2ThrottledException" || code == "ProvisionedThroughputExceededException" ||
         code == "PriorRequestNotComplete" || code == "TransactionInProgressException";
}

bool Status2xx(const HttpResponse& response) {
  return response.status >= 200 && response.status <= 299;
}

// Whether a 2xx answer holds its result document. Some servers (moto among
// them) name the root of a completion's answer "...Response" for "...Result".
bool Succeeded(const HttpResponse& response, std::string_view result_root) {
  if (!Status2xx(response)) return false;
  // An empty result_root accepts any 2xx; otherwise the body must carry that root element.
  if (result_root.empty() || HasRootElement(response.body, result_root)) return true;
  if (!result_root.ends_with("Result")) return false;
  // Drops the six letters of "Result": CopyObjectResult is also accepted as CopyObjectResponse.
  std::string response_root(result_root.substr(0, result_root.size() - 6));
  return HasRootElement(response.body, response_root + "Response");
}

std::optional<Transport::Retry> Classify(const HttpResponse& response,
                                         std::string_view result_root) {
  // Success needs no retry; nullopt here and for final errors alike leaves Execute to tell them
  // apart with Succeeded.
  if (Succeeded(response, result_root)) return std::nullopt;
  const auto error = DecodeErrorBody(response.body);
  if (Status2xx(response) && !error) {
    // Cut short or empty: the operation's outcome is unknown, and sending it
    // again is safe.
    return Transport::Retry(fmt::format("{} without {}", response.status, result_root));
  }
  const std::string code = error ? error->code : "";
  // Status 429 and 503 count as throttling even when the body has no code; the flag goes to
  // Transport as the second argument of Retry.
  const bool throttling = ThrottlingCode(code) || response.status == 429 || response.status == 503;
  if (throttling || TransientCode(code) || TransientStatus(response)) {
    // The reason names status and code, such as "503 SlowDown", or "HTTP 500" when the body had no
    // code.
    return Transport::Retry(code.empty() ? fmt::format("HTTP {}", response.status)
                                         : fmt::format("{} {}", response.status, code),
                            throttling);
  }
  // Any other failure is not retried.
  return std::nullopt;
}

base::Error ResponseError(std::string_view operation, const HttpResponse& response,
                          std::string_view signing_region) {
  const auto error = DecodeErrorBody(response.body);
  base::ServiceDetails details;
  details.http_status = response.status;
  details.attempts = response.attempts;
  if (error) {
    details.code = error->code;
    details.header = error->header;
  }
  // The request-id header wins over the one in the error document.
  if (const std::string* id = response.FindHeader("x-amz-request-id")) {
    details.request_id = *id;
  } else if (error) {
    details.request_id = error->request_id;
  }

  std::string text =
      ServiceErrorText(operation, response, details.code,
                       error ? std::string_view(error->message) : "", details.request_id);

  // 301 PermanentRedirect and 400 AuthorizationHeaderMalformed tell where the
  // bucket lives; so may the x-amz-bucket-region header of any answer.
  std::string region;
  if (const std::string* header = response.FindHeader("x-amz-bucket-region")) region = *header;
  if (region.empty() && error) region = error->region;
  // Only redirects and these two codes count as a wrong region; a bucket-region header on any
  // other error adds no hint.
  const bool wrong_region = response.status == 301 || response.status == 307 ||
                            details.code == "AuthorizationHeaderMalformed" ||
                            details.code == "PermanentRedirect";
  // No hint when the region is unknown or equals the one already signed for, so the advice never
  // names the current region.
  if (wrong_region && !region.empty() && region != signing_region) {
    text += fmt::format("; the bucket is in region {}: run again with --region {}",
                        base::Quote(region), base::EscapeControls(region));
  }
  return base::Error::FromService(std::move(text), std::move(details));
}

// The server's time by its answer: the Date header, else the ServerTime of a
// RequestTimeTooSkewed document.
std::optional<base::WallTime> ServerTime(const HttpResponse& response) {
  // An unparseable Date header falls through to the body search instead of failing.
  if (const std::string* date = response.FindHeader("date")) {
    if (auto time = ParseHttpDate(*date)) return time;
  }
  const size_t open = response.body.find("<ServerTime>");
  const size_t close = response.body.find("</ServerTime>");
  // Missing tags, or a close tag before the open one, give no time.
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  // Skips the 12 characters of "<ServerTime>".
  return ParseIso8601(std::string_view(response.body).substr(open + 12, close - open - 12));
}

// x-amz-copy-source: the bucket, "/", and the key percent-encoded ("/" kept).
std::string CopySource(std::string_view bucket, std::string_view key) {
  // The key gets the same encoding mode TargetFor uses for keys in paths, so source and
  // destination keys are spelled alike; the bucket goes in unencoded.
  return fmt::format("{}/{}", bucket, UriEncode(key, false));
}

void AddQuery(std::string& query, std::string_view name, std::string_view value) {
  // Pairs are appended in call order, so callers must add names in the canonical order; an empty
  // value still gives "name=", as "uploads=" shows.
  if (!query.empty()) query += '&';
  query += name;
  query += '=';
  // Only the value is encoded, with the mode TargetFor uses for bucket names; the name is appended
  // as given.
  query += UriEncode(value, true);
}

}  // namespace

bool DnsCompatibleBucket(std::string_view bucket) {
  // Accepts 3 to 63 characters of lower-case letters, digits, dots and hyphens, starting and
  // ending with a letter or digit.
  if (bucket.size() < 3 || bucket.size() > 63) return false;
  const auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!alnum(bucket.front()) || !alnum(bucket.back())) return false;
  bool all_digits_and_dots = true;
  int dots = 0;
  for (size_t i = 0; i < bucket.size(); ++i) {
    const char c = bucket[i];
    if (!alnum(c) && c != '.' && c != '-') return false;
    if (c == '.') {
      ++dots;
      // Because both ends are letters or digits, a dot is never first or last, so i - 1 and i + 1
      // stay in range; this rejects "..", "-." and ".-".
      if (bucket[i - 1] == '.' || bucket[i - 1] == '-' || bucket[i + 1] == '-') return false;
    }
    if (c >= 'a' && c <= 'z') all_digits_and_dots = false;
    if (c == '-') all_digits_and_dots = false;
  }
  // Only digits with exactly three dots are refused; "1.2.3" and "1.2.3.4.5" pass.
  return !(all_digits_and_dots && dots == 3);  // "192.168.5.4" is an address
}

base::Result<std::shared_ptr<const S3Service>> S3Service::New(const AwsConfig& config) {
  std::string scheme = "https";
  std::string authority;
  std::string base_path;
  // Without an endpoint URL the host comes from region and flags: us-east-1 with FIPS gives
  // s3-fips.us-east-1.amazonaws.com, and cn-north-1 gives s3.cn-north-1.amazonaws.com.cn.
  if (config.endpoint_url.empty()) {
    // AWS's endpoints: s3[-fips][.dualstack].REGION.amazonaws.com[.cn].
    const bool china = config.region.starts_with("cn-");
    authority = fmt::format("s3{}{}.{}.amazonaws.com{}", config.use_fips_endpoint ? "-fips" : "",
                            config.use_dualstack_endpoint ? ".dualstack" : "", config.region,
                            china ? ".cn" : "");
  } else {
    std::string_view url = config.endpoint_url;
    const size_t colon = url.find("://");
    if (colon == std::string_view::npos) {
      return base::Fail(fmt::format("invalid endpoint URL {}", base::Quote(config.endpoint_url)));
    }
    // The scheme is kept as written; VirtualHosted compares it with "https" exactly.
    scheme = std::string(url.substr(0, colon));
    url.remove_prefix(colon + 3);
    const size_t slash = url.find('/');
    authority = std::string(url.substr(0, slash));
    if (slash != std::string_view::npos) base_path = std::string(url.substr(slash));
    while (!base_path.empty() && base_path.back() == '/') base_path.pop_back();
    // An empty authority, or one holding a query, fragment, user-info sign or space, is refused.
    if (authority.empty() || authority.find_first_of("?#@ ") != std::string::npos) {
      return base::Fail(fmt::format("invalid endpoint URL {}", base::Quote(config.endpoint_url)));
    }
  }
  // Returned as a shared pointer to const, so callers share one instance through its const
  // methods.
  return std::shared_ptr<const S3Service>(
      new S3Service(config, std::move(scheme), std::move(authority), std::move(base_path)));
}

S3Service::S3Service(const AwsConfig& config, std::string scheme, std::string authority,
                     std::string base_path)
    : scheme_(std::move(scheme)),
      authority_(std::move(authority)),
      base_path_(std::move(base_path)),
      custom_endpoint_(!config.endpoint_url.empty()),
      addressing_style_(config.addressing_style),
      credentials_(config.credentials),
      signer_(config.region, "s3"),
      transport_(config.transport),
      clock_(config.signing_clock ? config.signing_clock : std::make_shared<SigningClock>()),
      requester_pays_(config.requester_pays) {}

bool S3Service::VirtualHosted(std::string_view bucket) const {
  const bool dotted = bucket.find('.') != std::string_view::npos;
  // Path style never goes virtual; virtual style does for DNS-compatible names unless dotted over
  // https; auto also needs the default endpoint and no dots at all.
  switch (addressing_style_) {
    case AddressingStyle::kPath:
      return false;
    case AddressingStyle::kVirtual:
      return DnsCompatibleBucket(bucket) && !(dotted && scheme_ == "https");
    case AddressingStyle::kAuto:
      return !custom_endpoint_ && DnsCompatibleBucket(bucket) && !dotted;
  }
  // Reached only for a style value outside the three cases.
  return false;
}

bool S3Service::VirtualStyleRefused(std::string_view bucket) const {
  // True only for virtual style with a DNS-compatible name that is dotted over https, the one case
  // VirtualHosted then refuses.
  return addressing_style_ == AddressingStyle::kVirtual && DnsCompatibleBucket(bucket) &&
         !VirtualHosted(bucket);
}

S3Service::Target S3Service::TargetFor(std::string_view bucket, std::string_view key,
                                       std::string_view query) const {
  const bool virtual_host = VirtualHosted(bucket);
  Target target;
  target.path = base_path_;
  // Virtual host puts the bucket in the host and always gives a path of at least "/", even for an
  // empty key; path style starts with the encoded bucket and adds the key only when it is not
  // empty, so bucket b with key a/c gives /b/a/c.
  if (virtual_host) {
    target.host = fmt::format("{}.{}", bucket, authority_);
    target.path += '/';
    target.path += UriEncode(key, false);
  } else {
    target.host = authority_;
    target.path += '/';
    target.path += UriEncode(bucket, true);
    if (!key.empty()) {
      target.path += '/';
      target.path += UriEncode(key, false);
    }
  }
  target.query = std::string(query);
  // The query is appended exactly as AddQuery built it; target.path and target.query are the forms
  // the signer sees.
  target.url = fmt::format("{}://{}{}", scheme_, target.host, target.path);
  if (!query.empty()) {
    target.url += '?';
    target.url += query;
  }
  return target;
}

base::Result<HttpResponse> S3Service::Execute(std::string_view operation, std::string_view method,
                                              const Target& target, std::vector<Header> headers,
                                              std::string_view body, std::string_view result_root,
                                              int64_t max_body, const BodyHold& hold_body) const {
  // The body is hashed once for all attempts; an empty body uses the precomputed value instead of
  // hashing.
  const std::string payload_sha256 = body.empty() ? std::string(kEmptySha256) : Sha256Hex(body);
  // host comes first and the requester-pays header last, with the caller's headers between.
  headers.insert(headers.begin(), Header{"host", target.host});
  if (requester_pays_) headers.push_back({"x-amz-request-payer", "requester"});
  // Written by build and read by classify, so a 403 is judged against the offset its own attempt
  // was signed with.
  int64_t signed_offset_ms = 0;  // the clock offset the last attempt was signed with
  // Runs for each attempt: credentials are fetched again and the request is re-signed with a fresh
  // clock reading, so a retry after a clock correction carries a new signature.
  const auto build = [&]() -> base::Result<HttpRequest> {
    auto credentials = credentials_->Get();
    if (!credentials) return base::Fail(std::move(credentials.error()));
    HttpRequest request{std::string(method), target.url, headers, body, max_body, hold_body};
    const SigningClock::Reading clock = clock_->Now();
    signed_offset_ms = clock.offset_ms;
    signer_.Sign({method, target.path, target.query, payload_sha256}, request.headers,
                 **credentials, clock.time);
    return request;
  };
  const auto classify = [&](const HttpResponse& response) -> std::optional<Transport::Retry> {
    // Only a 403 is offered to the clock; when the clock corrects, the attempt is retried,
    // otherwise the usual classification applies.
    if (response.status == 403) {
      if (auto retry = CorrectClock(response, signed_offset_ms)) return retry;
    }
    return Classify(response, result_root);
  };
  auto response = transport_.Call(operation, build, classify);
  // A failed call is wrapped with the operation name.
  if (!response) return base::FailWrap(operation, std::move(response.error()));
  // An answer that Transport returned but that did not succeed ends here; a 2xx lacking both its
  // document and an error body gets a reason naming the missing document.
  if (!Succeeded(*response, result_root)) {
    if (Status2xx(*response) && !DecodeErrorBody(response->body)) {
      HttpResponse& r = *response;
      r.reason = fmt::format("answer without its {} document", result_root);
      return base::Fail(ResponseError(operation, r, signer_.region()));
    }
    return base::Fail(ResponseError(operation, *response, signer_.region()));
  }
  return response;
}

std::optional<Transport::Retry> S3Service::CorrectClock(const HttpResponse& response,
                                                        int64_t signed_offset_ms) const {
  const auto error = DecodeErrorBody(response.body);
  // No retry unless the body holds an error code and the clock takes a correction from the
  // server's time.
  if (!error || !clock_->Correct("S3", error->code, ServerTime(response), signed_offset_ms)) {
    return std::nullopt;
  }
  // The reason is formatted as in Classify, the status followed by the error code.
  return Transport::Retry(fmt::format("{} {}", response.status, error->code));
}

base::Result<ListObjectsV2Page> S3Service::ListObjectsV2(
    const ListObjectsV2Request& request) const {
  // Names in the order of the canonical query, so the query is sent as signed.
  std::string query;
  if (!request.continuation_token.empty()) {
    AddQuery(query, "continuation-token", request.continuation_token);
  }
  if (!request.delimiter.empty()) AddQuery(query, "delimiter", request.delimiter);
  // Keys may hold bytes that XML cannot carry (a CR comes back as a LF).
  AddQuery(query, "encoding-type", "url");
  // list-type=2 and encoding-type=url are always sent; max-keys goes only when positive.
  AddQuery(query, "list-type", "2");
  if (request.max_keys > 0) AddQuery(query, "max-keys", std::to_string(request.max_keys));
  if (!request.prefix.empty()) AddQuery(query, "prefix", request.prefix);

  // An empty key targets the bucket itself.
  auto response = Execute("ListObjectsV2", "GET", TargetFor(request.bucket, "", query), {}, "");
  if (!response) return base::Fail(std::move(response.error()));
  auto page = DecodeListObjectsV2(response->body);
  if (!page) return base::FailWrap("ListObjectsV2", std::move(page.error()));
  return page;
}

base::Result<GetObjectResult> S3Service::GetObject(std::string_view bucket, std::string_view key,
                                                   int64_t max_body,
                                                   const BodyHold& hold_body) const {
  auto response =
      Execute("GetObject", "GET", TargetFor(bucket, key, ""), {}, "", {}, max_body, hold_body);
  if (!response) return base::Fail(std::move(response.error()));
  // The body and headers are moved out of the response.
  return GetObjectResult{std::move(response->body), std::move(response->headers)};
}

base::Result<std::vector<Header>> S3Service::HeadObject(std::string_view bucket,
                                                        std::string_view key) const {
  auto response = Execute("HeadObject", "HEAD", TargetFor(bucket, key, ""), {}, "");
  if (!response) return base::Fail(std::move(response.error()));
  // A HEAD answer carries only headers, so only they are returned.
  return std::move(response->headers);
}

base::Result<std::vector<Tag>> S3Service::GetObjectTagging(std::string_view bucket,
                                                           std::string_view key) const {
  // A fixed query needs no AddQuery; "tagging=" names the subresource.
  auto response = Execute("GetObjectTagging", "GET", TargetFor(bucket, key, "tagging="), {}, "");
  if (!response) return base::Fail(std::move(response.error()));
  auto tags = DecodeTagging(response->body);
  if (!tags) return base::FailWrap("GetObjectTagging", std::move(tags.error()));
  return tags;
}

base::Status S3Service::PutObjectTagging(std::string_view bucket, std::string_view key,
                                         const std::vector<Tag>& tags) const {
  const std::string body = EncodeTagging(tags);
  auto response = Execute("PutObjectTagging", "PUT", TargetFor(bucket, key, "tagging="),
                          {{"content-md5", Md5Base64(body)}}, body);
  if (!response) return base::Fail(std::move(response.error()));
  return {};
}

base::Result<std::optional<std::string>> S3Service::GetBucketOwnershipControls(
    std::string_view bucket) const {
  auto response = Execute("GetBucketOwnershipControls", "GET",
                          TargetFor(bucket, "", "ownershipControls="), {}, "");
  if (!response) return base::Fail(std::move(response.error()));
  auto setting = DecodeObjectOwnership(response->body);
  if (!setting) return base::FailWrap("GetBucketOwnershipControls", std::move(setting.error()));
  return setting;
}

base::Result<base::Result<AccessControlPolicy>> S3Service::GetObjectAcl(
    std::string_view bucket, std::string_view key) const {
  auto response = Execute("GetObjectAcl", "GET", TargetFor(bucket, key, "acl="), {}, "");
  if (!response) return base::Fail(std::move(response.error()));
  // The outer result carries the request and the inner one the decoding, so a caller can tell a
  // refused request from an unreadable ACL.
  base::Result<AccessControlPolicy> policy = DecodeAccessControlPolicy(response->body);
  if (!policy) {
    policy = base::FailWrap("GetObjectAcl", std::move(policy.error()));
  }
  return policy;
}

base::Status S3Service::PutObjectAcl(std::string_view bucket, std::string_view key,
                                     std::vector<Header> headers) const {
  // The ACL travels only in the caller's headers; the body is empty.
  auto response =
      Execute("PutObjectAcl", "PUT", TargetFor(bucket, key, "acl="), std::move(headers), "");
  if (!response) return base::Fail(std::move(response.error()));
  return {};
}

base::Status S3Service::PutObject(std::string_view bucket, std::string_view key,
                                  std::string_view body, std::vector<Header> headers) const {
  // content-md5 goes first, ahead of the caller's headers.
  headers.insert(headers.begin(), Header{"content-md5", Md5Base64(body)});
  auto response = Execute("PutObject", "PUT", TargetFor(bucket, key, ""), std::move(headers), body);
  if (!response) return base::Fail(std::move(response.error()));
  return {};
}

base::Status S3Service::CopyObject(std::string_view bucket, std::string_view source_key,
                                   std::string_view dest_key, std::vector<Header> headers) const {
  // The source is always in the destination's bucket.
  headers.insert(headers.begin(), Header{"x-amz-copy-source", CopySource(bucket, source_key)});
  // Requiring CopyObjectResult makes a 2xx without it a retry in Classify rather than a success.
  auto response = Execute("CopyObject", "PUT", TargetFor(bucket, dest_key, ""), std::move(headers),
                          "", "CopyObjectResult");
  if (!response) return base::Fail(std::move(response.error()));
  return {};
}

base::Result<std::string> S3Service::CreateMultipartUpload(std::string_view bucket,
                                                           std::string_view key,
                                                           std::vector<Header> headers) const {
  auto response = Execute("CreateMultipartUpload", "POST", TargetFor(bucket, key, "uploads="),
                          std::move(headers), "");
  if (!response) return base::Fail(std::move(response.error()));
  auto id = DecodeUploadId(response->body);
  if (!id) return base::FailWrap("CreateMultipartUpload", std::move(id.error()));
  return id;
}

base::Result<std::string> S3Service::UploadPartCopy(std::string_view bucket,
                                                    std::string_view source_key,
                                                    std::string_view dest_key,
                                                    std::string_view upload_id, int part_number,
                                                    int64_t first_byte, int64_t last_byte) const {
  std::string query;
  // partNumber before uploadId keeps the canonical order the query is signed in.
  AddQuery(query, "partNumber", std::to_string(part_number));
  AddQuery(query, "uploadId", upload_id);
  std::vector<Header> headers{
      {"x-amz-copy-source", CopySource(bucket, source_key)},
      {"x-amz-copy-source-range", fmt::format("bytes={}-{}", first_byte, last_byte)}};
  auto response = Execute("UploadPartCopy", "PUT", TargetFor(bucket, dest_key, query),
                          std::move(headers), "", "CopyPartResult");
  if (!response) return base::Fail(std::move(response.error()));
  auto etag = DecodeCopyPartETag(response->body);
  if (!etag) return base::FailWrap("UploadPartCopy", std::move(etag.error()));
  return etag;
}

base::Status S3Service::CompleteMultipartUpload(std::string_view bucket, std::string_view key,
                                                std::string_view upload_id,
                                                const std::vector<std::string>& etags,
                                                std::vector<Header> headers) const {
  std::string query;
  AddQuery(query, "uploadId", upload_id);
  const std::string body = EncodeCompleteMultipartUpload(etags);
  // Requiring CompleteMultipartUploadResult makes a 2xx without that document, or its Response
  // form, a retry instead of a success.
  auto response = Execute("CompleteMultipartUpload", "POST", TargetFor(bucket, key, query),
                          std::move(headers), body, "CompleteMultipartUploadResult");
  if (!response) return base::Fail(std::move(response.error()));
  return {};
}

base::Result<ListMultipartUploadsPage> S3Service::ListMultipartUploads(
    std::string_view bucket, std::string_view prefix, std::string_view key_marker,
    std::string_view upload_id_marker) const {
  // Names in the order of the canonical query, so the query is sent as signed.
  std::string query;
  if (!key_marker.empty()) AddQuery(query, "key-marker", key_marker);
  if (!prefix.empty()) AddQuery(query, "prefix", prefix);
  if (!upload_id_marker.empty()) AddQuery(query, "upload-id-marker", upload_id_marker);
  // uploads sorts last and is sent as "uploads=".
  AddQuery(query, "uploads", "");
  auto response = Execute("ListMultipartUploads", "GET", TargetFor(bucket, "", query), {}, "");
  if (!response) return base::Fail(std::move(response.error()));
  auto page = DecodeListMultipartUploads(response->body);
  if (!page) return base::FailWrap("ListMultipartUploads", std::move(page.error()));
  return page;
}

base::Status S3Service::AbortMultipartUpload(std::string_view bucket, std::string_view key,
                                             std::string_view upload_id) const {
  std::string query;
  AddQuery(query, "uploadId", upload_id);
  // Nothing is decoded; any 2xx answer counts as done.
  auto response = Execute("AbortMultipartUpload", "DELETE", TargetFor(bucket, key, query), {}, "");
  if (!response) return base::Fail(std::move(response.error()));
  return {};
}

}  // namespace aws
