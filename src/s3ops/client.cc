/*
 * Wraps an S3 service for one bucket with the operations a copy needs: paged listings, downloads
 * and HEAD lookups, tag and ACL reads, permission probes, and writes that can be made create-only.
 * Writes go through WriteOnce, which adds If-None-Match: * when asked and resends on 409
 * conflicts. On a 412 it asks Holds whether the object in the way is this write's own earlier
 * attempt. Whether the server accepts that condition is learnt once per operation. That flag lives
 * in a CreateOnlyState held through a shared_ptr, so copies of a Client share it.
 */
#include "s3ops/client.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "aws/config.h"
#include "aws/s3_service.h"
#include "base/ascii.h"
#include "base/log.h"
#include "base/quote.h"

namespace s3ops {

// One flag per conditional write kind, each starting on; a flag goes off for good once the server
// refuses If-None-Match for that kind. The flags are atomic because every thread that writes
// through the client reads and clears them.
struct CreateOnlyState {
  std::atomic<bool> put{true};
  std::atomic<bool> complete{true};
  std::atomic<bool> copy{true};

  // Any operation other than PutObject and CompleteMultipartUpload maps to the copy flag.
  std::atomic<bool>& For(std::string_view operation) {
    if (operation == "PutObject") return put;
    if (operation == "CompleteMultipartUpload") return complete;
    return copy;
  }
};

namespace {

// A create-only write that meets a concurrent write to its key (409
// ConditionalRequestConflict) is sent again this many times.
constexpr int kMaxConflicts = 3;
// Multiplied by the conflict count, so the pauses before the three resends are 200, 400 and 600
// ms.
constexpr std::chrono::milliseconds kConflictPause{200};

// A server that does not take If-None-Match on a write: a 400 or 501 whose
// error names that header. Any other 501 (a server that cannot copy an
// encrypted object, say) is the write's own failure.
bool RefusesCondition(const base::ServiceDetails& details) {
  // The header name is lowered before comparing, so "If-None-Match" in any case matches; the
  // status must still be 400 or 501.
  return (details.http_status == 400 || details.http_status == 501) &&
         base::AsciiLower(details.header) == "if-none-match";
}

// The lowercase hex of the MD5 digest, 32 characters, in the form a single-part ETag takes.
std::string Md5Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_md5(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// Whether a listing goes on after a page. A page marked truncated that names
// no place to go on from would end the listing early, and one that names the
// place it was itself asked from would be asked for forever: both fail the
// listing, so nothing is taken for complete that the server did not finish.
base::Result<bool> GoesOn(std::string_view operation, bool truncated, std::string_view what,
                          bool named, bool repeated) {
  // An untruncated page ends the listing whatever else it names.
  if (!truncated) return false;
  if (!named) {
    return base::Fail(fmt::format("{}: a page marked truncated names no {}", operation, what));
  }
  if (repeated) {
    return base::Fail(
        fmt::format("{}: a page marked truncated names the {} it was asked with", operation, what));
  }
  return true;
}

// Whether a ListObjectsV2 listing goes on after `page`, which was asked for
// with `token`; when it does, `token` becomes the one to ask with next.
base::Result<bool> NextToken(aws::ListObjectsV2Page& page, std::string& token) {
  base::Result<bool> goes_on =
      GoesOn("ListObjectsV2", page.is_truncated, "continuation token",
             !page.next_continuation_token.empty(), page.next_continuation_token == token);
  // The token moves only when the listing goes on, so a final or failed page leaves it as it was
  // asked with.
  if (goes_on && *goes_on) token = std::move(page.next_continuation_token);
  return goes_on;
}

// A multipart upload has at most this many parts.
constexpr int64_t kMaxParts = 10'000;

// S3's answer to a GET without the key of an object encrypted with one.
bool CustomerKeyRefusal(const base::Error& error) {
  // Requires a 400 InvalidRequest whose message mentions Server Side Encryption; other 400s are
  // not taken for this refusal.
  const base::ServiceDetails* details = error.service();
  return details != nullptr && details->http_status == 400 && details->code == "InvalidRequest" &&
         error.message().find("Server Side Encryption") != std::string::npos;
}

// The key's extension in lower case: from the last "." of its last path
// segment ("/" and "\" both separate), or "" when that segment has none.
std::string Extension(std::string_view key) {
  // Scans backwards from the end: "a/B.Tar.GZ" gives ".gz", while "a.b/c" gives "" because the
  // separator is met before any dot.
  for (size_t i = key.size(); i-- > 0;) {
    if (key[i] == '.') return base::AsciiLower(key.substr(i));
    if (key[i] == '/' || key[i] == '\\') break;
  }
  return "";
}

// The context of a failed write: one refused while it carried grants says
// what that takes.
std::string WriteContext(std::string context, const ObjectHeaders& headers,
                         const base::Error& error) {
  const base::ServiceDetails* details = error.service();
  // Only a 403 on a write that carried grants gets the extra text; any other failure keeps its
  // context as given.
  if (headers.Grants.empty() || details == nullptr || details->http_status != 403) return context;
  return context +
         " with the grants of its ACL (which takes s3:PutObjectAcl, and Block Public Access "
         "refuses public grants)";
}

}  // namespace

Client::Client(std::shared_ptr<const aws::S3Service> s3, std::string bucket)
    : s3_(std::move(s3)),
      bucket_(std::move(bucket)),
      create_only_(std::make_shared<CreateOnlyState>()) {}

// False once the server has refused If-None-Match on CopyObject, for this client and for every
// copy sharing its state.
bool Client::CopiesCreateOnly() const { return create_only_->copy.load(); }

base::Status Client::WriteOnce(std::string_view operation, WriteMode mode,
                               const std::function<base::Status(bool conditional)>& send,
                               const std::function<bool()>& landed) const {
  std::atomic<bool>& enabled = create_only_->For(operation);
  for (int conflicts = 0;;) {
    // The flag is read again on each pass, so a refusal seen by this call or by another thread
    // drops the condition on the next send.
    const bool conditional = mode == WriteMode::kCreateOnly && enabled.load();
    base::Status done = send(conditional);
    // Success ends the loop, and so does an unconditional failure, which has nothing to retry;
    // only conditional failures are looked into.
    if (done || !conditional) return done;
    const base::ServiceDetails* details = done.error().service();
    if (details == nullptr) return done;
    if (RefusesCondition(*details)) {
      // exchange lets only the first thread that sees a refusal log the warning.
      if (enabled.exchange(false)) {
        base::LogWarning(
            "the server does not take If-None-Match on {} ({}); writing without it "
            "from here on, {}",
            operation, done.error().message(),
            operation == "CopyObject"
                ? "each folder looking at its destination right before it writes"
                : "so an object stored under the same key meanwhile is replaced");
      }
      // A copy's caller looks at the destination before sending it again.
      if (operation == "CopyObject") {
        // A refused copy is not resent here: it returns kConditionRefused so the caller can look
        // at the destination first. A refused put or complete goes round the loop and is resent at
        // once without the condition.
        return base::Fail(fmt::format("{}: {}", kConditionRefused, done.error().message()));
      }
      continue;
    }
    // At most kMaxConflicts resends on a 409; after that the 409 itself is returned.
    if (details->http_status == 409 && conflicts < kMaxConflicts) {
      ++conflicts;
      std::this_thread::sleep_for(kConflictPause * conflicts);
      continue;
    }
    if (details->http_status == 412) {
      // A write may have landed on an earlier attempt whose answer was lost
      // (libcurl itself sends a request again when a kept-alive connection
      // dies under it, unseen by the attempt count); then the object in the
      // way holds exactly what this write holds, and it is its own.
      if (landed()) return {};
      // Otherwise the 412 becomes kExistsAtDestination, which callers can tell apart from other
      // failures.
      return base::Fail(fmt::format("{}: {}", kExistsAtDestination, done.error().message()));
    }
    return done;
  }
}

// Compares a HEAD of the key with what the write would store: the size first, then the six content
// headers when headers is given, then the MD5 against a single-part ETag. A failed lookup or
// unreadable headers give false.
bool Client::Holds(std::string_view key, int64_t size, const ObjectHeaders* headers,
                   std::string_view md5_hex) const {
  auto answer = s3_->HeadObject(bucket_, key);
  if (!answer) return false;
  auto info = ReadObjectInfo(*answer);
  if (!info || info->Size != size) return false;
  if (headers != nullptr) {
    const ObjectHeaders& h = info->Headers;
    if (h.ContentType != headers->ContentType || h.ContentEncoding != headers->ContentEncoding ||
        h.ContentLanguage != headers->ContentLanguage ||
        h.ContentDisposition != headers->ContentDisposition ||
        h.CacheControl != headers->CacheControl || h.Expires != headers->Expires) {
      return false;
    }
  }
  // No MD5 given, or a KMS-encrypted object, leaves the size and the headers to decide.
  if (md5_hex.empty() || info->Headers.ServerSideEncryption.starts_with("aws:kms")) return true;
  for (const aws::Header& header : *answer) {
    if (header.name != "etag") continue;
    std::string_view etag = header.value;
    // Strips one pair of surrounding quotes from the ETag before comparing.
    if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') {
      etag = etag.substr(1, etag.size() - 2);
    }
    // A multipart ETag ("...-3") is no content hash.
    if (etag.size() != 32 || etag.find('-') != std::string_view::npos) return true;
    return base::AsciiLower(etag) == md5_hex;
  }
  // An answer with no etag header also counts as a match.
  return true;
}

base::Result<Client> Client::NewClient(std::string bucket, std::string region, std::string profile,
                                       bool requester_pays) {
  auto config = aws::LoadConfig(region, profile);
  if (!config) return base::FailWrap("loading AWS config", std::move(config.error()));
  config->requester_pays = requester_pays;
  auto s3 = aws::S3Service::New(*config);
  if (!s3) return base::FailWrap("loading AWS config", std::move(s3.error()));
  // The warning is logged, but the client is still built and requests continue path style.
  if ((*s3)->VirtualStyleRefused(bucket)) {
    base::LogWarning(
        "The bucket name {} holds dots, which no https certificate of the endpoint covers as a "
        "host name: requests go path style despite addressing_style = virtual",
        base::Quote(bucket));
  }
  // The endpoint and the multipart settings are taken from the loaded config after construction.
  Client client(std::move(*s3), std::move(bucket));
  client.endpoint_ = aws::EndpointName(*config);
  client.multipart_threshold_ = config->multipart_threshold;
  client.multipart_chunksize_ = config->multipart_chunksize;
  return client;
}

// Pages are gathered in full before the call returns; a failed page, or a truncated page whose
// token is missing or repeated, fails the whole listing rather than returning part of it.
base::Result<std::vector<Object>> Client::ListObjects(std::string_view prefix,
                                                      LastPagePause last_pause) const {
  std::vector<Object> objects;
  std::string token;
  for (;;) {
    auto page =
        s3_->ListObjectsV2({.bucket = bucket_, .prefix = prefix, .continuation_token = token});
    if (!page) {
      return base::FailWrap(fmt::format("listing objects with prefix {}", base::Quote(prefix)),
                            std::move(page.error()));
    }
    for (aws::ListedObject& entry : page->contents) {
      objects.push_back(Object{std::move(entry.key), entry.size});
    }
    base::Result<bool> goes_on = NextToken(*page, token);
    if (!goes_on) {
      return base::FailWrap(fmt::format("listing objects with prefix {}", base::Quote(prefix)),
                            std::move(goes_on.error()));
    }
    // Pauses after each page that has a successor, and after the last page too when last_pause is
    // kListing.
    if (*goes_on || last_pause == LastPagePause::kListing) {
      std::this_thread::sleep_for(kListPagePause);
    }
    if (!*goes_on) return objects;
  }
}

// With delimiter "/", only the names one level below prefix come back, as common prefixes; objects
// directly under prefix are ignored.
base::Result<std::vector<std::string>> Client::ListFolders(std::string_view prefix) const {
  std::vector<std::string> folders;
  std::string token;
  for (;;) {
    auto page = s3_->ListObjectsV2(
        {.bucket = bucket_, .prefix = prefix, .delimiter = "/", .continuation_token = token});
    if (!page) {
      return base::FailWrap(fmt::format("listing folders with prefix {}", base::Quote(prefix)),
                            std::move(page.error()));
    }
    for (std::string& name : page->common_prefixes) {
      // Drops the trailing slash, e.g. "a/b/" becomes "a/b".
      if (name.ends_with('/')) name.pop_back();
      folders.push_back(std::move(name));
    }
    base::Result<bool> goes_on = NextToken(*page, token);
    if (!goes_on) {
      return base::FailWrap(fmt::format("listing folders with prefix {}", base::Quote(prefix)),
                            std::move(goes_on.error()));
    }
    if (!*goes_on) return folders;
  }
}

base::Result<bool> Client::FolderExists(std::string_view prefix) const {
  // One key is enough: any object under prefix means the folder exists.
  auto page = s3_->ListObjectsV2({.bucket = bucket_, .prefix = prefix, .max_keys = 1});
  if (!page) {
    return base::FailWrap(fmt::format("checking folder {}", base::Quote(prefix)),
                          std::move(page.error()));
  }
  return !page->contents.empty();
}

base::Result<Downloaded> Client::Download(std::string_view key, int64_t max_size,
                                          const std::function<bool(int64_t)>& hold_body) const {
  // The transport reads the whole body and checks it against Content-Length,
  // retrying a body that breaks off.
  auto object = s3_->GetObject(bucket_, key, max_size, hold_body);
  if (!object) {
    // An answer that arrived with a success status broke off in its body.
    const base::ServiceDetails* details = object.error().service();
    // A 2xx status in the error means the answer began as a success and then failed in its body,
    // so the context says "reading" rather than "downloading".
    const bool body_failed = details != nullptr && details->http_status / 100 == 2;
    std::string context =
        fmt::format("{} {}", body_failed ? "reading" : "downloading", base::Quote(key));
    // The customer-key reason is added only for S3's encryption refusal.
    if (CustomerKeyRefusal(object.error())) context += fmt::format(": {}", kCustomerKeyReason);
    return base::FailWrap(context, std::move(object.error()));
  }
  auto info = ReadObjectInfo(object->headers);
  if (!info) {
    return base::FailWrap(fmt::format("downloading {}", base::Quote(key)), std::move(info.error()));
  }
  return Downloaded{std::move(object->body), std::move(*info)};
}

base::Result<ObjectInfo> Client::Head(std::string_view key) const {
  const std::string context = fmt::format("looking up {}", base::Quote(key));
  auto headers = s3_->HeadObject(bucket_, key);
  if (!headers) {
    base::Error error = std::move(headers.error());
    const base::ServiceDetails* details = error.service();
    // A HEAD answer to a 400 with no code gets the customer-key explanation added; the service
    // details are kept.
    if (details != nullptr && details->http_status == 400 && details->code.empty()) {
      // A HEAD answer has no body to say why; this is the usual reason.
      error = base::Error::FromService(
          fmt::format("{}; S3 answers so when {}", error.message(), kCustomerKeyReason), *details);
    }
    return base::FailWrap(context, std::move(error));
  }
  auto info = ReadObjectInfo(*headers);
  if (!info) return base::FailWrap(context, std::move(info.error()));
  return info;
}

base::Result<std::vector<Tag>> Client::Tags(std::string_view key) const {
  auto tags = s3_->GetObjectTagging(bucket_, key);
  if (!tags) {
    return base::FailWrap(fmt::format("reading tags of {}", base::Quote(key)),
                          std::move(tags.error()));
  }
  return tags;
}

// Two layers: the outer result fails when the request fails, and the inner one holds either
// GrantsToWrite's result or the answer's own failure, both under the same context.
// AccessFromAclRead handles the two failures differently.
base::Result<base::Result<std::vector<Grant>>> Client::ReadAcl(std::string_view key) const {
  const std::string context = fmt::format("reading the ACL of {}", base::Quote(key));
  auto answer = s3_->GetObjectAcl(bucket_, key);
  if (!answer) return base::FailWrap(context, std::move(answer.error()));
  base::Result<std::vector<Grant>> grants;
  if (*answer) {
    grants = GrantsToWrite(**answer);
  } else {
    // The inner failure is wrapped with the same context, which the access check's expected
    // message "reading the ACL of "a": ..." relies on.
    grants = base::FailWrap(context, std::move(answer->error()));
  }
  return grants;
}

base::Result<std::vector<Grant>> Client::Grants(std::string_view key) const {
  // Flattens both layers into one result, for callers that do not tell a failed request from an
  // unreadable ACL.
  auto answer = ReadAcl(key);
  if (!answer) return base::Fail(std::move(answer.error()));
  return std::move(*answer);
}

base::Result<std::string> Client::FirstKey(std::string_view prefix) const {
  auto page = s3_->ListObjectsV2({.bucket = bucket_, .prefix = prefix, .max_keys = 1});
  if (!page) {
    return base::FailWrap(fmt::format("listing objects with prefix {}", base::Quote(prefix)),
                          std::move(page.error()));
  }
  // An empty key is returned when nothing lies under prefix.
  if (page->contents.empty()) return std::string();
  return std::move(page->contents.front().key);
}

base::Result<std::optional<std::string>> Client::ObjectOwnership() const {
  return s3_->GetBucketOwnershipControls(bucket_);
}

base::Status Client::ProbeWrite(std::string_view operation, std::string_view key) const {
  // Sends a private canned ACL or an empty tag set to the given key.
  base::Status done = operation == "PutObjectAcl"
                          ? s3_->PutObjectAcl(bucket_, key, {{"x-amz-acl", "private"}})
                          : s3_->PutObjectTagging(bucket_, key, {});
  if (done) return {};
  const base::ServiceDetails* details = done.error().service();
  // A 404 NoSuchKey counts as success, so only a denial or another error is returned.
  if (details != nullptr && details->http_status == 404 && details->code == "NoSuchKey") return {};
  return done;
}

base::Status Client::Upload(std::string_view key, std::string_view body,
                            const ObjectHeaders& headers, const std::vector<Tag>& tags,
                            WriteMode mode) const {
  // Headers are built once; each send copies them, so a resend after a refused condition goes out
  // without If-None-Match.
  const std::vector<aws::Header> written = WriteHeaders(headers, tags);
  base::Status done = WriteOnce(
      "PutObject", mode,
      [&](bool conditional) {
        std::vector<aws::Header> sent = written;
        if (conditional) sent.push_back({"if-none-match", "*"});
        return s3_->PutObject(bucket_, key, body, std::move(sent));
      },
      [&] { return Holds(key, static_cast<int64_t>(body.size()), &headers, Md5Hex(body)); });
  if (!done) {
    std::string context =
        WriteContext(fmt::format("uploading {}", base::Quote(key)), headers, done.error());
    return base::FailWrap(context, std::move(done.error()));
  }
  return {};
}

base::Status Client::CopyObject(std::string_view source_key, std::string_view dest_key,
                                const ObjectHeaders& headers, WriteMode mode, int64_t size,
                                const std::vector<Tag>& tags) const {
  const std::vector<aws::Header> copy_headers = CopyHeaders(headers);
  base::Status done = WriteOnce(
      "CopyObject", mode,
      [&](bool conditional) {
        std::vector<aws::Header> sent = copy_headers;
        if (conditional) sent.push_back({"if-none-match", "*"});
        return s3_->CopyObject(bucket_, source_key, dest_key, std::move(sent));
      },
      [&] { return size >= 0 && Holds(dest_key, size, &headers, ""); });
  // A copy that replaced the stored headers may have lost the tags on some
  // servers: they are set once more.
  if (done && headers.StoredAwsChunked && !tags.empty()) {
    done = s3_->PutObjectTagging(bucket_, dest_key, tags);
  }
  if (!done) {
    std::string context = WriteContext(
        fmt::format("copying {} to {}", base::Quote(source_key), base::Quote(dest_key)), headers,
        done.error());
    return base::FailWrap(context, std::move(done.error()));
  }
  return {};
}

base::Status Client::CopyObjectInParts(std::string_view source_key, std::string_view dest_key,
                                       int64_t size, int64_t part_size,
                                       const ObjectHeaders& headers, const std::vector<Tag>& tags,
                                       WriteMode mode) const {
  const std::string context =
      fmt::format("copying {} to {} in parts", base::Quote(source_key), base::Quote(dest_key));
  // The part size grows until kMaxParts parts are enough, and it is at least 1: with size 100000
  // and part_size 5, ceil(100000/10000) gives 10, so there are 10000 parts.
  part_size = std::max({part_size, (size + kMaxParts - 1) / kMaxParts, int64_t{1}});
  // Rounded up, e.g. size 25 with part size 10 gives 3; this count is used only in error messages.
  const int64_t parts = (size + part_size - 1) / part_size;

  auto upload = s3_->CreateMultipartUpload(bucket_, dest_key, WriteHeaders(headers, tags));
  if (!upload) {
    std::string why = WriteContext(context, headers, upload.error());
    return base::FailWrap(why, std::move(upload.error()));
  }

  base::Status done;
  std::vector<std::string> etags;
  // Byte ranges are inclusive: with size 25 and part size 10, parts 1 to 3 copy bytes 0-9, 10-19
  // and 20-24. The first failed part stops the loop.
  for (int64_t first = 0; first < size; first += part_size) {
    const int part = static_cast<int>(etags.size()) + 1;
    auto etag = s3_->UploadPartCopy(bucket_, source_key, dest_key, *upload, part, first,
                                    std::min(size, first + part_size) - 1);
    if (!etag) {
      done = base::FailWrap(fmt::format("part {} of {}", part, parts), std::move(etag.error()));
      break;
    }
    etags.push_back(std::move(*etag));
  }
  // Only the completion carries the create-only condition; the upload's creation and the part
  // copies never do.
  if (done) {
    done = WriteOnce(
        "CompleteMultipartUpload", mode,
        [&](bool conditional) {
          std::vector<aws::Header> sent;
          if (conditional) sent.push_back({"if-none-match", "*"});
          return s3_->CompleteMultipartUpload(bucket_, dest_key, *upload, etags, std::move(sent));
        },
        [&] { return Holds(dest_key, size, &headers, ""); });
  }
  if (done) {
    // Some servers take no tags when an upload is created (S3 does); setting
    // them on the finished object holds everywhere. Failing that, the object
    // stands without them and the copy is reported as failed.
    if (tags.empty()) return {};
    if (base::Status tagged = s3_->PutObjectTagging(bucket_, dest_key, tags); !tagged) {
      return base::FailWrap(context + ": setting the tags", std::move(tagged.error()));
    }
    return {};
  }

  // Parts stay stored (and billed) until their upload is completed or aborted.
  if (base::Status aborted = s3_->AbortMultipartUpload(bucket_, dest_key, *upload); !aborted) {
    return base::Fail(fmt::format("{}: {}; aborting upload {} failed too: {}", context,
                                  done.error().message(), base::EscapeControls(*upload),
                                  aborted.error().message()));
  }
  return base::FailWrap(context, std::move(done.error()));
}

base::Result<int64_t> Client::AbortUploadsUnder(std::string_view prefix) const {
  // Every page is gathered before any abort is sent.
  std::vector<aws::MultipartUpload> found;
  std::string key_marker, upload_id_marker;
  for (;;) {
    auto page = s3_->ListMultipartUploads(bucket_, prefix, key_marker, upload_id_marker);
    if (!page) return std::unexpected(page.error());
    found.insert(found.end(), page->uploads.begin(), page->uploads.end());
    base::Result<bool> goes_on = GoesOn(
        "ListMultipartUploads", page->is_truncated, "key marker", !page->next_key_marker.empty(),
        page->next_key_marker == key_marker && page->next_upload_id_marker == upload_id_marker);
    if (!goes_on) return std::unexpected(std::move(goes_on.error()));
    if (!*goes_on) break;
    key_marker = page->next_key_marker;
    upload_id_marker = page->next_upload_id_marker;
  }
  for (const aws::MultipartUpload& upload : found) {
    // The first failed abort ends the call; uploads aborted before it stay aborted.
    if (base::Status aborted = s3_->AbortMultipartUpload(bucket_, upload.key, upload.upload_id);
        !aborted) {
      return base::FailWrap(fmt::format("aborting the upload of {}", base::Quote(upload.key)),
                            std::move(aborted.error()));
    }
  }
  // The number of uploads found, each of which was aborted.
  return static_cast<int64_t>(found.size());
}

bool IsTextFile(std::string_view key) {
  // ".pdf" counts as text here along with the markup, style and script extensions; Extension's
  // lowering makes "INDEX.HTML" match.
  static const std::string_view kTextExtensions[] = {".html", ".htm", ".css",
                                                     ".xml",  ".js",  ".pdf"};
  const std::string extension = Extension(key);
  for (std::string_view e : kTextExtensions) {
    if (extension == e) return true;
  }
  return false;
}

// Case-insensitive, through Extension: "a/B.PDF" matches.
bool IsPDF(std::string_view key) { return Extension(key) == ".pdf"; }

}  // namespace s3ops
