/*
 * Tests the container credential source in two ways. ContainerCredentialsUrl is tested on its own
 * for URL choice and host checks, and whole fetches run against a TestHttpServer playing the
 * endpoint. The fixture creates a temporary directory for token files before each test and removes
 * it afterwards. Fetch builds a fresh source per call, and responses are scripted in order before
 * each fetch. The server's recorded requests show which Authorization header each fetch sent.
 */
#include "aws/container_credentials.h"

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "aws/credential_test_support.h"

namespace aws {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

TEST(ContainerCredentialsUrlTest, RelativeUriGoesToTheAgentAndFullUriMustStayOnTheHost) {
  struct Case {
    const char* relative_uri;
    const char* full_uri;
    const char* want;
  };
  // With both variables set the relative URI wins, so the first case ignores its full URI. The
  // all-empty case means not configured and yields "" rather than an error.
  const Case allowed[] = {
      {"/v2/credentials/abc", "http://127.0.0.1/x", "http://169.254.170.2/v2/credentials/abc"},
      {"v2/x", "", "http://169.254.170.2/v2/x"},
      {"", "", ""},
      {"", "https://creds.example.com/role", "https://creds.example.com/role"},
      {"", "http://127.0.0.1:51679/creds", "http://127.0.0.1:51679/creds"},
      {"", "http://127.8.9.10/creds", "http://127.8.9.10/creds"},
      {"", "http://LOCALHOST:8080/creds", "http://LOCALHOST:8080/creds"},
      {"", "http://[::1]:8080/creds", "http://[::1]:8080/creds"},
      {"", "http://169.254.170.2/v1/creds", "http://169.254.170.2/v1/creds"},
      {"", "http://169.254.170.23/v1/credentials", "http://169.254.170.23/v1/credentials"},
      {"", "http://[fd00:ec2::23]/v1/credentials", "http://[fd00:ec2::23]/v1/credentials"},
  };
  for (const Case& c : allowed) {
    auto url = ContainerCredentialsUrl({.relative_uri = c.relative_uri, .full_uri = c.full_uri});
    ASSERT_TRUE(url) << c.full_uri << ": " << url.error().message();
    EXPECT_EQ(*url, c.want);
  }
  // Each URL is refused for a different reason: a host outside the allowed set, a name that only
  // begins like a loopback address, user info hiding another host, a link-local IPv6 address that
  // is not the EKS agent's, another scheme, or no scheme at all.
  const char* refused[] = {
      "http://creds.example.com/role",
      "http://169.254.169.254/latest",
      "http://10.0.0.1/x",
      "http://127.0.0.1.example.com/x",
      "http://127.0.0.1@evil.example.com/x",
      "http://[fd00::1]/x",
      "ftp://127.0.0.1/x",
      "127.0.0.1/x",
  };
  for (const char* full_uri : refused) {
    auto url = ContainerCredentialsUrl({.full_uri = full_uri});
    EXPECT_FALSE(url) << full_uri;
  }
  // The message quotes the refused host and lists what http would accept.
  EXPECT_EQ(ContainerCredentialsUrl({.full_uri = "http://evil.example.com/x"}).error().message(),
            "AWS_CONTAINER_CREDENTIALS_FULL_URI: host \"evil.example.com\" is not allowed over "
            "http: use https, a loopback address, or the ECS or EKS agent's address");
}

class ContainerCredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/aws_container_test.XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  base::Result<std::optional<Credentials>> Fetch(const ContainerSettings& settings) {
    TransportOptions transport;
    transport.backoff_base = std::chrono::milliseconds(1);
    return ContainerCredentials(settings, transport).fetch();
  }

  std::string dir_;
  TestHttpServer server_;
};

TEST_F(ContainerCredentialsTest, AsksTheEndpointWithTheCurrentToken) {
  const std::string token_file = dir_ + "/token";
  // The source strips the trailing newline, so the header must read "file-token-1".
  std::ofstream(token_file) << "file-token-1\n";
  // Both the file and the variable are set, and the file's content must win.
  const ContainerSettings settings{"", server_.url() + "/v1/credentials", "env-token", token_file};
  const std::string answer =
      R"({"AccessKeyId": "ASIACONT", "SecretAccessKey": "s", "Token": "t", "Expiration": "2030-01-02T03:04:05Z"})";
  // One scripted answer for each of the two fetches below.
  server_.Script(TestHttpServer::Response(200, answer));
  server_.Script(TestHttpServer::Response(200, answer));

  auto first = Fetch(settings);
  ASSERT_TRUE(first && *first) << (first ? "nothing" : first.error().message());
  EXPECT_EQ((*first)->access_key_id, "ASIACONT");
  EXPECT_EQ((*first)->session_token, "t");
  EXPECT_EQ((*first)->expiration, ParseIso8601("2030-01-02T03:04:05Z"));
  // The agent rotates the file; the next fetch sends the new token.
  std::ofstream(token_file) << "file-token-2";
  ASSERT_TRUE(Fetch(settings));

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/v1/credentials");
  EXPECT_EQ(requests[0].Header("authorization"), "file-token-1");
  EXPECT_EQ(requests[1].Header("authorization"), "file-token-2");

  // Without the file, the variable's token.
  server_.Script(TestHttpServer::Response(200, answer));
  ASSERT_TRUE(Fetch({"", server_.url() + "/v1/credentials", "env-token", ""}));
  EXPECT_EQ(server_.requests().back().Header("authorization"), "env-token");
}

TEST_F(ContainerCredentialsTest, NothingConfiguredAndFailures) {
  // With empty settings the fetch succeeds but carries no credentials.
  auto nothing = Fetch({});
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);

  const std::string url = server_.url() + "/creds";
  server_.Script(TestHttpServer::Response(
      403, R"({"code": "AccessDenied", "message": "Unable to authorize the request"})"));
  // This token is checked at the end to make sure no error message shows it.
  auto denied = Fetch({"", url, "secret-token-value", ""});
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().message(),
            "container credentials: 403 AccessDenied: Unable to authorize the request");

  // A key id with no secret must fail even when the status is 200.
  server_.Script(TestHttpServer::Response(200, R"({"AccessKeyId": "A"})"));
  auto partial = Fetch({"", url, "", ""});
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error().message(), "container credentials: the answer holds no credentials");

  // This fails before any request is made, so no response is scripted for it.
  auto broken_token = Fetch({"", url, "line1\nsecret-token-value", ""});
  ASSERT_FALSE(broken_token);
  EXPECT_EQ(
      broken_token.error().message(),
      "container credentials: the token of AWS_CONTAINER_AUTHORIZATION_TOKEN holds a line break");

  auto missing_file = Fetch({"", url, "", dir_ + "/absent"});
  ASSERT_FALSE(missing_file);
  // Only the prefix and the path are checked; the rest of the message comes from reading the file.
  EXPECT_THAT(missing_file.error().message(), StartsWith("container credentials: reading " + dir_));

  // Neither error may contain the token: one request sent it and was refused, and in the other
  // case the token itself was rejected.
  for (const auto* result : {&denied, &broken_token}) {
    EXPECT_THAT(result->error().message(), Not(HasSubstr("secret-token-value")));
  }
}

}  // namespace
}  // namespace aws
