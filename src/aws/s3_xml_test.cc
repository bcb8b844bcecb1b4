/*
 * Feeds literal S3 documents to each decoder and checks the decoded fields, then feeds documents
 * the decoder must reject or report as "no document". The cases pin down behaviour that comes from
 * the parse options and helpers rather than from any one line. These cover all-blank keys, 64-bit
 * sizes, character references, url-decoded names next to an untouched token, and entity references
 * kept as text. They also cover the Header/ArgumentName fallback, the choice of grantee kind, and
 * the value, "" and nullopt outcomes of ownership controls.
 */
#include "aws/s3_xml.h"

#include <gtest/gtest.h>

namespace aws {
namespace {

// One page mixes escaped text, an all-blank key, a size beyond 32 bits and an empty CommonPrefixes
// element. The LastModified of "bad" does no harm because the decoder never reads that element.
TEST(DecodeListObjectsV2Test, DecodesAPage) {
  auto page = DecodeListObjectsV2(R"(<?xml version="1.0" encoding="UTF-8"?>
<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">
  <Name>lessons.example.com</Name><Prefix>25MOLD</Prefix><KeyCount>3</KeyCount>
  <MaxKeys>1000</MaxKeys><IsTruncated>true</IsTruncated>
  <NextContinuationToken>1/AbC+==</NextContinuationToken>
  <Contents><Key>25MOLD/a &amp; b.html</Key><LastModified>2009-10-12T17:50:30.000Z</LastModified>
    <ETag>"x"</ETag><Size>434234</Size><StorageClass>STANDARD</StorageClass></Contents>
  <Contents><Key> </Key><Size>0</Size></Contents>
  <Contents><Key>25MOLD/&#xdc;bung</Key><Size>5000000000</Size>
    <LastModified>bad</LastModified></Contents>
  <CommonPrefixes><Prefix>25MOLDPE02_01/</Prefix></CommonPrefixes>
  <CommonPrefixes><Prefix>/</Prefix></CommonPrefixes>
  <CommonPrefixes></CommonPrefixes>
</ListBucketResult>)");
  ASSERT_TRUE(page) << page.error().message();
  ASSERT_EQ(page->contents.size(), 3u);
  EXPECT_EQ(page->contents[0].key, "25MOLD/a & b.html");
  EXPECT_EQ(page->contents[0].size, 434234);
  EXPECT_EQ(page->contents[1].key, " ");  // a key of blanks survives
  // The parser expands the character reference into its UTF-8 bytes, so the key holds those two
  // bytes, not the reference.
  EXPECT_EQ(page->contents[2].key,
            "25MOLD/\xC3\x9C"
            "bung");
  EXPECT_EQ(page->contents[2].size, 5000000000);
  // The empty <CommonPrefixes> still adds an entry: "" from its missing Prefix.
  EXPECT_EQ(page->common_prefixes, (std::vector<std::string>{"25MOLDPE02_01/", "/", ""}));
  EXPECT_TRUE(page->is_truncated);
  // The "+" and "=" in the token come back untouched because this page is not url-encoded.
  EXPECT_EQ(page->next_continuation_token, "1/AbC+==");
}

// Keys with bytes XML cannot carry come URL-encoded when asked for; the
// token stays as it is, and a page that does not say it is encoded is not
// decoded.
TEST(DecodeListObjectsV2Test, DecodesUrlEncodedNames) {
  auto page = DecodeListObjectsV2(R"(<ListBucketResult><EncodingType>url</EncodingType>
<Contents><Key>25A_01/line%0Dend.html</Key></Contents>
<Contents><Key>25A_01/a+b%2Bc%25d%C3%A9.css</Key></Contents>
<Contents><Key>25A_01/100%</Key></Contents>
<CommonPrefixes><Prefix>25A%0A_01/</Prefix></CommonPrefixes>
<IsTruncated>true</IsTruncated><NextContinuationToken>a%2B+b</NextContinuationToken>
</ListBucketResult>)");
  ASSERT_TRUE(page) << page.error().message();
  ASSERT_EQ(page->contents.size(), 3u);
  // %0D decodes to a CR, the byte that plain XML text would have turned into a LF.
  EXPECT_EQ(page->contents[0].key, "25A_01/line\rend.html");
  // Trace: "+" gives a space, %2B a plus, %25 a percent, and %C3%A9 two raw bytes.
  EXPECT_EQ(page->contents[1].key, "25A_01/a b+c%d\xc3\xa9.css");
  // The trailing "%" has no two hex digits after it, so it is copied as is.
  EXPECT_EQ(page->contents[2].key, "25A_01/100%");
  EXPECT_EQ(page->common_prefixes, (std::vector<std::string>{"25A\n_01/"}));
  // The token is never form-decoded, even on an encoded page.
  EXPECT_EQ(page->next_continuation_token, "a%2B+b");

  auto plain = DecodeListObjectsV2(
      "<ListBucketResult><Contents><Key>a+b%2B</Key></Contents></ListBucketResult>");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->contents.at(0).key, "a+b%2B");
}

TEST(DecodeListObjectsV2Test, EmptyAndBrokenPages) {
  auto empty =
      DecodeListObjectsV2("<ListBucketResult><IsTruncated>false</IsTruncated></ListBucketResult>");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->contents.empty());
  EXPECT_FALSE(empty->is_truncated);

  // Each text either fails to parse or parses with a root other than ListBucketResult, and both
  // cases fail the decode.
  for (const char* text : {"", "not xml", "<ListBucketResult>", "<Error><Code>X</Code></Error>"}) {
    EXPECT_FALSE(DecodeListObjectsV2(text)) << text;
  }
}

TEST(DecodeListMultipartUploadsTest, DecodesAPageAndRefusesOtherDocuments) {
  auto page = DecodeListMultipartUploads(R"(<?xml version="1.0" encoding="UTF-8"?>
<ListMultipartUploadsResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">
  <Bucket>lessons.example.com</Bucket><Prefix>26A_01/</Prefix>
  <NextKeyMarker>26A_01/b.bin</NextKeyMarker><NextUploadIdMarker>id-2</NextUploadIdMarker>
  <IsTruncated>true</IsTruncated>
  <Upload><Key>26A_01/a.bin</Key><UploadId>id-1</UploadId></Upload>
  <Upload><Key>26A_01/b.bin</Key><UploadId>id-2</UploadId></Upload>
</ListMultipartUploadsResult>)");
  ASSERT_TRUE(page) << page.error().message();
  ASSERT_EQ(page->uploads.size(), 2u);
  EXPECT_EQ(page->uploads[1].key, "26A_01/b.bin");
  EXPECT_EQ(page->uploads[1].upload_id, "id-2");
  EXPECT_TRUE(page->is_truncated);
  EXPECT_EQ(page->next_key_marker, "26A_01/b.bin");
  EXPECT_EQ(page->next_upload_id_marker, "id-2");

  // <ListBucketResult/> is well-formed, so it fails only on its root name.
  for (const char* text : {"", "<ListBucketResult/>", "<Error><Code>X</Code></Error>"}) {
    EXPECT_FALSE(DecodeListMultipartUploads(text)) << text;
  }
}

TEST(DecodeListObjectsV2Test, ExpandsNoExternalEntities) {
  auto page = DecodeListObjectsV2(
      "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
      "<ListBucketResult><Contents><Key>&e;</Key></Contents></ListBucketResult>");
  ASSERT_TRUE(page);
  ASSERT_EQ(page->contents.size(), 1u);
  // The reference to the declared external entity stays as the literal text "&e;" in the key;
  // nothing is read from the named file.
  EXPECT_EQ(page->contents[0].key, "&e;");
}

TEST(DecodeErrorBodyTest, ReadsTheFieldsOfAnErrorDocument) {
  auto error = DecodeErrorBody(R"(<?xml version="1.0" encoding="UTF-8"?>
<Error><Code>AuthorizationHeaderMalformed</Code>
<Message>The authorization header is malformed</Message><Region>eu-west-1</Region><RequestId>4442587FB7D0A2F9</RequestId><HostId>h</HostId></Error>)");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, "AuthorizationHeaderMalformed");
  EXPECT_EQ(error->message, "The authorization header is malformed");
  EXPECT_EQ(error->region, "eu-west-1");
  EXPECT_EQ(error->request_id, "4442587FB7D0A2F9");
  // Neither Header nor ArgumentName is present, so header is empty.
  EXPECT_EQ(error->header, "");

  EXPECT_FALSE(DecodeErrorBody(""));
  EXPECT_FALSE(DecodeErrorBody("<html>Bad Gateway</html>"));
  // A well-formed success document is not an error body either.
  EXPECT_FALSE(DecodeErrorBody("<CopyObjectResult><ETag>x</ETag></CopyObjectResult>"));
}

}  // namespace
TEST(DecodeAccessControlPolicyTest, DecodesEveryKindOfGrantee) {
  auto policy = DecodeAccessControlPolicy(R"(<?xml version="1.0" encoding="UTF-8"?>
<AccessControlPolicy xmlns="http://s3.amazonaws.com/doc/2006-03-01/">
  <Owner><ID>o1</ID><DisplayName>web</DisplayName></Owner>
  <AccessControlList>
    <Grant><Grantee xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xsi:type="CanonicalUser">
      <ID>o1</ID></Grantee><Permission>FULL_CONTROL</Permission></Grant>
    <Grant><Grantee xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xsi:type="Group">
      <URI>http://acs.amazonaws.com/groups/global/AllUsers</URI></Grantee>
      <Permission>READ</Permission></Grant>
    <Grant><Grantee xmlns:x="http://www.w3.org/2001/XMLSchema-instance"
      x:type="AmazonCustomerByEmail"><EmailAddress>a@example.com</EmailAddress></Grantee>
      <Permission>READ_ACP</Permission></Grant>
  </AccessControlList>
</AccessControlPolicy>)");
  ASSERT_TRUE(policy) << policy.error().message();
  EXPECT_EQ(policy->owner_id, "o1");
  ASSERT_EQ(policy->grants.size(), 3u);
  EXPECT_EQ(policy->grants[0].kind, Grant::Kind::kCanonicalUser);
  EXPECT_EQ(policy->grants[0].grantee, "o1");
  EXPECT_EQ(policy->grants[1].kind, Grant::Kind::kGroup);
  EXPECT_EQ(policy->grants[1].grantee, "http://acs.amazonaws.com/groups/global/AllUsers");
  EXPECT_EQ(policy->grants[1].permission, "READ");
  // This grantee uses the prefix x instead of xsi, so its kind is found through the scan for an
  // attribute ending in ":type".
  EXPECT_EQ(policy->grants[2].kind, Grant::Kind::kEmail);
  EXPECT_EQ(policy->grants[2].grantee, "a@example.com");

  // A grant that could not be sent back fails rather than being dropped.
  EXPECT_FALSE(DecodeAccessControlPolicy(
      "<AccessControlPolicy><AccessControlList><Grant><Grantee><ID></ID></Grantee>"
      "<Permission>READ</Permission></Grant></AccessControlList></AccessControlPolicy>"));
  EXPECT_FALSE(DecodeAccessControlPolicy("<Tagging/>"));
}

TEST(DecodeObjectOwnershipTest, ReadsTheSettingOrNoneOrNoDocument) {
  EXPECT_EQ(*DecodeObjectOwnership(
                "<OwnershipControls><Rule><ObjectOwnership>BucketOwnerEnforced</ObjectOwnership>"
                "</Rule></OwnershipControls>"),
            "BucketOwnerEnforced");
  // An empty document gives a present "", which differs from the nullopt for a foreign root below.
  EXPECT_EQ(*DecodeObjectOwnership("<OwnershipControls/>"), "");
  // A server that does not know the request answers it as a bucket GET.
  EXPECT_EQ(*DecodeObjectOwnership("<ListBucketResult><Name>b</Name></ListBucketResult>"),
            std::nullopt);
}

// The header an error is about: AWS names it in <Header> (501
// NotImplemented) or <ArgumentName> (400 InvalidArgument), not in the message.
TEST(DecodeErrorBodyTest, ReadsTheHeaderAnErrorNames) {
  // The third case names the header only inside its message, which the decoder does not search, so
  // header stays empty.
  const std::pair<std::string, std::string> cases[] = {
      {"<Error><Code>NotImplemented</Code><Message>A header you provided implies functionality "
       "that is not implemented</Message><Header>If-None-Match</Header></Error>",
       "If-None-Match"},
      {"<Error><Code>InvalidArgument</Code><Message>x</Message><ArgumentName>If-None-Match"
       "</ArgumentName><ArgumentValue>*</ArgumentValue></Error>",
       "If-None-Match"},
      {"<Error><Code>NotImplemented</Code><Message>If-None-Match is not implemented</Message>"
       "</Error>",
       ""},
  };
  for (const auto& [xml, want] : cases) {
    auto error = DecodeErrorBody(xml);
    ASSERT_TRUE(error) << xml;
    EXPECT_EQ(error->header, want) << xml;
  }
}

}  // namespace aws
