/*
 * Tests the extension rules and drive a Client against a local scripted HTTP server. Each test
 * queues replies with Script, calls one Client method, then checks the error message and the
 * requests the server recorded (method, target, headers, body). A test must queue as many replies
 * as the call will send, in the order it sends them, because a missing or extra reply shifts every
 * later answer. SetUp points the S3 endpoint at the fixture's server through the environment
 * before NewClient reads its configuration. Tests that need a second server set that variable
 * again and build their own Client.
 */
#include "s3ops/client.h"

#include <cstdlib>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "aws/digest.h"
#include "aws/test_http_server.h"

namespace s3ops {
namespace {

TEST(ExtensionRulesTest, IsTextFileAndIsPDF) {
  struct Case {
    const char* key;
    bool text;
    bool pdf;
  };
  // Only the last segment's last extension counts. So "x/manual.pdf.html" is text but not PDF,
  // "a/page.html.bak" is neither, and "a/b.html/readme" and "a.pdf/" are neither because their
  // last segment has no extension. A name that is only an extension still counts when it is listed
  // (".js"), which ".htaccess" is not.
  const Case cases[] = {
      {"a/index.html", true, false},
      {"a/STYLE.CSS", true, false},
      {"a/page.Htm", true, false},
      {"a/data.xml", true, false},
      {"a/app.js", true, false},
      {"a/guide.pdf", true, true},
      {"x/Manual.PDF", true, true},
      {"index.html", true, false},
      {"a/notes.txt", false, false},
      {"a/page.html.bak", false, false},
      {"x/manual.pdf.html", true, false},
      {"a/archive", false, false},
      {"x/pdf", false, false},
      {"a/", false, false},
      {"a/file.", false, false},      // the extension is the lone dot
      {"a/.htaccess", false, false},  // the extension is the whole name
      {"a/.js", true, false},
      {"a/b.html/readme", false, false},
      {"dir.js\\readme", false, false},  // a backslash separates too
      {"a\\b.js", true, false},
      {"a.pdf/", false, false},
      {"", false, false},
  };
  // Every key is checked by both functions, and the key is streamed into the failure so the
  // failing row can be told apart.
  for (const Case& c : cases) {
    EXPECT_EQ(IsTextFile(c.key), c.text) << c.key;
    EXPECT_EQ(IsPDF(c.key), c.pdf) << c.key;
  }
}

// The Client against a scripted server: paging, name handling and error
// wrapping, with answers a real server would rarely give.
class ClientTest : public ::testing::Test {
 protected:
  // The variables must be set before NewClient, which loads the configuration once. The config and
  // credentials paths name files that do not exist and AWS_PROFILE is unset, so the machine's own
  // AWS setup cannot change which endpoint or keys the tests use.
  void SetUp() override {
    setenv("AWS_ENDPOINT_URL_S3", server_.url().c_str(), 1);
    setenv("AWS_ACCESS_KEY_ID", "AKID", 1);
    setenv("AWS_SECRET_ACCESS_KEY", "SECRET", 1);
    setenv("AWS_CONFIG_FILE", "/nonexistent/config", 1);
    setenv("AWS_SHARED_CREDENTIALS_FILE", "/nonexistent/credentials", 1);
    unsetenv("AWS_PROFILE");
    auto client = Client::NewClient("bkt", "us-west-1", "");
    ASSERT_TRUE(client) << client.error().message();
    // The client is held in an optional because Client can only be made through NewClient, so the
    // fixture cannot hold one until it has succeeded.
    client_.emplace(std::move(*client));
  }

  // Wraps a fragment in the ListBucketResult root so each listing test only writes the elements
  // that matter to it.
  static aws::TestHttpServer::Reply Page(const std::string& inner) {
    return aws::TestHttpServer::Response(200, "<ListBucketResult>" + inner + "</ListBucketResult>");
  }

  aws::TestHttpServer server_;
  std::optional<Client> client_;
};

// The token "t/2+" must come back percent-encoded as t%2F2%2B on the second request. The second
// page's object has no Size element and is expected to read as 0.
TEST_F(ClientTest, ListObjectsFollowsContinuationTokensUntilTheLastPage) {
  server_.Script(
      Page("<IsTruncated>true</IsTruncated><NextContinuationToken>t/2+</NextContinuationToken>"
           "<Contents><Key>p/a</Key><Size>1</Size>"
           "<LastModified>2026-01-15T09:30:00.000Z</LastModified></Contents>"));
  server_.Script(Page("<IsTruncated>false</IsTruncated><Contents><Key>p/b</Key></Contents>"));
  auto objects = client_->ListObjects("p/");
  ASSERT_TRUE(objects) << objects.error().message();
  ASSERT_EQ(objects->size(), 2u);
  EXPECT_EQ((*objects)[0].Key, "p/a");
  EXPECT_EQ((*objects)[0].Size, 1);
  EXPECT_EQ((*objects)[1].Key, "p/b");
  EXPECT_EQ((*objects)[1].Size, 0);
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The query parameters appear in alphabetical order, and the prefix "p/" is sent as p%2F. Both
  // checks are exact string comparisons, so any change in parameter order breaks them.
  EXPECT_EQ(requests[0].target, "/bkt?encoding-type=url&list-type=2&prefix=p%2F");
  EXPECT_EQ(requests[1].target,
            "/bkt?continuation-token=t%2F2%2B&encoding-type=url&list-type=2&prefix=p%2F");
}

// Only CommonPrefixes become folders, and the Contents entry on the first page is dropped. Exactly
// one trailing slash is removed: "/" becomes "" and "25MOLDPE02_02//" becomes "25MOLDPE02_02/".
TEST_F(ClientTest, ListFoldersStripsOneSlashAndPages) {
  server_.Script(
      Page("<IsTruncated>true</IsTruncated><NextContinuationToken>n</NextContinuationToken>"
           "<Contents><Key>25MOLD.txt</Key></Contents>"
           "<CommonPrefixes><Prefix>25MOLDPE02_01/</Prefix></CommonPrefixes>"
           "<CommonPrefixes><Prefix>/</Prefix></CommonPrefixes>"));
  server_.Script(
      Page("<IsTruncated>false</IsTruncated>"
           "<CommonPrefixes><Prefix>25MOLDPE02_02//</Prefix></CommonPrefixes>"));
  auto folders = client_->ListFolders("25MOLD");
  ASSERT_TRUE(folders) << folders.error().message();
  EXPECT_EQ(*folders, (std::vector<std::string>{"25MOLDPE02_01", "", "25MOLDPE02_02/"}));
  EXPECT_EQ(server_.requests()[1].target,
            "/bkt?continuation-token=n&delimiter=%2F&encoding-type=url&list-type=2&prefix=25MOLD");
}

// The first page lists an object, but the 403 on the second page still fails the whole call. The
// message carries the listing kind and the prefix, here the empty one.
TEST_F(ClientTest, AFailedPageFailsTheWholeListing) {
  server_.Script(
      Page("<IsTruncated>true</IsTruncated><NextContinuationToken>n</NextContinuationToken>"
           "<Contents><Key>a</Key></Contents>"));
  server_.Script(aws::TestHttpServer::Response(
      403, "<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>"));
  auto objects = client_->ListObjects("");
  ASSERT_FALSE(objects);
  EXPECT_EQ(objects.error().message(),
            "listing objects with prefix \"\": ListObjectsV2: 403 AccessDenied: Access Denied");
}

// A page marked truncated that names no continuation token, or the token it
// was asked with, fails the listing rather than ending it early or looping.
TEST_F(ClientTest, ATruncatedPageWithoutAWayOnFailsTheListing) {
  // This valid first page hands out token t1, so the later cases fail on their second request. The
  // first case fails on its only request.
  const std::string first =
      "<IsTruncated>true</IsTruncated><NextContinuationToken>t1</NextContinuationToken>"
      "<Contents><Key>p/a</Key></Contents><CommonPrefixes><Prefix>p/a/</Prefix></CommonPrefixes>";
  struct Case {
    std::vector<std::string> pages;
    size_t requests;
    std::string fault;
  };
  const Case cases[] = {
      {{"<IsTruncated>true</IsTruncated><Contents><Key>p/a</Key></Contents>"},
       1,
       "ListObjectsV2: a page marked truncated names no continuation token"},
      {{first, "<IsTruncated>true</IsTruncated><NextContinuationToken></NextContinuationToken>"},
       2,
       "ListObjectsV2: a page marked truncated names no continuation token"},
      {{first,
        "<IsTruncated>true</IsTruncated><NextContinuationToken>t1</NextContinuationToken>"
        "<Contents><Key>p/b</Key></Contents>"},
       2,
       "ListObjectsV2: a page marked truncated names the continuation token it was asked with"},
  };
  // The same three faults are checked for both listing kinds against the one fixture server. Each
  // round therefore counts only the requests sent since `before`.
  for (const char* listing : {"objects", "folders"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{}: {}", listing, c.fault));
      const size_t before = server_.requests().size();
      for (const std::string& page : c.pages) server_.Script(Page(page));
      // This placeholder stays when a listing wrongly succeeds, so the comparison below fails
      // instead of passing silently.
      std::string fault = "listed";
      if (std::string_view(listing) == "objects") {
        if (auto objects = client_->ListObjects("p/"); !objects) fault = objects.error().message();
      } else {
        if (auto folders = client_->ListFolders("p/"); !folders) fault = folders.error().message();
      }
      EXPECT_EQ(fault, fmt::format("listing {} with prefix \"p/\": {}", listing, c.fault));
      EXPECT_EQ(server_.requests().size() - before, c.requests);
    }
  }
}

// The first reply is marked truncated and names no continuation token, yet FolderExists answers
// true without failing. It asks for one key (max-keys=1), and a single Contents entry settles the
// answer, even a zero-byte "f/" key.
TEST_F(ClientTest, FolderExistsAsksForOneKey) {
  server_.Script(
      Page("<IsTruncated>true</IsTruncated><Contents><Key>f/</Key><Size>0</Size></Contents>"));
  server_.Script(Page("<CommonPrefixes><Prefix>f/x/</Prefix></CommonPrefixes>"));
  EXPECT_EQ(client_->FolderExists("f/"), true);
  EXPECT_EQ(client_->FolderExists("f/"), false);  // common prefixes alone do not count
  EXPECT_EQ(server_.requests()[0].target,
            "/bkt?encoding-type=url&list-type=2&max-keys=1&prefix=f%2F");
}

// A refused request is reported as "downloading". A body cut short (Content-Length 10, four bytes
// sent, then the connection closes) is reported as "reading". The short reply is queued three
// times because the read is tried three times before it gives up.
TEST_F(ClientTest, DownloadTellsAFailedRequestFromABrokenBody) {
  server_.Script(aws::TestHttpServer::Response(
      403, "<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>"));
  auto denied = client_->Download("k 1");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().message(),
            "downloading \"k 1\": GetObject: 403 AccessDenied: Access Denied");

  for (int i = 0; i < 3; ++i) {
    server_.Script({"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcd", /*close=*/true});
  }
  auto broken = client_->Download("k 1");
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error().message(), ::testing::StartsWith("reading \"k 1\": GetObject: "));
  EXPECT_THAT(broken.error().message(), ::testing::HasSubstr("(after 3 attempts)"));
}

// Each call gets one 403. The copy source is checked to carry the bucket name and the key with its
// space percent-encoded.
TEST_F(ClientTest, UploadAndCopyWrapTheirErrors) {
  const auto denied = [] {
    return aws::TestHttpServer::Response(
        403, "<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>");
  };
  server_.Script(denied());
  server_.Script(denied());
  auto uploaded = client_->Upload("d/x.html", "x", {.ContentType = "text/html"});
  ASSERT_FALSE(uploaded);
  EXPECT_EQ(uploaded.error().message(),
            "uploading \"d/x.html\": PutObject: 403 AccessDenied: Access Denied");
  auto copied = client_->CopyObject("a b", "c");
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().message(),
            "copying \"a b\" to \"c\": CopyObject: 403 AccessDenied: Access Denied");
  EXPECT_EQ(server_.requests()[1].Header("x-amz-copy-source"), "bkt/a%20b");
}

// Twelve replies are queued for twelve requests. d/a gets its PUT, a tag read-back that returns an
// empty TagSet, then a tagging PUT. d/b gets a PUT and a tagging PUT with no read-back, d/c (no
// tags) only a PUT, and d/d a PUT and a tagging PUT that is refused. Then e and f each get a copy
// and a tagging PUT.
TEST_F(ClientTest, TagsAServerDropsAreSetAfterEachWriteOfThatKind) {
  using R = aws::TestHttpServer;
  const auto ok = [] { return R::Response(200, ""); };
  const auto copied = [] { return R::Response(200, "<CopyObjectResult/>"); };
  const auto tagging = [](const std::string& tags) {
    return R::Response(200, "<Tagging><TagSet>" + tags + "</TagSet></Tagging>");
  };
  const std::vector<Tag> tags = {{"k", "v"}, {"a", "1"}};
  // StoredAwsChunked is the only field set in these copy headers. Per the comment before the copy
  // replies, the two copies below are ones that replace stored headers, and each one is expected
  // to be followed by a tagging PUT.
  ObjectHeaders chunked;
  chunked.StoredAwsChunked = true;

  // Uploads: the first one's tags are read back and found dropped; from
  // then on every upload with tags sets them, and only one without any
  // is left alone.
  server_.Script(ok());
  server_.Script(tagging(""));
  for (int i = 0; i < 5; ++i) server_.Script(ok());
  server_.Script(
      R::Response(403, "<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>"));
  // A copy that replaces stored headers sends the tags and sets them again
  // after it, whatever the server did with them.
  server_.Script(copied());
  server_.Script(ok());
  server_.Script(copied());
  server_.Script(ok());
  ASSERT_TRUE(client_->Upload("d/a", "a", {}, tags));
  ASSERT_TRUE(client_->Upload("d/b", "b", {}, tags));
  ASSERT_TRUE(client_->Upload("d/c", "c"));
  auto failed = client_->Upload("d/d", "d", {}, tags);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "uploading \"d/d\": setting its tags: PutObjectTagging: 403 AccessDenied: Access "
            "Denied");
  ASSERT_TRUE(client_->CopyObject("s/e", "d/e", chunked, WriteMode::kReplace, -1, tags));
  ASSERT_TRUE(client_->CopyObject("s/f", "d/f", chunked, WriteMode::kReplace, -1, tags));

  std::vector<std::string> sent;
  for (const auto& request : server_.requests())
    sent.push_back(request.method + " " + request.target);
  EXPECT_THAT(
      sent, ::testing::ElementsAre(
                "PUT /bkt/d/a", "GET /bkt/d/a?tagging=", "PUT /bkt/d/a?tagging=", "PUT /bkt/d/b",
                "PUT /bkt/d/b?tagging=", "PUT /bkt/d/c", "PUT /bkt/d/d", "PUT /bkt/d/d?tagging=",
                "PUT /bkt/d/e", "PUT /bkt/d/e?tagging=", "PUT /bkt/d/f", "PUT /bkt/d/f?tagging="));
  // Tags travel in the x-amz-tagging header in the order they were given, not sorted.
  EXPECT_EQ(server_.requests()[0].Header("x-amz-tagging"), "k=v&a=1");
  // Request 8 is the copy of d/e. It asks for the tags to be replaced and sends them itself, yet a
  // tagging PUT still follows it.
  EXPECT_EQ(server_.requests()[8].Header("x-amz-tagging-directive"), "REPLACE");
  EXPECT_EQ(server_.requests()[8].Header("x-amz-tagging"), "k=v&a=1");
}

// The permission the read needs is named before the server's own error.
TEST_F(ClientTest, ARefusedTagReadNamesThePermission) {
  server_.Script(aws::TestHttpServer::Response(
      403, "<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>"));
  auto tags = client_->Tags("s/p.html");
  ASSERT_FALSE(tags);
  EXPECT_EQ(tags.error().message(),
            "reading tags of \"s/p.html\", which takes s3:GetObjectTagging: GetObjectTagging: 403 "
            "AccessDenied: Access Denied");
}

// A 200 answer whose body happens to be S3 error XML is returned as the object's bytes with its
// content type. Only one request is sent, so it was not taken for an error and retried.
TEST_F(ClientTest, AnObjectThatReadsLikeAnErrorDocumentIsJustAnObject) {
  const std::string body =
      "<?xml version=\"1.0\"?><Error><Code>InternalError</Code><Message>boom</Message></Error>";
  server_.Script(aws::TestHttpServer::Response(200, body, "Content-Type: application/xml\r\n"));
  auto object = client_->Download("err.xml");
  ASSERT_TRUE(object) << object.error().message();
  EXPECT_EQ(object->Body, body);
  EXPECT_EQ(object->Info.Headers.ContentType, "application/xml");
  EXPECT_EQ(server_.requests().size(), 1u);
}

// A 400 InvalidRequest with this exact server message gets the SSE-C explanation put in front of
// the server's error.
TEST_F(ClientTest, CustomerKeyObjectsFailSayingSo) {
  server_.Script(aws::TestHttpServer::Response(
      400,
      "<Error><Code>InvalidRequest</Code><Message>The object was stored using a form of Server "
      "Side Encryption. The correct parameters must be provided to retrieve the "
      "object.</Message></Error>"));
  auto got = client_->Download("k");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "downloading \"k\": the object is encrypted with a customer-provided key (SSE-C), "
            "which cannot be read without that key: GetObject: 400 InvalidRequest: The object was "
            "stored using a form of Server Side Encryption. The correct parameters must be "
            "provided to retrieve the object.");

  // HEAD answers have no body, so this 400 carries only a status line and a request id. The SSE-C
  // explanation is appended after them as a possible cause.
  server_.Script({"HTTP/1.1 400 Bad Request\r\nx-amz-request-id: R9\r\nContent-Length: 0\r\n\r\n"});
  auto head = client_->Head("k");
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().message(),
            "looking up \"k\": HeadObject: 400 Bad Request (request id R9); S3 answers so when "
            "the object is encrypted with a customer-provided key (SSE-C), which cannot be read "
            "without that key");

  // A server that serves such an object anyway says what it is.
  server_.Script(aws::TestHttpServer::Response(
      200, "x", "x-amz-server-side-encryption-customer-algorithm: AES256\r\n"));
  // A 200 that carries the customer-algorithm header also fails. Its message has no server error
  // because none was given.
  auto served = client_->Download("k");
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error().message(),
            "downloading \"k\": the object is encrypted with a customer-provided key (SSE-C), "
            "which cannot be read without that key");
}

// A size of 25 with parts of 10 gives three parts: 0-9, 10-19 and 20-24. The last part is the
// 5-byte remainder.
TEST_F(ClientTest, CopyInPartsSendsRangesInOrderAndAbortsOnFailure) {
  const auto created = [] {
    return aws::TestHttpServer::Response(200,
                                         "<InitiateMultipartUploadResult><UploadId>u/1+</UploadId>"
                                         "</InitiateMultipartUploadResult>");
  };
  const auto part = [](int n) {
    return aws::TestHttpServer::Response(
        200, fmt::format("<CopyPartResult><ETag>\"e{}\"</ETag></CopyPartResult>", n));
  };
  server_.Script(created());
  server_.Script(part(1));
  server_.Script(part(2));
  server_.Script(part(3));
  server_.Script(aws::TestHttpServer::Response(200, "<CompleteMultipartUploadResult/>"));
  server_.Script(aws::TestHttpServer::Response(200, ""));
  ObjectHeaders headers;
  headers.ContentType = "video/mp4";
  headers.StorageClass = "STANDARD_IA";
  // The content type, storage class and tags go on the request that creates the upload.
  ASSERT_TRUE(client_->CopyObjectInParts("s/big file", "d/big", 25, 10, headers, {{"k", "v"}}));

  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(requests[0].method + " " + requests[0].target, "POST /bkt/d/big?uploads=");
  EXPECT_EQ(requests[0].Header("content-type"), "video/mp4");
  EXPECT_EQ(requests[0].Header("x-amz-storage-class"), "STANDARD_IA");
  EXPECT_EQ(requests[0].Header("x-amz-tagging"), "k=v");
  const char* ranges[] = {"bytes=0-9", "bytes=10-19", "bytes=20-24"};
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(requests[i].method + " " + requests[i].target,
              fmt::format("PUT /bkt/d/big?partNumber={}&uploadId=u%2F1%2B", i));
    EXPECT_EQ(requests[i].Header("x-amz-copy-source"), "bkt/s/big%20file");
    EXPECT_EQ(requests[i].Header("x-amz-copy-source-range"), ranges[i - 1]);
  }
  // The upload id "u/1+" appears percent-encoded in the query of every part, of the completion and
  // of any abort.
  EXPECT_EQ(requests[4].method + " " + requests[4].target, "POST /bkt/d/big?uploadId=u%2F1%2B");
  // The completion body lists each part's number with the ETag that part's answer returned, quotes
  // included, in part order.
  EXPECT_EQ(requests[4].body,
            "<CompleteMultipartUpload xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
            "<Part><PartNumber>1</PartNumber><ETag>\"e1\"</ETag></Part>"
            "<Part><PartNumber>2</PartNumber><ETag>\"e2\"</ETag></Part>"
            "<Part><PartNumber>3</PartNumber><ETag>\"e3\"</ETag></Part>"
            "</CompleteMultipartUpload>");
  // Tags are set once more on the finished object, as the sixth request, even though they were
  // already sent on creation.
  EXPECT_EQ(requests[5].method + " " + requests[5].target, "PUT /bkt/d/big?tagging=");
  EXPECT_EQ(requests[5].body,
            "<Tagging xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><TagSet>"
            "<Tag><Key>k</Key><Value>v</Value></Tag></TagSet></Tagging>");
  // The tagging body's Content-MD5 header is the base64 MD5 of that exact body.
  EXPECT_EQ(requests[5].Header("content-md5"), aws::Md5Base64(requests[5].body));

  // A part that fails, or a completion that reports an error in its 200
  // answer, aborts the upload.
  const aws::TestHttpServer::Reply denied = aws::TestHttpServer::Response(
      403, "<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>");
  const aws::TestHttpServer::Reply error_in_200 = aws::TestHttpServer::Response(
      200, "<Error><Code>EntityTooSmall</Code><Message>too small</Message></Error>");
  // Every case must end with a DELETE of the upload. The replies after the failing step are the
  // abort's answer, either 204 or another 403. When the abort fails too, both errors share one
  // message.
  struct Case {
    std::vector<aws::TestHttpServer::Reply> replies;
    std::string message;
  };
  const Case cases[] = {
      {{created(), part(1), denied, aws::TestHttpServer::Response(204, "")},
       "copying \"s\" to \"d\" in parts: part 2 of 3: UploadPartCopy: 403 AccessDenied: Access "
       "Denied"},
      {{created(), part(1), part(2), part(3), error_in_200, aws::TestHttpServer::Response(204, "")},
       "copying \"s\" to \"d\" in parts: CompleteMultipartUpload: 200 EntityTooSmall: too small"},
      {{created(), denied, denied},
       "copying \"s\" to \"d\" in parts: part 1 of 3: UploadPartCopy: 403 AccessDenied: Access "
       "Denied; aborting upload u/1+ failed too: AbortMultipartUpload: 403 AccessDenied: Access "
       "Denied"},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh server and client, so replies left unused by one case cannot leak
    // into the next. The endpoint variable is repointed before NewClient reads it.
    aws::TestHttpServer server;
    for (const auto& reply : c.replies) server.Script(reply);
    setenv("AWS_ENDPOINT_URL_S3", server.url().c_str(), 1);
    auto client = Client::NewClient("bkt", "us-west-1", "");
    ASSERT_TRUE(client);
    auto copied = client->CopyObjectInParts("s", "d", 25, 10, {}, {});
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().message(), c.message);
    const auto sent = server.requests();
    // The request count must equal the number of queued replies, which shows the copy stops at the
    // first failure and sends only the abort after it.
    ASSERT_EQ(sent.size(), c.replies.size()) << c.message;
    EXPECT_EQ(sent.back().method + " " + sent.back().target, "DELETE /bkt/d?uploadId=u%2F1%2B");
  }

  // Tags refused on the finished object: reported; the object stays.
  aws::TestHttpServer server;
  for (const auto& reply :
       {created(), part(1), aws::TestHttpServer::Response(200, "<CompleteMultipartUploadResult/>"),
        denied}) {
    server.Script(reply);
  }
  setenv("AWS_ENDPOINT_URL_S3", server.url().c_str(), 1);
  auto copied = Client::NewClient("bkt", "us-west-1", "")
                    ->CopyObjectInParts("s", "d", 5, 10, {}, {{"k", "v"}});
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().message(),
            "copying \"s\" to \"d\" in parts: setting the tags: PutObjectTagging: 403 "
            "AccessDenied: Access Denied");
  // Four requests were sent (create, one part, completion, tagging), and no DELETE was among them.
  EXPECT_EQ(server.requests().size(), 4u);
}

}  // namespace
}  // namespace s3ops
