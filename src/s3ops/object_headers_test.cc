/*
 * Tests that ReadObjectInfo keeps only what a write can set again from a full S3 answer, and that
 * WriteHeaders and CopyHeaders turn it back into request headers in a fixed order. It also checks
 * that a stored "aws-chunked" encoding is dropped and makes a copy resend its content headers
 * under REPLACE directives. It checks that grants are written only when the ACL differs from the
 * owner-only default. The aws::Header operator== lets ElementsAre and EXPECT_EQ compare whole
 * header lists.
 */
#include "s3ops/object_headers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace aws {
// For matchers: found by argument-dependent lookup.
bool operator==(const Header& a, const Header& b) { return a.name == b.name && a.value == b.value; }
}  // namespace aws

namespace s3ops {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A GetObject answer of a page served as a website, as S3 sends it.
const std::vector<aws::Header> kAnswer = {
    {"x-amz-id-2", "id"},
    {"x-amz-request-id", "R1"},
    {"date", "Wed, 14 Jan 2026 09:30:00 GMT"},
    {"last-modified", "Tue, 13 Jan 2026 08:00:00 GMT"},
    {"etag", "\"abc\""},
    {"x-amz-server-side-encryption", "aws:kms"},
    {"x-amz-server-side-encryption-aws-kms-key-id", "arn:aws:kms:us-west-1:1:key/k1"},
    {"x-amz-server-side-encryption-bucket-key-enabled", "true"},
    {"x-amz-meta-author", "J\xc3\xa9r\xc3\xb4me"},  // UTF-8 bytes as they came
    {"x-amz-meta-reviewed", "=?UTF-8?B?w6l0w6k=?="},
    {"x-amz-meta-empty", ""},
    {"x-amz-website-redirect-location", "/26MOLDPE02_01/index.html"},
    {"x-amz-storage-class", "STANDARD_IA"},
    {"x-amz-tagging-count", "2"},
    {"cache-control", "max-age=3600"},
    {"content-disposition", "attachment; filename=\"page.html\""},
    {"content-encoding", "gzip"},
    {"content-language", "de-DE"},
    {"expires", "Thu, 01 Jan 2037 00:00:00 GMT"},
    {"content-type", "text/html; charset=utf-8"},
    {"content-length", "1234"},
    {"server", "AmazonS3"},
};

// kAnswer also carries request ids, date, etag, server and length; these have no ObjectHeaders
// field, so reading must skip them without failing.
TEST(ObjectHeadersTest, ReadsWhatAWriteCanSetAndNothingElse) {
  auto info = ReadObjectInfo(kAnswer);
  ASSERT_TRUE(info) << info.error().message();
  const ObjectHeaders& h = info->Headers;
  EXPECT_EQ(h.ContentType, "text/html; charset=utf-8");
  EXPECT_EQ(h.ContentEncoding, "gzip");
  EXPECT_EQ(h.ContentLanguage, "de-DE");
  EXPECT_EQ(h.ContentDisposition, "attachment; filename=\"page.html\"");
  EXPECT_EQ(h.CacheControl, "max-age=3600");
  EXPECT_EQ(h.Expires, "Thu, 01 Jan 2037 00:00:00 GMT");
  // Three entries, in answer order: the empty-valued x-amz-meta-empty is kept as an entry, not
  // dropped.
  ASSERT_EQ(h.Metadata.size(), 3u);
  EXPECT_EQ(h.Metadata[0].Name, "author");
  EXPECT_EQ(h.Metadata[0].Value, "J\xc3\xa9r\xc3\xb4me");
  EXPECT_EQ(h.Metadata[1].Value, "=?UTF-8?B?w6l0w6k=?=");
  EXPECT_EQ(h.Metadata[2].Value, "");
  EXPECT_EQ(h.WebsiteRedirectLocation, "/26MOLDPE02_01/index.html");
  EXPECT_EQ(h.StorageClass, "STANDARD_IA");
  EXPECT_EQ(h.ServerSideEncryption, "aws:kms");
  // The key id is kept because the encryption is aws:kms; the ETag's quotes and the id's text are
  // not touched here.
  EXPECT_EQ(h.KmsKeyId, "arn:aws:kms:us-west-1:1:key/k1");
  EXPECT_EQ(h.BucketKeyEnabled, "true");
  // The count comes from the string "2" in x-amz-tagging-count, and the size from content-length
  // "1234".
  EXPECT_EQ(info->TagCount, 2);
  EXPECT_EQ(info->Size, 1234);

  // "STANDARD" is read as "", so a later write sends no storage-class header for the default
  // class.
  auto plain = ReadObjectInfo({{"x-amz-storage-class", "STANDARD"}, {"content-length", "0"}});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->Headers.StorageClass, "");
  // No count is no proof of no tags.
  EXPECT_EQ(plain->TagCount, std::nullopt);
}

TEST(ObjectHeadersTest, CustomerKeyObjectsCannotBeRead) {
  // An answer that carries the SSE-C algorithm and key-MD5 headers.
  auto info = ReadObjectInfo({{"x-amz-server-side-encryption-customer-algorithm", "AES256"},
                              {"x-amz-server-side-encryption-customer-key-md5", "m"}});
  ASSERT_FALSE(info);
  // The error text equals kCustomerKeyReason exactly, so callers can show or match that reason.
  EXPECT_EQ(info.error().message(), kCustomerKeyReason);
}

// The write order is content headers, then metadata in answer order, then redirect, storage class,
// the three encryption headers, and x-amz-tagging last.
TEST(ObjectHeadersTest, WritesEveryHeaderBackAndTagsAsAQuery) {
  const ObjectHeaders headers = ReadObjectInfo(kAnswer)->Headers;
  const std::vector<Tag> tags = {{"course", "MOLD PE02"}, {"a&b=c", "\xc3\xbc/+"}};
  // Tags are sent as a query string. In "MOLD PE02" the space becomes %20. In the key "a&b=c", '&'
  // and '=' become %26 and %3D, so only the separators stay bare. In the value, '/' and '+' become
  // %2F and %2B, and each of the two non-ASCII bytes becomes its own %XX.
  EXPECT_THAT(
      WriteHeaders(headers, tags),
      ElementsAre(aws::Header{"content-type", "text/html; charset=utf-8"},
                  aws::Header{"content-encoding", "gzip"}, aws::Header{"content-language", "de-DE"},
                  aws::Header{"content-disposition", "attachment; filename=\"page.html\""},
                  aws::Header{"cache-control", "max-age=3600"},
                  aws::Header{"expires", "Thu, 01 Jan 2037 00:00:00 GMT"},
                  aws::Header{"x-amz-meta-author", "J\xc3\xa9r\xc3\xb4me"},
                  aws::Header{"x-amz-meta-reviewed", "=?UTF-8?B?w6l0w6k=?="},
                  aws::Header{"x-amz-meta-empty", ""},
                  aws::Header{"x-amz-website-redirect-location", "/26MOLDPE02_01/index.html"},
                  aws::Header{"x-amz-storage-class", "STANDARD_IA"},
                  aws::Header{"x-amz-server-side-encryption", "aws:kms"},
                  aws::Header{"x-amz-server-side-encryption-aws-kms-key-id",
                              "arn:aws:kms:us-west-1:1:key/k1"},
                  aws::Header{"x-amz-server-side-encryption-bucket-key-enabled", "true"},
                  aws::Header{"x-amz-tagging", "course=MOLD%20PE02&a%26b%3Dc=%C3%BC%2F%2B"}));

  // A copy is told only what it would not carry over by itself.
  EXPECT_THAT(
      CopyHeaders(headers),
      ElementsAre(aws::Header{"x-amz-website-redirect-location", "/26MOLDPE02_01/index.html"},
                  aws::Header{"x-amz-storage-class", "STANDARD_IA"},
                  aws::Header{"x-amz-server-side-encryption", "aws:kms"},
                  aws::Header{"x-amz-server-side-encryption-aws-kms-key-id",
                              "arn:aws:kms:us-west-1:1:key/k1"},
                  aws::Header{"x-amz-server-side-encryption-bucket-key-enabled", "true"}));

  // SSE-S3 has no key; an object without settings adds nothing.
  ObjectHeaders s3_managed;
  s3_managed.ServerSideEncryption = "AES256";
  // A key id left over beside AES256 is not sent: SSE-S3 takes no key, so only one header is
  // expected.
  s3_managed.KmsKeyId = "stray";
  EXPECT_THAT(CopyHeaders(s3_managed),
              ElementsAre(aws::Header{"x-amz-server-side-encryption", "AES256"}));
  // Default headers with no tags give no headers from either function; an empty tag list adds no
  // x-amz-tagging.
  EXPECT_THAT(WriteHeaders({}, {}), IsEmpty());
  EXPECT_THAT(CopyHeaders({}), IsEmpty());
}

// Some servers store the framing a client uploaded with as a content
// encoding; the new object must not carry it, whichever way it is written.
TEST(ObjectHeadersTest, StoredAwsChunkedIsLeftOffEveryWrite) {
  struct Case {
    // The content-encoding as stored, which may list several codings.
    const char* stored;
    // What is left once every aws-chunked entry is removed.
    const char* kept;  // "" when no content-encoding remains
  };
  // The three cases put aws-chunked alone, first in a list without spaces, and last after ", " in
  // upper case. Removal must therefore ignore case and the list separators.
  const Case cases[] = {
      {"aws-chunked", ""}, {"aws-chunked,gzip", "gzip"}, {"br, AWS-CHUNKED", "br"}};
  for (const Case& c : cases) {
    auto info = ReadObjectInfo({{"content-type", "text/html"},
                                {"content-encoding", c.stored},
                                {"x-amz-meta-author", "a"},
                                {"x-amz-storage-class", "STANDARD_IA"}});
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Headers.ContentEncoding, c.kept) << c.stored;
    // For such a source the copy leads with the REPLACE metadata directive, then resends content
    // headers and metadata as WriteHeaders would order them. Storage class follows, as for any
    // copy.
    std::vector<aws::Header> expected = {{"x-amz-metadata-directive", "REPLACE"},
                                         {"content-type", "text/html"}};
    // When nothing is left, no content-encoding header is expected at all, not an empty one.
    if (*c.kept != '\0') expected.push_back({"content-encoding", c.kept});
    expected.push_back({"x-amz-meta-author", "a"});
    expected.push_back({"x-amz-storage-class", "STANDARD_IA"});
    // A server-side copy is told every header anew instead of copying them.
    EXPECT_EQ(CopyHeaders(info->Headers), expected) << c.stored;
    // The PutObject form is checked too: it scans for content-encoding and expects "" when the
    // header is absent.
    std::string written;
    for (const aws::Header& header : WriteHeaders(info->Headers, {})) {
      if (header.name == "content-encoding") written = header.value;
    }
    EXPECT_EQ(written, c.kept) << c.stored;
  }
  // Such a copy is told the tags read too, and that they replace the source's.
  auto info = ReadObjectInfo({{"content-encoding", "aws-chunked"}});
  // Even with no content headers, REPLACE is sent for metadata. The tags follow with their own
  // REPLACE directive: "a b" gives a%20b, and an empty value still gives "t=".
  EXPECT_EQ(CopyHeaders(info->Headers, {{"k", "a b"}, {"t", ""}}),
            (std::vector<aws::Header>{{"x-amz-metadata-directive", "REPLACE"},
                                      {"x-amz-tagging-directive", "REPLACE"},
                                      {"x-amz-tagging", "k=a%20b&t="}}));
  // Other encodings are kept byte for byte and copied by the server itself,
  // tags included.
  auto plain = ReadObjectInfo({{"content-encoding", " gzip"}});
  // The leading space survives, so only a value that names aws-chunked is split and rewritten.
  EXPECT_EQ(plain->Headers.ContentEncoding, " gzip");
  // Nothing is sent even though tags are passed, because the server copies content, metadata and
  // tags of a plain source itself.
  EXPECT_THAT(CopyHeaders(plain->Headers, {{"k", "v"}}), IsEmpty());
}

TEST(ObjectHeadersTest, GrantsGoWithTheOwnersOwnOnlyWhenTheAclIsNotTheDefault) {
  const Grant owner{Grant::Kind::kCanonicalUser, "o1", "FULL_CONTROL"};
  const Grant everyone{Grant::Kind::kGroup, "http://acs.amazonaws.com/groups/global/AllUsers",
                       "READ"};
  const Grant reader{Grant::Kind::kCanonicalUser, "u2", "READ"};
  const Grant mail{Grant::Kind::kEmail, "a@example.com", "READ_ACP"};
  // The default ACL: a new object gets it without any header.
  EXPECT_THAT(GrantsToWrite({"o1", {owner}}), IsEmpty());
  // Both an owner-only ACL and one with no grants at all give no grants, since a new object gets
  // the owner's FULL_CONTROL anyway.
  EXPECT_THAT(GrantsToWrite({"o1", {}}), IsEmpty());
  // Explicit grants replace the default, so the owner's own goes along.
  const std::vector<Grant> shared = GrantsToWrite({"o1", {owner, everyone, reader, mail}});
  // Once any other grant exists, all four are written, the owner's included. A lone FULL_CONTROL
  // held by another id ("o2") is not the default either and is kept.
  EXPECT_EQ(shared.size(), 4u);
  // Another account's FULL_CONTROL is no default.
  EXPECT_EQ(
      GrantsToWrite({"o1", {Grant{Grant::Kind::kCanonicalUser, "o2", "FULL_CONTROL"}}}).size(), 1u);

  // Headers are grouped by permission in first-seen order (FULL_CONTROL, READ, READ_ACP). The READ
  // header joins the group's uri and the user's id with ", ", in grant order.
  EXPECT_THAT(GrantHeaders(shared),
              ElementsAre(aws::Header{"x-amz-grant-full-control", "id=\"o1\""},
                          aws::Header{"x-amz-grant-read",
                                      "uri=\"http://acs.amazonaws.com/groups/global/AllUsers\", "
                                      "id=\"u2\""},
                          aws::Header{"x-amz-grant-read-acp", "emailAddress=\"a@example.com\""}));
  ObjectHeaders headers;
  headers.Grants = {everyone};
  // Grants held in ObjectHeaders are sent the same way by a PutObject-style write and by a copy.
  for (const std::vector<aws::Header>& sent : {WriteHeaders(headers, {}), CopyHeaders(headers)}) {
    EXPECT_THAT(
        sent, ElementsAre(aws::Header{"x-amz-grant-read",
                                      "uri=\"http://acs.amazonaws.com/groups/global/AllUsers\""}));
  }
}

}  // namespace
}  // namespace s3ops
