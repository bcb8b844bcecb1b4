// s3ops::Client against a local S3 server that checks every signature
// (s3server.py): moto, or the RADOS Gateway when COURSECARRY_S3_SERVER=rgw.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "s3_test_server.h"
#include "s3ops/client.h"

namespace s3ops {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Created by the harness in SetUpTestSuite before any test runs.
constexpr const char* kBucket = "lessons.example.com";

// One server serves the whole suite; each test gets its own HOME and a freshly reset environment.
class ClientIntegrationTest : public ::testing::Test {
 protected:
  // A failed ASSERT here only leaves this function, so server_ stays null and every test then
  // fails at the ASSERT_NE in SetUp.
  static void SetUpTestSuite() {
    auto started = harness::TestS3Server::Start({.buckets = {kBucket}});
    ASSERT_TRUE(started) << started.error().message();
    // Owned through this raw pointer until TearDownTestSuite deletes it, which stops the harness.
    server_ = started->release();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(server_, nullptr);
    // mkdtemp fills in the X's inside pattern and returns it, and home_ copies the name, so each
    // test gets a new, empty directory.
    char pattern[] = "/tmp/s3ops_integration.XXXXXX";
    home_ = mkdtemp(pattern);
    std::filesystem::create_directories(home_ + "/.aws");
    // Called again for each test. It drops every AWS_ variable, so a variable that an earlier test
    // changed or unset (the secret, AWS_PROFILE, the endpoint) is back to the server's values.
    server_->SetEnvironment(home_);
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

  Client NewClient(const std::string& profile = "") {
    auto client = Client::NewClient(kBucket, "", profile);
    EXPECT_TRUE(client) << client.error().message();
    return std::move(*client);
  }

  void WriteAwsFile(const std::string& name, const std::string& text) {
    std::ofstream(home_ + "/.aws/" + name) << text;
  }

  // Calls boto3 through the harness, bypassing Client, so the server's state is checked
  // independently. Returns null JSON on failure so the test can go on.
  nlohmann::json Boto(std::string_view op, const nlohmann::json& params) {
    auto result = server_->Call(op, params);
    EXPECT_TRUE(result) << op << ": " << result.error().message();
    return result ? *result : nlohmann::json();
  }

  static harness::TestS3Server* server_;
  std::string home_;
};

harness::TestS3Server* ClientIntegrationTest::server_ = nullptr;

TEST_F(ClientIntegrationTest, ListingsPageInKeyOrderAndNameFolders) {
  Client client = NewClient();
  // More keys than one page holds (1000), uploaded out of order.
  std::vector<std::string> keys;
  // 1005 keys from 1004 down to 0, zero-padded to four digits so that string order matches numeric
  // order. Each body is its own key, so each Size is the key's length (for example 12 for
  // "big/0000.bin").
  for (int i = 1004; i >= 0; --i) keys.push_back(fmt::format("big/{:04d}.bin", i));
  {
    // The jthreads join when this block ends, so all uploads are done before listing. All four
    // threads share the one client.
    std::vector<std::jthread> uploaders;
    for (size_t t = 0; t < 4; ++t) {
      uploaders.emplace_back([&, t] {
        for (size_t i = t; i < keys.size(); i += 4) EXPECT_TRUE(client.Upload(keys[i], keys[i]));
      });
    }
  }
  // Sorted into the order the listing must return.
  std::sort(keys.begin(), keys.end());

  const auto start = std::chrono::steady_clock::now();
  auto objects = client.ListObjects("big/");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(objects) << objects.error().message();
  ASSERT_EQ(objects->size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ((*objects)[i].Key, keys[i]);
    EXPECT_EQ((*objects)[i].Size, static_cast<int64_t>(keys[i].size()));
  }
  // Two pages, each followed by the listing pause: a lower bound, not a speed.
  EXPECT_GE(elapsed, std::chrono::milliseconds(40));

  // "25MOLDPE02_01/" is a folder's marker key, "25MOLDx.txt" has no slash after its name, and
  // "26MOLD..." falls outside the prefix. That leaves two folders, named without their trailing
  // slash.
  for (const char* key : {"25MOLDPE02_01/index.html", "25MOLDPE02_01/", "25MOLDPE02_02/a/b.css",
                          "25MOLDx.txt", "26MOLDPE02_01/x"}) {
    ASSERT_TRUE(client.Upload(key, "x"));
  }
  auto folders = client.ListFolders("25MOLD");
  ASSERT_TRUE(folders) << folders.error().message();
  EXPECT_EQ(*folders, (std::vector<std::string>{"25MOLDPE02_01", "25MOLDPE02_02"}));
  // A prefix ending in a slash yields full names one level down, also without the trailing slash.
  auto nested = client.ListFolders("25MOLDPE02_02/");
  ASSERT_TRUE(nested);
  EXPECT_EQ(*nested, (std::vector<std::string>{"25MOLDPE02_02/a"}));

  // Prefixes that match no key give empty results, not errors.
  for (const char* nothing : {"nothing/", "zz"}) {
    auto none = client.ListObjects(nothing);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    auto no_folders = client.ListFolders(nothing);
    ASSERT_TRUE(no_folders);
    EXPECT_TRUE(no_folders->empty());
  }
}

TEST_F(ClientIntegrationTest, FolderExists) {
  Client client = NewClient();
  // A zero-byte object whose key ends in a slash, as a folder marker.
  ASSERT_TRUE(client.Upload("marker-only/", ""));
  ASSERT_TRUE(client.Upload("with-object/deep/a.html", "x"));
  // "marker-only/x/" is false because no key starts with it.
  const std::pair<const char*, bool> cases[] = {
      {"marker-only/", true},      {"with-object/", true},
      {"with-object/deep/", true}, {"with-obj", true},  // a prefix, not only a folder key, counts
      {"missing/", false},         {"marker-only/x/", false},
  };
  for (const auto& [prefix, want] : cases) {
    auto exists = client.FolderExists(prefix);
    ASSERT_TRUE(exists) << exists.error().message();
    EXPECT_EQ(*exists, want) << prefix;
  }
}

TEST_F(ClientIntegrationTest, UnusualKeysWorkInEveryOperation) {
  Client client = NewClient();
  // Covers spaces, percent, plus, tilde, URL-reserved characters and non-ASCII UTF-8 bytes. The
  // literal is split after "\xC3\x9C" because the following 'b' would otherwise be read as part of
  // the hex escape.
  const std::vector<std::string> names = {"with space.html",
                                          "100%.css",
                                          "a+b.js",
                                          "tilde~x.xml",
                                          "\xC3\x9C"
                                          "bung \xC3\xB6.pdf",
                                          "quote'(paren)&amp=.txt",
                                          "hash#question?.bin",
                                          "semi;colon,comma@at.htm",
                                          "caf\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC.js"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string key = "special/" + name;
    const std::string body = "body of " + name;
    ASSERT_TRUE(client.Upload(key, body, {.ContentType = "text/plain"}));
    auto downloaded = client.Download(key);
    ASSERT_TRUE(downloaded) << downloaded.error().message();
    EXPECT_EQ(downloaded->Body, body);

    // The copy runs under a different prefix, so the source key's encoding in the copy request is
    // exercised with each name.
    const std::string copy = "copied/" + name;
    auto copied = client.CopyObject(key, copy);
    ASSERT_TRUE(copied) << copied.error().message();
    auto copy_body = client.Download(copy);
    ASSERT_TRUE(copy_body) << copy_body.error().message();
    EXPECT_EQ(copy_body->Body, body);
  }
  auto listed = client.ListObjects("special/");
  ASSERT_TRUE(listed);
  std::set<std::string> listed_keys;
  for (const Object& o : *listed) listed_keys.insert(o.Key);
  for (const std::string& name : names)
    EXPECT_TRUE(listed_keys.contains("special/" + name)) << name;
  // Only the first character of one name follows the prefix, so a bare prefix that is not a folder
  // must still count.
  auto exists = client.FolderExists("special/\xC3\x9C");
  ASSERT_TRUE(exists);
  EXPECT_TRUE(*exists);
}

TEST_F(ClientIntegrationTest, ContentTypesMetadataAndEmptyObjects) {
  Client client = NewClient();
  // The parameter after the media type must survive unchanged.
  ASSERT_TRUE(client.Upload("types/page.html", "<p>", {.ContentType = "text/html; charset=utf-8"}));
  auto page = client.Download("types/page.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->Info.Headers.ContentType, "text/html; charset=utf-8");
  // Also checked through boto3, so the stored header is verified and not only what Client reports.
  EXPECT_EQ(Boto("head_object", {{"Bucket", kBucket}, {"Key", "types/page.html"}})["ContentType"],
            "text/html; charset=utf-8");

  // An empty body must download as an empty string and still keep its content type.
  ASSERT_TRUE(client.Upload("types/empty.css", "", {.ContentType = "text/css"}));
  auto empty = client.Download("types/empty.css");
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ(empty->Body, "");
  EXPECT_EQ(empty->Info.Headers.ContentType, "text/css");

  // A server-side copy keeps the source's content type and user metadata.
  Boto("put_object", {{"Bucket", kBucket},
                      {"Key", "types/guide one.pdf"},
                      {"Body", "%PDF-1.4"},
                      {"ContentType", "application/pdf"},
                      {"Metadata", {{"course", "25MOLDPE02_01"}, {"owner", "Ann"}}}});
  // The source was written through boto3 with user metadata, which Client never sets itself.
  ASSERT_TRUE(client.CopyObject("types/guide one.pdf", "copies/guide one.pdf"));
  const auto head = Boto("head_object", {{"Bucket", kBucket}, {"Key", "copies/guide one.pdf"}});
  EXPECT_EQ(head["ContentType"], "application/pdf");
  EXPECT_EQ(head["Metadata"], (nlohmann::json{{"course", "25MOLDPE02_01"}, {"owner", "Ann"}}));
  // 8 is the length of "%PDF-1.4".
  EXPECT_EQ(head["ContentLength"], 8);
}

TEST_F(ClientIntegrationTest, ServiceErrorsAreWrappedWithTheirDetails) {
  // moto explains each error in its <Message>; the RADOS Gateway leaves it
  // empty, and then the text goes on with the request id.
  const std::string detail = server_->kind() == "rgw" ? " (request id " : ": ";
  Client client = NewClient();
  // Denies PutObject on this one key only.
  Boto("deny_put_object", {{"Bucket", kBucket}, {"Key", "denied/x.html"}});
  auto denied = client.Upload("denied/x.html", "x", {.ContentType = "text/html"});
  ASSERT_FALSE(denied);
  EXPECT_THAT(denied.error().message(),
              StartsWith("uploading \"denied/x.html\": PutObject: 403 AccessDenied" + detail));
  // A service error carries the parsed code and HTTP status alongside the message.
  ASSERT_NE(denied.error().service(), nullptr);
  EXPECT_EQ(denied.error().service()->code, "AccessDenied");
  EXPECT_TRUE(client.Upload("denied/y.html", "y", {.ContentType = "text/html"}));  // only that key

  auto missing = client.Download("no/such key");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(),
              StartsWith("downloading \"no/such key\": GetObject: 404 NoSuchKey" + detail));

  // The message names both the source and the destination key.
  auto bad_copy = client.CopyObject("no/such key", "dst");
  ASSERT_FALSE(bad_copy);
  EXPECT_THAT(bad_copy.error().message(),
              StartsWith("copying \"no/such key\" to \"dst\": CopyObject: 404 NoSuchKey"));
}

TEST_F(ClientIntegrationTest, WrongSecretGetsSignatureDoesNotMatch) {
  // Set after SetUp, so only this test signs with the wrong secret; the next SetUp restores the
  // right one.
  setenv("AWS_SECRET_ACCESS_KEY", "wrong-secret", 1);
  Client client = NewClient();
  auto listed = client.ListObjects("a/");
  ASSERT_FALSE(listed);
  EXPECT_THAT(
      listed.error().message(),
      AllOf(StartsWith(
                "listing objects with prefix \"a/\": ListObjectsV2: 403 SignatureDoesNotMatch"),
            ::testing::Not(HasSubstr("wrong-secret"))));
  ASSERT_NE(listed.error().service(), nullptr);
  EXPECT_EQ(listed.error().service()->http_status, 403);
  EXPECT_EQ(listed.error().service()->code, "SignatureDoesNotMatch");
}

TEST_F(ClientIntegrationTest, ProfilesFromTemporaryConfigFiles) {
  // With these four unset, the endpoint, region and credentials come only from the files written
  // below, which AWS_CONFIG_FILE and AWS_SHARED_CREDENTIALS_FILE still point to.
  unsetenv("AWS_ACCESS_KEY_ID");
  unsetenv("AWS_SECRET_ACCESS_KEY");
  unsetenv("AWS_ENDPOINT_URL_S3");
  unsetenv("AWS_REGION");
  // "keys" takes its endpoint from the services section and its keys from the credentials file.
  // "proc" gets keys from a credential_process that prints them as JSON. "broken" exits with
  // status 7, and "nothing" has no credentials at all. Doubled braces are fmt's escape for literal
  // braces.
  WriteAwsFile(
      "config",
      fmt::format(
          "[profile keys]\nregion = us-east-1\nservices = local\n"
          "[profile proc]\nregion = us-east-1\nendpoint_url = {0}\n"
          "credential_process = printf '{{\"Version\": 1, \"AccessKeyId\": \"%s\", "
          "\"SecretAccessKey\": \"%s\"}}' {1} {2}\n"
          "[profile broken]\nregion = us-east-1\nendpoint_url = {0}\ncredential_process = exit 7\n"
          "[profile nothing]\nregion = us-east-1\nendpoint_url = {0}\n"
          "[services local]\ns3 =\n  endpoint_url = {0}\n",
          server_->endpoint(), server_->access_key_id(), server_->secret_access_key()));
  WriteAwsFile("credentials",
               fmt::format("[keys]\naws_access_key_id = {}\naws_secret_access_key = {}\n",
                           server_->access_key_id(), server_->secret_access_key()));
  // Only success is checked; the folder need not exist.
  for (const char* profile : {"keys", "proc"}) {
    SCOPED_TRACE(profile);
    Client client = NewClient(profile);
    auto exists = client.FolderExists("p/");
    ASSERT_TRUE(exists) << exists.error().message();
  }
  // With no profile passed, the AWS_PROFILE variable chooses one; the next SetUp removes it again.
  setenv("AWS_PROFILE", "proc", 1);
  auto via_env = NewClient().FolderExists("p/");
  EXPECT_TRUE(via_env) << via_env.error().message();

  // The credential process fails only when a request is signed, so the error comes from
  // ListObjectsV2.
  auto broken = NewClient("broken").FolderExists("p/");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(),
            "checking folder \"p/\": ListObjectsV2: credential_process of profile \"broken\": it "
            "exited with status 7");

  auto nothing = NewClient("nothing").FolderExists("p/");
  ASSERT_FALSE(nothing);
  EXPECT_THAT(nothing.error().message(),
              HasSubstr("ListObjectsV2: no AWS credentials found; looked at: "));

  // An undefined profile fails when the client is created, before any request.
  auto ghost = Client::NewClient(kBucket, "", "ghost");
  ASSERT_FALSE(ghost);
  EXPECT_THAT(ghost.error().message(),
              StartsWith("loading AWS config: profile \"ghost\" is not defined in "));
}

}  // namespace
}  // namespace s3ops
