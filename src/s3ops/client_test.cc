#include "s3ops/client.h"

#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "aws/test_http_server.h"

namespace s3ops {
namespace {

TEST(ExtensionRulesTest, IsTextFileAndIsPDF) {
  struct Case {
    const char* key;
    bool text;
    bool pdf;
  };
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
  for (const Case& c : cases) {
    EXPECT_EQ(IsTextFile(c.key), c.text) << c.key;
    EXPECT_EQ(IsPDF(c.key), c.pdf) << c.key;
  }
}

// The Client against a scripted server: paging, name handling and error
// wrapping, with answers a real server would rarely give.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("AWS_ENDPOINT_URL_S3", server_.url().c_str(), 1);
    setenv("AWS_ACCESS_KEY_ID", "AKID", 1);
    setenv("AWS_SECRET_ACCESS_KEY", "SECRET", 1);
    setenv("AWS_CONFIG_FILE", "/nonexistent/config", 1);
    setenv("AWS_SHARED_CREDENTIALS_FILE", "/nonexistent/credentials", 1);
    unsetenv("AWS_PROFILE");
    auto client = Client::NewClient("bkt", "us-west-1", "");
    ASSERT_TRUE(client) << client.error().message();
    client_.emplace(std::move(*client));
  }

  static aws::TestHttpServer::Reply Page(const std::string& inner) {
    return aws::TestHttpServer::Response(200, "<ListBucketResult>" + inner + "</ListBucketResult>");
  }

  aws::TestHttpServer server_;
  std::optional<Client> client_;
};

TEST_F(ClientTest, ListObjectsFollowsContinuationTokensUntilTheLastPage) {
  server_.Script(
      Page("<IsTruncated>true</IsTruncated><NextContinuationToken>t/2+</NextContinuationToken>"
           "<Contents><Key>p/a</Key><Size>1</Size>"
           "<LastModified>2026-01-15T09:30:00.000Z</LastModified></Contents>"));
  // Truncated without a token: the listing ends here.
  server_.Script(Page("<IsTruncated>true</IsTruncated><Contents><Key>p/b</Key></Contents>"));
  auto objects = client_->ListObjects("p/");
  ASSERT_TRUE(objects) << objects.error().message();
  ASSERT_EQ(objects->size(), 2u);
  EXPECT_EQ((*objects)[0].Key, "p/a");
  EXPECT_EQ((*objects)[0].Size, 1);
  EXPECT_EQ((*objects)[1].Key, "p/b");
  EXPECT_EQ((*objects)[1].Size, 0);
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/bkt?list-type=2&prefix=p%2F");
  EXPECT_EQ(requests[1].target, "/bkt?continuation-token=t%2F2%2B&list-type=2&prefix=p%2F");
}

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
            "/bkt?continuation-token=n&delimiter=%2F&list-type=2&prefix=25MOLD");
}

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

TEST_F(ClientTest, FolderExistsAsksForOneKey) {
  server_.Script(
      Page("<IsTruncated>true</IsTruncated><Contents><Key>f/</Key><Size>0</Size></Contents>"));
  server_.Script(Page("<CommonPrefixes><Prefix>f/x/</Prefix></CommonPrefixes>"));
  EXPECT_EQ(client_->FolderExists("f/"), true);
  EXPECT_EQ(client_->FolderExists("f/"), false);  // common prefixes alone do not count
  EXPECT_EQ(server_.requests()[0].target, "/bkt?list-type=2&max-keys=1&prefix=f%2F");
}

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

TEST_F(ClientTest, UploadAndCopyWrapTheirErrors) {
  const auto denied = [] {
    return aws::TestHttpServer::Response(
        403, "<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>");
  };
  server_.Script(denied());
  server_.Script(denied());
  auto uploaded = client_->Upload("d/x.html", "x", "text/html");
  ASSERT_FALSE(uploaded);
  EXPECT_EQ(uploaded.error().message(),
            "uploading \"d/x.html\": PutObject: 403 AccessDenied: Access Denied");
  auto copied = client_->CopyObject("a b", "c");
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().message(),
            "copying \"a b\" to \"c\": CopyObject: 403 AccessDenied: Access Denied");
  EXPECT_EQ(server_.requests()[1].Header("x-amz-copy-source"), "bkt/a%20b");
}

}  // namespace
}  // namespace s3ops
