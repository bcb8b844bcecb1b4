/*
 * Moves object metadata between S3 response headers and request headers. ReadObjectInfo reads a
 * HEAD-style answer into ObjectInfo. WriteHeaders builds a write request's headers from
 * ObjectHeaders and tags, and CopyHeaders builds a server-side copy's, restating content headers
 * only when the stored encoding carried aws-chunked. GrantsToWrite and GrantHeaders turn an ACL
 * into x-amz-grant-* headers, dropping an ACL that holds nothing but the owner's full control.
 */
#include "s3ops/object_headers.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "base/ascii.h"
#include "encoding/content_encoding.h"

namespace s3ops {
namespace {

constexpr std::string_view kMetaPrefix = "x-amz-meta-";

int64_t Number(std::string_view text) {
  int64_t value = 0;
  // The result is ignored: text that is not a number gives 0, and "12abc" gives 12.
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

void Add(std::vector<aws::Header>& out, std::string name, const std::string& value) {
  // An unset (empty) field sends no header at all.
  if (!value.empty()) out.push_back({std::move(name), value});
}

// x-amz-tagging: the tags as a URL query ("key=value&key2=value2").
std::string Tagging(const std::vector<Tag>& tags) {
  std::string text;
  // Tags {a:1} and {b:2} give "a=1&b=2"; with no tags the text is empty and Add skips the header.
  for (const Tag& tag : tags) {
    if (!text.empty()) text += '&';
    text += aws::UriEncode(tag.key, true);
    text += '=';
    text += aws::UriEncode(tag.value, true);
  }
  return text;
}

void AddStorageAndEncryption(std::vector<aws::Header>& out, const ObjectHeaders& headers) {
  Add(out, "x-amz-website-redirect-location", headers.WebsiteRedirectLocation);
  Add(out, "x-amz-storage-class", headers.StorageClass);
  Add(out, "x-amz-server-side-encryption", headers.ServerSideEncryption);
  // The KMS key id and bucket-key flag go out only with aws:kms encryption and are dropped for any
  // other kind.
  if (headers.ServerSideEncryption.starts_with("aws:kms")) {
    Add(out, "x-amz-server-side-encryption-aws-kms-key-id", headers.KmsKeyId);
    Add(out, "x-amz-server-side-encryption-bucket-key-enabled", headers.BucketKeyEnabled);
  }
}

}  // namespace

std::vector<Grant> GrantsToWrite(const aws::AccessControlPolicy& policy) {
  // As soon as one grant is anything but the owner's FULL_CONTROL, all grants are returned; an
  // empty list, or one with only that grant, returns nothing to write.
  for (const Grant& g : policy.grants) {
    const bool owners_own = g.kind == Grant::Kind::kCanonicalUser && g.grantee == policy.owner_id &&
                            g.permission == "FULL_CONTROL";
    if (!owners_own) return policy.grants;
  }
  return {};
}

std::vector<aws::Header> GrantHeaders(const std::vector<Grant>& grants) {
  std::vector<aws::Header> out;
  for (const Grant& g : grants) {
    // "FULL_CONTROL" becomes "x-amz-grant-full-control", and "READ_ACP" becomes
    // "x-amz-grant-read-acp".
    std::string name = "x-amz-grant-" + base::AsciiLower(g.permission);
    for (char& c : name) {
      if (c == '_') c = '-';
    }
    std::string grantee;
    switch (g.kind) {
      case Grant::Kind::kCanonicalUser:
        grantee = "id=\"" + g.grantee + "\"";
        break;
      case Grant::Kind::kGroup:
        grantee = "uri=\"" + g.grantee + "\"";
        break;
      case Grant::Kind::kEmail:
        grantee = "emailAddress=\"" + g.grantee + "\"";
        break;
    }
    // Grantees with the same permission share one header, comma-joined, e.g. id="a", uri="g".
    auto same =
        std::find_if(out.begin(), out.end(), [&](const aws::Header& h) { return h.name == name; });
    if (same == out.end()) {
      out.push_back({std::move(name), std::move(grantee)});
    } else {
      same->value += ", " + grantee;
    }
  }
  return out;
}

base::Result<ObjectInfo> ReadObjectInfo(const std::vector<aws::Header>& answer) {
  ObjectInfo info;
  ObjectHeaders& h = info.Headers;
  for (const aws::Header& header : answer) {
    const std::string& name = header.name;
    const std::string& value = header.value;
    // Names are matched exactly, so they must arrive in lower case; "x-amz-meta-color" is stored
    // as "color".
    if (name.starts_with(kMetaPrefix)) {
      h.Metadata.push_back({name.substr(kMetaPrefix.size()), value});
    } else if (name == "content-type") {
      h.ContentType = value;
    } else if (name == "content-encoding") {
      // aws-chunked is found without regard to case and taken out of the encoding kept, so it is
      // not written again; the flag steers CopyHeaders.
      h.StoredAwsChunked = base::AsciiLower(value).find("aws-chunked") != std::string::npos;
      h.ContentEncoding = h.StoredAwsChunked ? encoding::WithoutAwsChunked(value) : value;
    } else if (name == "content-language") {
      h.ContentLanguage = value;
    } else if (name == "content-disposition") {
      h.ContentDisposition = value;
    } else if (name == "cache-control") {
      h.CacheControl = value;
    } else if (name == "expires") {
      h.Expires = value;
    } else if (name == "x-amz-website-redirect-location") {
      h.WebsiteRedirectLocation = value;
    } else if (name == "x-amz-storage-class") {
      // STANDARD is stored as "", so no storage-class header is sent for it.
      h.StorageClass = value == "STANDARD" ? "" : value;
    } else if (name == "x-amz-server-side-encryption") {
      h.ServerSideEncryption = value;
    } else if (name == "x-amz-server-side-encryption-aws-kms-key-id") {
      h.KmsKeyId = value;
    } else if (name == "x-amz-server-side-encryption-bucket-key-enabled") {
      h.BucketKeyEnabled = value;
    } else if (name == "x-amz-server-side-encryption-customer-algorithm") {
      // An object encrypted with a customer key fails the whole read.
      return base::Fail(std::string(kCustomerKeyReason));
    } else if (name == "x-amz-tagging-count") {
      info.TagCount = Number(value);
    } else if (name == "content-length") {
      info.Size = Number(value);
    } else if (name == "etag") {
      std::string_view etag = value;
      // The quotes are stripped, so "\"abc\"" becomes abc, the unquoted form WriteOutcome keeps.
      if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') {
        etag = etag.substr(1, etag.size() - 2);
      }
      info.ETag = etag;
    } else if (name == "last-modified") {
      info.LastModified = value;
    } else if (name == "x-amz-version-id") {
      // The version "null" means unversioned and is stored as "".
      info.VersionId = value == "null" ? "" : value;
    }
  }
  return info;
}

namespace {

void AddContentHeaders(std::vector<aws::Header>& out, const ObjectHeaders& headers) {
  Add(out, "content-type", headers.ContentType);
  Add(out, "content-encoding", headers.ContentEncoding);
  Add(out, "content-language", headers.ContentLanguage);
  Add(out, "content-disposition", headers.ContentDisposition);
  Add(out, "cache-control", headers.CacheControl);
  Add(out, "expires", headers.Expires);
  for (const UserMetadata& m : headers.Metadata) {
    out.push_back({std::string(kMetaPrefix) + m.Name, m.Value});
  }
}

}  // namespace

std::vector<aws::Header> WriteHeaders(const ObjectHeaders& headers, const std::vector<Tag>& tags) {
  std::vector<aws::Header> out;
  AddContentHeaders(out, headers);
  AddStorageAndEncryption(out, headers);
  Add(out, "x-amz-tagging", Tagging(tags));
  // Grant headers come last, after tagging.
  for (aws::Header& h : GrantHeaders(headers.Grants)) out.push_back(std::move(h));
  return out;
}

std::vector<aws::Header> CopyHeaders(const ObjectHeaders& headers, const std::vector<Tag>& tags) {
  std::vector<aws::Header> out;
  // With aws-chunked stored, the copy replaces the metadata with these headers (aws-chunked
  // removed), and replaces the tags only when there are some; otherwise S3 copies the source's
  // metadata and tags itself.
  if (headers.StoredAwsChunked) {
    out.push_back({"x-amz-metadata-directive", "REPLACE"});
    AddContentHeaders(out, headers);
    if (!tags.empty()) {
      out.push_back({"x-amz-tagging-directive", "REPLACE"});
      out.push_back({"x-amz-tagging", Tagging(tags)});
    }
  }
  // Storage class, encryption and grants are sent on every copy.
  AddStorageAndEncryption(out, headers);
  for (aws::Header& h : GrantHeaders(headers.Grants)) out.push_back(std::move(h));
  return out;
}

}  // namespace s3ops
