#include "aws/sts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "aws/credential_test_support.h"

namespace aws {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

TransportOptions Quick() {
  TransportOptions options;
  options.backoff_base = std::chrono::milliseconds(1);
  return options;
}

TEST(StsClientTest, EndpointIsTheRegionsUnlessConfigured) {
  const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
      {{"eu-west-2", ""}, "https://sts.eu-west-2.amazonaws.com/"},
      {{"cn-north-1", ""}, "https://sts.cn-north-1.amazonaws.com.cn/"},
      {{"eu-west-2", "http://127.0.0.1:5000"}, "http://127.0.0.1:5000/"},
      {{"eu-west-2", "https://proxy.example.com/sts/"}, "https://proxy.example.com/sts/"},
  };
  for (const auto& [input, want] : cases) {
    auto sts = StsClient::New(input.first, input.second, {});
    ASSERT_TRUE(sts) << input.second;
    EXPECT_EQ((*sts)->url(), want);
  }
  for (const char* bad : {"sts.example.com", "ftp://x", "http://", "http://a b"}) {
    EXPECT_FALSE(StsClient::New("eu-west-2", bad, {})) << bad;
  }
}

TEST(StsClientTest, AssumeRoleSendsTheRoleSignedWithTheCallersKeys) {
  TestHttpServer server;
  const base::WallTime expiration = ParseIso8601("2030-01-02T03:04:05Z").value();
  server.Script(StsReply("AssumeRole", "ASIAROLE", expiration));
  server.Script(StsReply("AssumeRole", "ASIAROLE2", expiration));
  auto sts = *StsClient::New("eu-west-2", server.url(), Quick());

  auto assumed =
      sts->AssumeRole({"arn:aws:iam::123456789012:role/carrier", "night-run", "ext 1/2", 1800},
                      Credentials{"AKIDSOURCE", "source-secret", "source-token", std::nullopt});
  ASSERT_TRUE(assumed) << assumed.error().message();
  EXPECT_EQ(assumed->access_key_id, "ASIAROLE");
  EXPECT_EQ(assumed->secret_access_key, "secret-ASIAROLE");
  EXPECT_EQ(assumed->session_token, "token-ASIAROLE");
  EXPECT_EQ(assumed->expiration, expiration);

  // Without a session name, one is made up; without the optional fields,
  // nothing is sent for them.
  ASSERT_TRUE(sts->AssumeRole({"arn:aws:iam::123456789012:role/carrier", "", "", std::nullopt},
                              Credentials{"AKIDLONG", "s", "", std::nullopt}));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/");
  EXPECT_EQ(requests[0].body,
            "Action=AssumeRole&Version=2011-06-15&RoleArn=arn%3Aaws%3Aiam%3A%3A123456789012%3Arole%"
            "2Fcarrier&RoleSessionName=night-run&ExternalId=ext%201%2F2&DurationSeconds=1800");
  EXPECT_THAT(requests[0].Header("content-type"), StartsWith("application/x-www-form-urlencoded"));
  EXPECT_TRUE(SignedWith(requests[0], "AKIDSOURCE"));
  EXPECT_NE(requests[0].Header("authorization").find("/eu-west-2/sts/aws4_request"),
            std::string::npos);
  EXPECT_EQ(requests[0].Header("x-amz-security-token"), "source-token");

  EXPECT_THAT(requests[1].body, HasSubstr("&RoleSessionName=coursecarry-"));
  EXPECT_THAT(requests[1].body, Not(HasSubstr("ExternalId")));
  EXPECT_THAT(requests[1].body, Not(HasSubstr("DurationSeconds")));
  EXPECT_TRUE(SignedWith(requests[1], "AKIDLONG"));
  EXPECT_EQ(requests[1].Header("x-amz-security-token"), "");
}

TEST(StsClientTest, WebIdentityIsUnsignedAndCarriesTheToken) {
  TestHttpServer server;
  server.Script(StsReply("AssumeRoleWithWebIdentity", "ASIAWEB",
                         ParseIso8601("2030-01-02T03:04:05Z").value()));
  auto sts = *StsClient::New("us-east-1", server.url(), Quick());
  auto assumed = sts->AssumeRoleWithWebIdentity("arn:aws:iam::1:role/ci", "job-7", "eyJ.token+/=");
  ASSERT_TRUE(assumed) << assumed.error().message();
  EXPECT_EQ(assumed->access_key_id, "ASIAWEB");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body,
            "Action=AssumeRoleWithWebIdentity&Version=2011-06-15&RoleArn=arn%3Aaws%3Aiam%3A%3A1%"
            "3Arole%2Fci&RoleSessionName=job-7&WebIdentityToken=eyJ.token%2B%2F%3D");
  EXPECT_EQ(requests[0].Header("authorization"), "");
}

TEST(StsClientTest, ErrorsNameCodeAndRequestIdAndNeverTheSecrets) {
  const std::string denied =
      "<ErrorResponse><Error><Type>Sender</Type><Code>AccessDenied</Code><Message>User is not "
      "authorized to perform: sts:AssumeRole</Message></Error><RequestId>req-1</RequestId>"
      "</ErrorResponse>";
  const std::string throttled =
      "<ErrorResponse><Error><Code>Throttling</Code><Message>Rate exceeded</Message></Error>"
      "</ErrorResponse>";
  struct Case {
    const char* name;
    std::vector<TestHttpServer::Reply> replies;
    const char* want;  // "" for success
  };
  const Case cases[] = {
      {"denied",
       {TestHttpServer::Response(403, denied)},
       "AssumeRole: 403 AccessDenied: User is not authorized to perform: sts:AssumeRole (request "
       "id req-1)"},
      {"throttling passes",
       {TestHttpServer::Response(400, throttled),
        StsReply("AssumeRole", "ASIA", ParseIso8601("2030-01-02T03:04:05Z").value())},
       ""},
      {"throttling persists",
       {TestHttpServer::Response(400, throttled), TestHttpServer::Response(400, throttled),
        TestHttpServer::Response(400, throttled)},
       "AssumeRole: 400 Throttling: Rate exceeded (after 3 attempts)"},
      {"not XML", {TestHttpServer::Response(200, "hello")}, "AssumeRole: the answer is not XML"},
      {"no credentials",
       {TestHttpServer::Response(200, "<AssumeRoleResponse/>")},
       "AssumeRole: the answer holds no complete credentials"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer server;
    for (const auto& reply : c.replies) server.Script(reply);
    auto sts = *StsClient::New("us-east-1", server.url(), Quick());
    auto assumed = sts->AssumeRole({"arn:aws:iam::1:role/r", "s1", "", std::nullopt},
                                   Credentials{"AKID", "hunter2", "tok3n", std::nullopt});
    if (*c.want == '\0') {
      EXPECT_TRUE(assumed) << assumed.error().message();
      continue;
    }
    ASSERT_FALSE(assumed);
    EXPECT_EQ(assumed.error().message(), c.want);
    EXPECT_THAT(assumed.error().message(),
                AllOf(Not(HasSubstr("hunter2")), Not(HasSubstr("tok3n"))));
  }
}

}  // namespace
}  // namespace aws
