// S3's XML documents: ListObjectsV2 pages, error documents, object tags (both
// ways), the answers of multipart uploads, and the part list that completes
// one.
// Uses pugixml, which expands no external entities and follows no DTD.
// Element names are matched without namespaces; unknown elements are
// ignored. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace aws {

struct ListedObject {
  std::string key;   // "" when the entry has none
  int64_t size = 0;  // 0 when the entry has none
};

struct ListObjectsV2Page {
  std::vector<ListedObject> contents;
  std::vector<std::string> common_prefixes;
  bool is_truncated = false;
  std::string next_continuation_token;
};

// Fails when the text is not XML or its root is not ListBucketResult. Keys
// and common prefixes are URL-decoded when the page says <EncodingType>url.
base::Result<ListObjectsV2Page> DecodeListObjectsV2(std::string_view xml);

// One multipart upload in progress: created, neither completed nor aborted.
struct MultipartUpload {
  std::string key;
  std::string upload_id;
};

struct ListMultipartUploadsPage {
  std::vector<MultipartUpload> uploads;
  bool is_truncated = false;
  std::string next_key_marker;
  std::string next_upload_id_marker;
};

// Fails when the text is not XML or its root is not ListMultipartUploadsResult.
base::Result<ListMultipartUploadsPage> DecodeListMultipartUploads(std::string_view xml);

struct S3ErrorBody {
  std::string code;     // "AccessDenied"
  std::string message;  // "Access Denied"
  std::string request_id;
  std::string region;    // AuthorizationHeaderMalformed names the bucket's region here
  std::string endpoint;  // PermanentRedirect names the endpoint to use here
  std::string header;    // the request header the error is about: <Header>, else <ArgumentName>
};

// Whether the text is an XML document whose root element is `name`.
bool HasRootElement(std::string_view xml, std::string_view name);

// nullopt when the text is not an XML document whose root is <Error>.
std::optional<S3ErrorBody> DecodeErrorBody(std::string_view xml);

struct Tag {
  std::string key;
  std::string value;
};

// GetObjectTagging's answer: the tags in the order given. Fails when the
// root is not Tagging.
base::Result<std::vector<Tag>> DecodeTagging(std::string_view xml);

// One grant of an object's ACL: who (by canonical user ID, group URI or
// e-mail address) and what (READ, READ_ACP, WRITE_ACP, FULL_CONTROL, ...).
struct Grant {
  enum class Kind { kCanonicalUser, kGroup, kEmail };
  Kind kind = Kind::kCanonicalUser;
  std::string grantee;  // the ID, URI or address
  std::string permission;
};

struct AccessControlPolicy {
  std::string owner_id;
  std::vector<Grant> grants;  // in the order given
};

// GetObjectAcl's answer. Fails when the root is not AccessControlPolicy or a
// grantee is of a kind this program cannot send back.
base::Result<AccessControlPolicy> DecodeAccessControlPolicy(std::string_view xml);

// GetBucketOwnershipControls' answer: the ObjectOwnership setting of its
// first rule ("BucketOwnerEnforced", "ObjectWriter", ...), "" when the
// document names none (some servers answer 200 with an empty one), or
// nullopt when the answer is some other document (a server that does not
// know the request may answer it as a plain GET of the bucket).
base::Result<std::optional<std::string>> DecodeObjectOwnership(std::string_view xml);

// CreateMultipartUpload's answer: the upload id. Fails without one.
base::Result<std::string> DecodeUploadId(std::string_view xml);

// UploadPartCopy's answer: the part's ETag, as given (quotes included).
// Fails without one.
base::Result<std::string> DecodeCopyPartETag(std::string_view xml);

// The body of CompleteMultipartUpload: parts 1..n with these ETags.
std::string EncodeCompleteMultipartUpload(const std::vector<std::string>& etags);

// The body of PutObjectTagging.
std::string EncodeTagging(const std::vector<Tag>& tags);

}  // namespace aws
