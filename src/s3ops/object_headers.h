// What S3 keeps with an object besides its bytes, as far as a write can set
// it again: read from a GetObject or HeadObject answer, and turned back into
// the headers of a PutObject, a CreateMultipartUpload, or the few that a
// CopyObject does not carry over by itself. A carried-over object is its
// source with only its lesson IDs changed; these headers are the rest of it.
//
// Values are kept byte for byte as S3 answered them (user metadata with
// non-ASCII bytes included). Plain values and pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aws/s3_xml.h"
#include "aws/sigv4.h"
#include "base/error.h"

namespace s3ops {

using Tag = aws::Tag;
using Grant = aws::Grant;

struct UserMetadata {
  std::string Name;  // without "x-amz-meta-", in lower case as S3 keeps it
  std::string Value;
};

struct ObjectHeaders {
  std::string ContentType = {};
  std::string ContentEncoding = {};
  std::string ContentLanguage = {};
  std::string ContentDisposition = {};
  std::string CacheControl = {};
  std::string Expires = {};
  std::vector<UserMetadata> Metadata = {};  // in the order of the answer
  std::string WebsiteRedirectLocation = {};
  std::string StorageClass = {};          // "" for STANDARD
  std::string ServerSideEncryption = {};  // "AES256", "aws:kms", "aws:kms:dsse"; "" for none
  std::string KmsKeyId = {};              // with aws:kms: the key, "" for the AWS managed one
  std::string BucketKeyEnabled = {};      // "true", "false", or "" when not said
  // The stored Content-Encoding named "aws-chunked", which ContentEncoding
  // leaves out: a server-side copy must then be told every header anew, or
  // the new object would carry that entry along.
  bool StoredAwsChunked = false;
  // The object ACL's grants, written with the new object (x-amz-grant-*).
  // Empty where the bucket's ACLs are not carried over, and for an ACL that
  // grants only its owner FULL_CONTROL, which every new object gets anyway.
  std::vector<Grant> Grants = {};
};

// What a GetObject or HeadObject answer says about the object.
struct ObjectInfo {
  ObjectHeaders Headers;
  int64_t Size = 0;  // Content-Length
  // x-amz-tagging-count; nullopt when absent. S3 leaves it out both for an
  // object without tags and for a caller not allowed to read them, so an
  // absent count proves nothing: only GetObjectTagging tells.
  std::optional<int64_t> TagCount;
  std::string ETag = {};          // without quotes
  std::string LastModified = {};  // as the answer gave it
  std::string VersionId = {};     // "" on a bucket without versions
};

// The grants to write with a copy of an object whose ACL is `policy`: none
// when the owner's FULL_CONTROL is all it holds (a new object's default),
// else every grant, the owner's own included (explicit grants replace the
// default ACL as a whole).
std::vector<Grant> GrantsToWrite(const aws::AccessControlPolicy& policy);

// The x-amz-grant-* headers for `grants`, one per permission in the order
// first named, each listing its grantees ('id="..."', 'uri="..."',
// 'emailAddress="..."').
std::vector<aws::Header> GrantHeaders(const std::vector<Grant>& grants);

// Reads an answer's headers (names in lower case). Fails for an object
// encrypted with a customer-provided key, which cannot be read without it.
base::Result<ObjectInfo> ReadObjectInfo(const std::vector<aws::Header>& answer);

// The headers that recreate the object on a PutObject or a
// CreateMultipartUpload, with its tags (x-amz-tagging) when there are any.
std::vector<aws::Header> WriteHeaders(const ObjectHeaders& headers, const std::vector<Tag>& tags);

// What a CopyObject must be told because it does not copy it: the website
// redirect location, the storage class, the encryption setting and the
// ACL's grants. Content
// headers, user metadata and tags the copy takes along by itself, except from
// a source stored with "aws-chunked": its content headers and metadata are
// then sent with the REPLACE metadata directive, and `tags` (the source's, as
// read) with the REPLACE tagging directive when there are any.
std::vector<aws::Header> CopyHeaders(const ObjectHeaders& headers,
                                     const std::vector<Tag>& tags = {});

// Why an object encrypted with a customer-provided key fails.
inline constexpr std::string_view kCustomerKeyReason =
    "the object is encrypted with a customer-provided key (SSE-C), which cannot be read without "
    "that key";

}  // namespace s3ops
