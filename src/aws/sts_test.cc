/*
 * Tests StsClient against a scripted local HTTP server that replays queued replies in order and
 * records each request it receives. They cover endpoint resolution, the exact form bodies and
 * signing of both calls, error texts and the retry of transient answers. They also check the
 * correction of a skewed signing clock that is shared with an S3 client. Each case builds its own
 * server and client, so no state carries over between cases.
 */
#include "aws/sts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "aws/config.h"
#include "aws/credential_test_support.h"
#include "aws/s3_service.h"
#include "aws/timestamp.h"

namespace aws {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A 1 ms backoff base keeps the retry cases from waiting through real backoff delays.
TransportOptions Quick() {
  TransportOptions options;
  options.backoff_base = std::chrono::milliseconds(1);
  return options;
}

TEST(StsClientTest, EndpointIsTheRegionsUnlessConfigured) {
  // Each entry maps a region and an endpoint URL to the expected url(). A URL without a path gets
  // "/", and a custom path keeps its trailing slash.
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
  // These fail, in order, for a missing scheme, an unsupported scheme, an empty host and a space
  // in the host.
  for (const char* bad : {"sts.example.com", "ftp://x", "http://", "http://a b"}) {
    EXPECT_FALSE(StsClient::New("eu-west-2", bad, {})) << bad;
  }
}

// Two replies are queued for the two AssumeRole calls and are consumed in order. The expectations
// assume StsReply gives the secret and the token as "secret-" and "token-" followed by the key id.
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
  // Fields appear in the order AssumeRole adds them, with ':', '/' and space percent-encoded.
  EXPECT_EQ(requests[0].body,
            "Action=AssumeRole&Version=2011-06-15&RoleArn=arn%3Aaws%3Aiam%3A%3A123456789012%3Arole%"
            "2Fcarrier&RoleSessionName=night-run&ExternalId=ext%201%2F2&DurationSeconds=1800");
  EXPECT_THAT(requests[0].Header("content-type"), StartsWith("application/x-www-form-urlencoded"));
  EXPECT_TRUE(SignedWith(requests[0], "AKIDSOURCE"));
  // The Authorization credential scope must carry the client's region and the service "sts".
  EXPECT_NE(requests[0].Header("authorization").find("/eu-west-2/sts/aws4_request"),
            std::string::npos);
  EXPECT_EQ(requests[0].Header("x-amz-security-token"), "source-token");

  EXPECT_THAT(requests[1].body, HasSubstr("&RoleSessionName=coursecarry-"));
  EXPECT_THAT(requests[1].body, Not(HasSubstr("ExternalId")));
  EXPECT_THAT(requests[1].body, Not(HasSubstr("DurationSeconds")));
  EXPECT_TRUE(SignedWith(requests[1], "AKIDLONG"));
  // A caller with an empty session token sends no token value, so the header reads back empty.
  EXPECT_EQ(requests[1].Header("x-amz-security-token"), "");
}

// The token's '+', '/' and '=' must be percent-encoded in the body, and the request carries no
// Authorization header.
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

// Each case runs AssumeRole against its own scripted replies, and want "" means the call must
// succeed. A single throttled answer is retried to success. Three throttled answers use up the
// attempts and yield the last answer's text with the attempt count.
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
    // No error text may contain the caller's secret key or session token.
    EXPECT_THAT(assumed.error().message(),
                AllOf(Not(HasSubstr("hunter2")), Not(HasSubstr("tok3n"))));
  }
}

// Formats a time as an HTTP Date header value in GMT, the form the client reads back with
// ParseHttpDate. gmtime_r is the POSIX thread-safe conversion.
std::string HttpDate(base::WallTime t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

// An AssumeRole answer that blames the clock, with STS's Date far from ours,
// corrects the run's signing clock: the request is sent again signed with
// STS's time, and S3 requests signed with the same clock carry it too.
TEST(StsClientTest, SkewedClockIsCorrectedAndSharedWithS3) {
  using std::chrono::hours;
  using std::chrono::minutes;
  struct Case {
    const char* code;
    int status;
    std::chrono::seconds server_ahead;
    bool corrected;
  };
  // Only the clock-related codes with a large gap are corrected. A one-minute gap with
  // SignatureDoesNotMatch is not corrected, nor is a large gap with AccessDenied. In those cases
  // the first, non-transient answer is final.
  const Case cases[] = {
      {"SignatureDoesNotMatch", 403, hours(1), true},
      {"RequestExpired", 400, -minutes(40), true},
      {"RequestTimeTooSkewed", 403, minutes(20), true},
      {"SignatureDoesNotMatch", 403, minutes(1), false},  // the clock is not to blame
      {"AccessDenied", 403, hours(1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    TestHttpServer sts_server;
    TestHttpServer s3_server;
    const base::WallTime server_now = std::chrono::system_clock::now() + c.server_ahead;
    // The first reply blames the clock and carries the server's time in its Date header. The
    // second reply is reached only after a correction, and it succeeds.
    sts_server.Script(TestHttpServer::Response(
        c.status,
        fmt::format("<ErrorResponse><Error><Code>{}</Code><Message>Signature expired</Message>"
                    "</Error></ErrorResponse>",
                    c.code),
        "Date: " + HttpDate(server_now) + "\r\n"));
    sts_server.Script(StsReply("AssumeRole", "ASIA", ParseIso8601("2030-01-02T03:04:05Z").value()));
    s3_server.Script(TestHttpServer::Response(200, ""));

    AwsConfig config;
    config.region = "us-east-1";
    config.endpoint_url = s3_server.url();
    config.credentials = std::make_shared<const CredentialChain>(
        std::vector<CredentialSource>{EnvironmentCredentials("AKID", "SECRET", "")});
    // The STS client and the S3 service share config.signing_clock, so a correction made through
    // STS also reaches S3.
    auto sts = *StsClient::New("us-east-1", sts_server.url(), Quick(), config.signing_clock);
    auto s3 = *S3Service::New(config);

    auto assumed = sts->AssumeRole({"arn:aws:iam::1:role/r", "s1", "", std::nullopt},
                                   Credentials{"AKID", "secret", "", std::nullopt});
    EXPECT_EQ(static_cast<bool>(assumed), c.corrected);
    // Without a correction only one request is sent, and the shared offset stays zero.
    if (!c.corrected) {
      EXPECT_EQ(sts_server.requests().size(), 1u);
      EXPECT_EQ(config.signing_clock->offset_ms(), 0);
      continue;
    }
    ASSERT_TRUE(s3->PutObject("bkt", "k", "x", {}));
    const auto retried = sts_server.requests();
    ASSERT_EQ(retried.size(), 2u);
    // Stamps are compared on their first 12 characters, so the seconds that pass during the test
    // do not matter. The first attempt must be signed with local time, while the retry and the
    // later S3 request must both carry the server's time.
    const std::string want = FormatAmzDate(server_now).substr(0, 12);
    EXPECT_NE(retried[0].Header("x-amz-date").substr(0, 12), want);
    EXPECT_EQ(retried[1].Header("x-amz-date").substr(0, 12), want);
    EXPECT_EQ(s3_server.requests().at(0).Header("x-amz-date").substr(0, 12), want);
  }
}

}  // namespace
}  // namespace aws
