/*
 * Tests endpoint resolution and the metadata source's fetch against a local TestHttpServer. Each
 * test scripts one reply per expected request and then inspects the requests the server recorded.
 * The tests cover the order and headers of the token, role and credentials requests, and the
 * outcomes that count as not configured. They also cover the IMDSv1 fallback with IMDSv1 on and
 * off, the exact error texts, and a CredentialChain renewing credentials that are about to expire.
 */
#include "aws/instance_metadata.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "aws/credential_test_support.h"

namespace aws {
namespace {

using ::testing::HasSubstr;
using Clock = std::chrono::system_clock;

TEST(InstanceMetadataEndpointTest, ConfiguredEndpointElseTheModesAddress) {
  // Each case is a pair (endpoint, mode) and the URL expected from it. The last case shows that a
  // configured endpoint beats the mode and loses its trailing slash.
  const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
      {{"", ""}, "http://169.254.169.254"},
      {{"", "IPv4"}, "http://169.254.169.254"},
      {{"", "ipv6"}, "http://[fd00:ec2::254]"},
      {{"http://127.0.0.1:1338/", "IPv6"}, "http://127.0.0.1:1338"},
  };
  for (const auto& [input, want] : cases) {
    auto endpoint = InstanceMetadataEndpoint(input.first, input.second);
    ASSERT_TRUE(endpoint) << endpoint.error().message();
    EXPECT_EQ(*endpoint, want);
  }
  // An unknown mode fails only because no endpoint is given.
  EXPECT_FALSE(InstanceMetadataEndpoint("", "IPv5"));
  // A host without a scheme fails, even though the mode is empty and valid.
  EXPECT_FALSE(InstanceMetadataEndpoint("169.254.169.254", ""));
}

// Scripts one fetch: token, role name, the role's credentials.
void ScriptInstance(TestHttpServer& server, const std::string& key_id,
                    Clock::time_point expiration) {
  // The three replies answer the token, role-list and credentials requests in that order. The role
  // name ends in '\n', so the first-line trimming is exercised.
  server.Script(TestHttpServer::Response(200, "imds-session-token"));
  server.Script(TestHttpServer::Response(200, "carrier-role\n"));
  server.Script(TestHttpServer::Response(
      200, fmt::format(R"({{"Code": "Success", "LastUpdated": "2026-01-01T00:00:00Z",
                           "Type": "AWS-HMAC", "AccessKeyId": "{}", "SecretAccessKey": "s",
                           "Token": "t", "Expiration": "{}"}})",
                       key_id, Rfc3339(expiration))));
}

// The 1 ms backoff here is overwritten by InstanceMetadataCredentials, which sets its own
// transport timings.
CredentialSource Source(const TestHttpServer& server, bool disabled = false,
                        bool v1_disabled = false) {
  TransportOptions transport;
  transport.backoff_base = std::chrono::milliseconds(1);
  return InstanceMetadataCredentials({disabled, server.url(), v1_disabled}, transport);
}

TEST(InstanceMetadataTest, TokenFirstThenRoleThenCredentials) {
  TestHttpServer server;
  ScriptInstance(server, "ASIAIMDS", Clock::now() + std::chrono::hours(6));
  auto fetched = Source(server).fetch();
  // The fetch must both succeed and hold credentials. The streamed text tells "nothing" (not
  // configured) apart from an error.
  ASSERT_TRUE(fetched && *fetched) << (fetched ? "nothing" : fetched.error().message());
  EXPECT_EQ((*fetched)->access_key_id, "ASIAIMDS");
  EXPECT_EQ((*fetched)->session_token, "t");
  EXPECT_TRUE((*fetched)->expiration);

  const auto requests = server.requests();
  // Exactly three requests, so a healthy service sees no retries.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].target, "/latest/api/token");
  EXPECT_EQ(requests[0].Header("x-aws-ec2-metadata-token-ttl-seconds"), "21600");
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].target, "/latest/meta-data/iam/security-credentials/");
  EXPECT_EQ(requests[2].target, "/latest/meta-data/iam/security-credentials/carrier-role");
  // Both GETs must carry the token from the PUT's body.
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(requests[i].Header("x-aws-ec2-metadata-token"), "imds-session-token");
  }
}

TEST(InstanceMetadataTest, NoServiceNoRoleOrDisabledIsNotConfigured) {
  {
    TestHttpServer server;
    // A disabled source reaches no server, as the empty request list confirms.
    auto disabled = Source(server, /*disabled=*/true).fetch();
    ASSERT_TRUE(disabled);
    EXPECT_FALSE(*disabled);
    EXPECT_TRUE(server.requests().empty());

    // The token succeeds and the role list answers 404. That is an instance without a role, so the
    // fetch is not configured rather than an error.
    server.Script(TestHttpServer::Response(200, "tok"));
    server.Script(TestHttpServer::Response(404, "Not Found"));
    auto no_role = Source(server).fetch();
    ASSERT_TRUE(no_role) << no_role.error().message();
    EXPECT_FALSE(*no_role);
  }
  // Once a server is gone, nothing listens on its port.
  std::string closed_url;
  {
    // Destroying the server inside this block leaves closed_url pointing at a port with nothing
    // listening.
    TestHttpServer gone;
    closed_url = gone.url();
  }
  TransportOptions transport;
  transport.backoff_base = std::chrono::milliseconds(1);
  // The settings leave v1_disabled false. The refused connection matches NeverConnected on the
  // token request, so the fetch returns not configured.
  auto unreachable = InstanceMetadataCredentials({false, closed_url}, transport).fetch();
  ASSERT_TRUE(unreachable) << unreachable.error().message();
  EXPECT_FALSE(*unreachable);
}

// A service that offers no token (403, 404, 405), or whose token answer
// never arrives, is asked again without one, unless IMDSv1 is turned off.
TEST(InstanceMetadataTest, FallsBackToImdsV1UnlessItIsOff) {
  // The head promises 100 body bytes but only 4 follow. The connection succeeds, yet the answer
  // never completes, which is the stall that NeverConnected does not match.
  const TestHttpServer::Reply stalled{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nsome"};
  struct Case {
    const char* name;
    std::vector<TestHttpServer::Reply> token_replies;  // one per attempt at the token
  };
  // The stall case scripts two replies, one for each of the token call's two attempts. A 403, 404
  // or 405 is taken after one reply.
  const Case cases[] = {
      {"403", {TestHttpServer::Response(403, "Forbidden")}},
      {"404", {TestHttpServer::Response(404, "Not Found")}},
      {"405", {TestHttpServer::Response(405, "Method Not Allowed")}},
      {"no answer", {stalled, stalled}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs twice on a fresh server, so the replies left unused by the v1_disabled run
    // cannot leak into the next one.
    for (bool v1_disabled : {false, true}) {
      TestHttpServer server;
      for (const auto& reply : c.token_replies) server.Script(reply);
      server.Script(TestHttpServer::Response(200, "carrier-role\n"));
      server.Script(TestHttpServer::Response(
          200, fmt::format(R"({{"Code": "Success", "AccessKeyId": "ASIAV1",
                               "SecretAccessKey": "s", "Token": "t", "Expiration": "{}"}})",
                           Rfc3339(Clock::now() + std::chrono::hours(1)))));
      auto fetched = Source(server, false, v1_disabled).fetch();
      if (v1_disabled) {
        ASSERT_FALSE(fetched);
        EXPECT_THAT(fetched.error().message(), HasSubstr("AWS_EC2_METADATA_V1_DISABLED"));
        // With IMDSv1 off, the fetch stops after the token attempts, so the role and credentials
        // replies are never requested.
        EXPECT_EQ(server.requests().size(), c.token_replies.size());
        continue;
      }
      ASSERT_TRUE(fetched && *fetched) << (fetched ? "nothing" : fetched.error().message());
      EXPECT_EQ((*fetched)->access_key_id, "ASIAV1");
      const auto requests = server.requests();
      // With IMDSv1 on, the token attempts are followed by exactly two GETs. Neither carries the
      // token header, which the server records as "".
      ASSERT_EQ(requests.size(), c.token_replies.size() + 2);
      for (size_t i = c.token_replies.size(); i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].method, "GET");
        EXPECT_EQ(requests[i].Header("x-aws-ec2-metadata-token"), "");
      }
    }
  }
}

// With nothing found the chain's message says why, without --verbose.
TEST(InstanceMetadataTest, NoCredentialsMessageSaysWhatTheServiceAnswered) {
  TestHttpServer server;
  // A 405 sends the fetch down the tokenless path, and the 404 then means no role. The chain's
  // message shows the source's description followed by why_not's text in parentheses.
  server.Script(TestHttpServer::Response(405, ""));
  server.Script(TestHttpServer::Response(404, "Not Found"));
  CredentialChain chain({Source(server)});
  auto got = chain.Get();
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().message(),
              HasSubstr(fmt::format("instance metadata at {} (the instance has no IAM role "
                                    "(IMDSv1))",
                                    server.url())));
}

TEST(InstanceMetadataTest, AServiceThatAnswersBadlyIsAnError) {
  TestHttpServer server;
  // The 500 is scripted twice, once for each attempt at the token. The message expected afterwards
  // is exactly the wrapped StatusError.
  server.Script(TestHttpServer::Response(500, "Oops"));
  server.Script(TestHttpServer::Response(500, "Oops"));
  auto refused = Source(server).fetch();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "instance metadata: PUT /latest/api/token: HTTP 500");

  server.Script(TestHttpServer::Response(200, "tok"));
  server.Script(TestHttpServer::Response(200, "role"));
  // The body parses, but its Code is not "Success". The error quotes the code and keeps the
  // "instance metadata" prefix.
  server.Script(TestHttpServer::Response(200, R"({"Code": "AssumeRoleUnauthorizedAccess"})"));
  auto failed = Source(server).fetch();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "instance metadata: the role's credentials are not available (Code "
            "\"AssumeRoleUnauthorizedAccess\")");
}

TEST(InstanceMetadataTest, ChainRenewsShortLivedCredentialsDuringARun) {
  TestHttpServer server;
  const Clock::time_point start = Clock::now();
  // The first credentials expire 5 s after start and the second an hour after.
  ScriptInstance(server, "ASIAFIRST", start + std::chrono::seconds(5));
  ScriptInstance(server, "ASIASECOND", start + std::chrono::hours(1));
  CredentialChain chain({Source(server)});

  auto first = chain.GetAt(start);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ((*first)->access_key_id, "ASIAFIRST");
  // Later in the run the first ones are about to expire: renewed, once.
  for (int i = 0; i < 3; ++i) {
    // At start+10 s the first credentials are about to expire. The first GetAt fetches again, and
    // the next two reuse the renewed credentials.
    auto later = chain.GetAt(start + std::chrono::seconds(10));
    ASSERT_TRUE(later) << later.error().message();
    EXPECT_EQ((*later)->access_key_id, "ASIASECOND");
  }
  // Six requests means two fetches of three each, so the three later calls caused exactly one
  // renewal.
  EXPECT_EQ(server.requests().size(), 6u);
}

}  // namespace
}  // namespace aws
