/*
 * Tests SSO settings resolution against one config text that holds a valid and an invalid profile
 * of each kind, and tests the naming of the cache file. Fetches run against a scripted local HTTP
 * server: a plain exchange, renewal near expiry with write-back, many threads renewing one cache
 * at once, the older time format, and each login or portal error. Every fetch test gets its own
 * temporary cache directory, made in SetUp and removed in TearDown, and inspects the requests the
 * server recorded.
 */
#include "aws/sso.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "aws/config_file.h"
#include "aws/credential_test_support.h"
#include "base/log.h"

namespace aws {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// EXPECT_TRUE reports a parse failure with its message; the result is dereferenced regardless, so
// kConfig must parse.
ConfigFile Parse(std::string_view text) {
  auto file = ParseConfigFile(text, ConfigFileKind::kConfig);
  EXPECT_TRUE(file) << file.error().message();
  return *file;
}

// Each failing profile breaks one rule of SsoSettingsFor. no-role lacks a role, ghost-session
// names an undefined section, and conflicting gives a region that differs from corp's. half-legacy
// lacks a region, and broken-session names a section without a start URL. plain has no SSO key at
// all.
constexpr std::string_view kConfig = R"([profile modern]
sso_session = corp
sso_account_id = 111122223333
sso_role_name = Carrier
[profile legacy]
sso_start_url = https://my-sso-portal.awsapps.com/start
sso_region = eu-central-1
sso_account_id = 111122223333
sso_role_name = Carrier
[profile no-role]
sso_session = corp
sso_account_id = 111122223333
[profile ghost-session]
sso_session = nope
sso_account_id = 1
sso_role_name = r
[profile conflicting]
sso_session = corp
sso_region = us-east-1
sso_account_id = 1
sso_role_name = r
[profile half-legacy]
sso_start_url = https://x.awsapps.com/start
sso_account_id = 1
sso_role_name = r
[profile plain]
region = eu-west-1
[sso-session corp]
sso_start_url = https://corp.awsapps.com/start
sso_region = eu-west-1
sso_registration_scopes = sso:account:access
[sso-session broken]
sso_region = eu-west-1
[profile broken-session]
sso_session = broken
sso_account_id = 1
sso_role_name = r
)";

TEST(SsoSettingsTest, SessionAndLegacyFormsAndTheirErrors) {
  ConfigFile file = Parse(kConfig);
  // The sso-session sections are looked up by name in this map, which is the form SsoSettingsFor
  // takes.
  const auto& sessions = file.sections["sso-session"];
  const auto settings = [&](const std::string& name) {
    return SsoSettingsFor(name, file.profiles[name], sessions);
  };

  auto modern = settings("modern");
  // modern must succeed and hold settings; its start URL and region come from [sso-session corp].
  ASSERT_TRUE(modern && *modern);
  EXPECT_EQ((*modern)->session, "corp");
  EXPECT_EQ((*modern)->start_url, "https://corp.awsapps.com/start");
  EXPECT_EQ((*modern)->region, "eu-west-1");
  EXPECT_EQ((*modern)->account_id, "111122223333");
  EXPECT_EQ((*modern)->role_name, "Carrier");

  auto legacy = settings("legacy");
  ASSERT_TRUE(legacy && *legacy);
  EXPECT_EQ((*legacy)->session, "");
  EXPECT_EQ((*legacy)->region, "eu-central-1");

  auto plain = settings("plain");
  ASSERT_TRUE(plain);
  // A profile with no SSO key yields success without settings, not an error.
  EXPECT_FALSE(*plain);

  // Messages are compared whole. Profile and session names appear quoted, while the section header
  // repeats the session name bare.
  const std::pair<const char*, const char*> errors[] = {
      {"no-role", "profile \"no-role\": SSO needs sso_role_name too"},
      {"ghost-session",
       "profile \"ghost-session\": sso_session \"nope\" names no [sso-session nope] section"},
      {"conflicting",
       "profile \"conflicting\": sso_region differs from the one of [sso-session corp]"},
      {"half-legacy", "profile \"half-legacy\": SSO needs sso_region too"},
      {"broken-session", "profile \"broken-session\": [sso-session broken] has no sso_start_url"},
  };
  for (const auto& [name, want] : errors) {
    auto result = settings(name);
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error().message(), want);
  }
}

TEST(SsoSettingsTest, TokenCacheIsNamedByTheSha1OfSessionOrStartUrl) {
  // A start URL is set here but must not change the name, which depends only on the session.
  SsoSettings modern{"p", "my-sso", "https://ignored", "r", "1", "x"};
  EXPECT_EQ(SsoTokenCachePath(modern, "/h/.aws/sso/cache"),
            "/h/.aws/sso/cache/0ad374308c5a4e22f723adf10145eafad7c4031c.json");
  SsoSettings legacy{"p", "", "https://my-sso-portal.awsapps.com/start", "r", "1", "x"};
  EXPECT_EQ(SsoTokenCachePath(legacy, "/c"), "/c/c7aaaf71fcc8777ae2475525ed049d39fe16c484.json");
}

class SsoCredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the X's in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/aws_sso_test.XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The cache has no refresh token, client id or secret, so the login is never renewable and
  // fetches only call the portal.
  void CacheToken(const std::string& token, const std::string& expires_at) {
    std::ofstream(SsoTokenCachePath(settings_, dir_)) << fmt::format(
        R"({{"startUrl": "{}", "region": "eu-west-1", "accessToken": "{}", "expiresAt": "{}"}})",
        settings_.start_url, token, expires_at);
  }

  base::Result<std::optional<Credentials>> Fetch() {
    TransportOptions transport;
    transport.backoff_base = std::chrono::milliseconds(1);
    // The portal URL ends in '/', so fetches also exercise stripping it. The OIDC URL stays the
    // regional default, unused because these logins are not renewable.
    return SsoCredentials(settings_, dir_, server_.url() + "/", transport).fetch();
  }

  static std::string Later() {
    // One hour ahead, well outside the five-minute renewal window.
    return Rfc3339(std::chrono::system_clock::now() + std::chrono::hours(1));
  }

  std::string dir_;
  // The role name holds a space, so the request target shows how it is encoded.
  SsoSettings settings_{"dev",       "corp",         "https://corp.awsapps.com/start",
                        "eu-west-1", "111122223333", "Carrier Role"};
  TestHttpServer server_;
};

TEST_F(SsoCredentialsTest, ExchangesTheCachedTokenForRoleCredentials) {
  CacheToken("sso-bearer-1", Later());
  server_.Script(TestHttpServer::Response(
      200,
      R"({"roleCredentials": {"accessKeyId": "ASIASSO", "secretAccessKey": "s", "sessionToken": "t", "expiration": 1893553445000}})"));
  auto fetched = Fetch();
  ASSERT_TRUE(fetched) << fetched.error().message();
  ASSERT_TRUE(*fetched);
  EXPECT_EQ((*fetched)->access_key_id, "ASIASSO");
  EXPECT_EQ((*fetched)->session_token, "t");
  // The expiration given in milliseconds must convert exactly to this ISO time.
  EXPECT_EQ((*fetched)->expiration, ParseIso8601("2030-01-02T03:04:05Z"));

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target,
            "/federation/credentials?account_id=111122223333&role_name=Carrier%20Role");
  EXPECT_EQ(requests[0].Header("x-amz-sso_bearer_token"), "sso-bearer-1");
}

// A login close to its expiry is renewed with its refresh token before its
// role credentials are fetched, and the cache file holds the new token after,
// for the next fetch and for the AWS CLI; a fresh one is used as it is.
TEST_F(SsoCredentialsTest, LoginAboutToExpireIsRenewedAndWrittenBack) {
  const std::string path = SsoTokenCachePath(settings_, dir_);
  // Expires in one minute, inside the renewal window, with a registration valid for an hour, so
  // the first fetch renews.
  std::ofstream(path) << fmt::format(
      R"({{"startUrl": "{}", "region": "eu-west-1", "accessToken": "bearer-1",
          "expiresAt": "{}", "clientId": "cid", "clientSecret": "csecret",
          "registrationExpiresAt": "{}", "refreshToken": "refresh-1"}})",
      settings_.start_url, Rfc3339(std::chrono::system_clock::now() + std::chrono::minutes(1)),
      Later());
  const std::string role =
      R"({"roleCredentials": {"accessKeyId": "ASIASSO", "secretAccessKey": "s", "sessionToken": "t", "expiration": 1893553445000}})";
  // First expiry: renewed for two minutes only, so the next fetch renews again.
  server_.Script(TestHttpServer::Response(
      200, R"({"accessToken": "bearer-2", "expiresIn": 120, "refreshToken": "refresh-2"})"));
  server_.Script(TestHttpServer::Response(200, role));
  // bearer-2 lasts two minutes, still inside the five-minute window, so the second fetch renews
  // with refresh-2. bearer-3 lasts 28800 s, eight hours, so the third fetch uses it without
  // renewing.
  server_.Script(
      TestHttpServer::Response(200, R"({"accessToken": "bearer-3", "expiresIn": 28800})"));
  server_.Script(TestHttpServer::Response(200, role));
  server_.Script(TestHttpServer::Response(200, role));

  const auto fetch = [&] {
    TransportOptions transport;
    transport.backoff_base = std::chrono::milliseconds(1);
    // The portal URL has no trailing slash and the OIDC URL has one, the reverse of Fetch, so
    // stripping is exercised on both.
    return SsoCredentials(settings_, dir_, server_.url(), transport, server_.url() + "/").fetch();
  };
  for (int i = 0; i < 3; ++i) {
    auto fetched = fetch();
    ASSERT_TRUE(fetched && *fetched) << i << (fetched ? "" : fetched.error().message());
  }

  const auto requests = server_.requests();
  // Two renewals plus three role fetches, in the order POST, GET, POST, GET, GET.
  ASSERT_EQ(requests.size(), 5u);
  const std::pair<size_t, const char*> renewals[] = {{0, "refresh-1"}, {2, "refresh-2"}};
  for (const auto& [i, refresh] : renewals) {
    EXPECT_EQ(requests[i].method, "POST");
    EXPECT_EQ(requests[i].target, "/token");
    const auto body = nlohmann::json::parse(requests[i].body);
    EXPECT_EQ(body["grantType"], "refresh_token");
    EXPECT_EQ(body["clientId"], "cid");
    EXPECT_EQ(body["clientSecret"], "csecret");
    EXPECT_EQ(body["refreshToken"], refresh);
  }
  EXPECT_EQ(requests[1].Header("x-amz-sso_bearer_token"), "bearer-2");
  EXPECT_EQ(requests[3].Header("x-amz-sso_bearer_token"), "bearer-3");
  EXPECT_EQ(requests[4].Header("x-amz-sso_bearer_token"), "bearer-3");

  std::ifstream in(path);
  const auto cache = nlohmann::json::parse(in);
  EXPECT_EQ(cache["accessToken"], "bearer-3");
  EXPECT_EQ(cache["refreshToken"], "refresh-2");  // kept when CreateToken gives no new one
  EXPECT_EQ(cache["clientId"], "cid");
  const auto expiry = ParseIso8601(cache["expiresAt"].get<std::string>());
  ASSERT_TRUE(expiry);
  // 28800 seconds is eight hours from the renewal, so the expiry must lie more than seven hours
  // from now.
  EXPECT_GT(*expiry, std::chrono::system_clock::now() + std::chrono::hours(7));
  // WriteCache sets mode 0600 whatever the umask is.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Processes renewing the same login at the same moment each replace the
// cache whole: a reader never meets a torn or empty file, every renewal is
// saved, no temporary file stays behind, and the mode stays 0600.
TEST_F(SsoCredentialsTest, ConcurrentRenewalsReplaceTheCacheWhole) {
  const std::string path = SsoTokenCachePath(settings_, dir_);
  const auto write_login = [&] {
    std::ofstream(path) << fmt::format(
        R"({{"startUrl": "{}", "region": "eu-west-1", "accessToken": "bearer-0",
            "expiresAt": "{}", "clientId": "cid", "clientSecret": "csecret",
            "registrationExpiresAt": "{}", "refreshToken": "refresh-0"}})",
        settings_.start_url, Rfc3339(std::chrono::system_clock::now() + std::chrono::minutes(1)),
        Later());
  };
  write_login();
  // The cache starts at 0600, so the final mode check catches any renewal that leaves a wider
  // mode.
  std::filesystem::permissions(
      path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  constexpr int kRenewers = 8;
  constexpr int kRounds = 20;
  // One answer serves both calls of a fetch, whichever thread gets it. A
  // token good for a minute is within the renewal window: every fetch renews.
  for (int i = 0; i < 2 * kRenewers * kRounds; ++i) {
    // Each body holds both a token answer and roleCredentials, so it fits either call, whichever
    // thread takes it. There are 2 × 8 × 20 = 320 answers, one per request.
    server_.Script(TestHttpServer::Response(
        200, R"({"accessToken": "bearer-new", "expiresIn": 60, "refreshToken": "refresh-new",)"
             R"( "roleCredentials": {"accessKeyId": "ASIASSO", "secretAccessKey": "s",)"
             R"( "sessionToken": "t", "expiration": 1893553445000}})"));
  }
  // Counts every log line; a failed renewal or a failed save would each log one.
  std::atomic<int> warnings = 0;
  base::SetLogWriter([&](std::string_view) { ++warnings; });

  std::atomic<bool> stop = false;
  std::atomic<int> torn = 0;
  std::atomic<int> reads = 0;
  // Reads the cache in a loop while renewals run. A file that fails to parse, or lacks the
  // refreshToken that every written version carries, counts as torn.
  std::thread reader([&] {
    while (!stop) {
      std::ifstream in(path);
      std::stringstream text;
      text << in.rdbuf();
      const auto json = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
      if (json.is_discarded() || !json.contains("refreshToken")) ++torn;
      ++reads;
    }
  });
  std::atomic<int> failed = 0;
  std::vector<std::thread> renewers;
  for (int r = 0; r < kRenewers; ++r) {
    renewers.emplace_back([&] {
      TransportOptions transport;
      transport.backoff_base = std::chrono::milliseconds(1);
      // One attempt per call, so no retry takes an extra scripted answer, and the request count
      // stays exact.
      transport.max_attempts = 1;
      for (int i = 0; i < kRounds; ++i) {
        auto fetched =
            SsoCredentials(settings_, dir_, server_.url(), transport, server_.url() + "/").fetch();
        if (!fetched || !*fetched) ++failed;
      }
    });
  }
  for (std::thread& renewer : renewers) renewer.join();
  stop = true;
  reader.join();
  base::SetLogWriter(nullptr);

  EXPECT_EQ(failed, 0);
  EXPECT_EQ(warnings, 0);  // "SSO login renewed but not saved"
  EXPECT_GT(reads, 0);
  EXPECT_EQ(torn, 0);
  // Every fetch renewed, because a 60-second token is always inside the five-minute window.
  EXPECT_EQ(server_.requests().size(), 2u * kRenewers * kRounds);
  std::vector<std::string> left;
  // Only the cache file may remain; a leftover temporary file would show up in this listing.
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    left.push_back(entry.path().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{path});
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::ifstream in(path);
  EXPECT_EQ(nlohmann::json::parse(in)["accessToken"], "bearer-new");
}

TEST_F(SsoCredentialsTest, OlderCliTimeFormatIsRead) {
  // The "UTC" suffix is rewritten to "Z" before parsing, and the far-future expiry means no
  // renewal is tried.
  CacheToken("sso-bearer-1", "2099-01-01T00:00:00UTC");
  server_.Script(TestHttpServer::Response(
      200,
      R"({"roleCredentials": {"accessKeyId": "A", "secretAccessKey": "s", "sessionToken": "t", "expiration": 1}})"));
  // The role expiration is only checked to be an integer, so 1 is accepted.
  EXPECT_TRUE(Fetch());
}

TEST_F(SsoCredentialsTest, MissingExpiredOrRefusedLoginSaysToLogInAgain) {
  const std::string hint = "run `aws sso login --profile dev`";
  // With no cache file at all, the read fails with ENOENT.
  auto missing = Fetch();
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(),
              AllOf(HasSubstr("no SSO login is cached in " + SsoTokenCachePath(settings_, dir_)),
                    HasSubstr(hint)));

  // An expired login without refresh fields is not renewable, so the error comes before any
  // request is sent.
  CacheToken("sso-bearer-old", "2020-01-01T00:00:00Z");
  auto expired = Fetch();
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().message(), "the SSO login of profile \"dev\" has expired; " + hint);
  EXPECT_TRUE(server_.requests().empty());

  CacheToken("sso-bearer-revoked", Later());
  // The error type is cut at its first ':', and the 401 adds the login hint after the request id.
  server_.Script(
      TestHttpServer::Response(401, R"({"message": "Session token not found or invalid"})",
                               "x-amzn-errortype: UnauthorizedException:http://internal\r\n"
                               "x-amzn-requestid: rid-9\r\n"));
  auto refused = Fetch();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "GetRoleCredentials: 401 UnauthorizedException: Session token not found or invalid "
            "(request id rid-9); the SSO login is no longer valid: " +
                hint);
  // The bearer token sent in the request must not appear in the error.
  EXPECT_THAT(refused.error().message(), Not(HasSubstr("sso-bearer")));

  // A 403 without a request id gets neither a request-id part nor the login hint.
  server_.Script(TestHttpServer::Response(403, R"({"message": "No access"})",
                                          "x-amzn-errortype: ForbiddenException\r\n"));
  auto forbidden = Fetch();
  ASSERT_FALSE(forbidden);
  EXPECT_EQ(forbidden.error().message(), "GetRoleCredentials: 403 ForbiddenException: No access");

  // The portal's words reach the message with their control characters escaped.
  server_.Script(TestHttpServer::Response(403, R"({"message": "No\u001b[2J access"})",
                                          "x-amzn-errortype: Forbidden\aException\r\n"
                                          "x-amzn-requestid: rid\x1b[5m\r\n"));
  auto escaped = Fetch();
  ASSERT_FALSE(escaped);
  EXPECT_EQ(escaped.error().message(),
            R"(GetRoleCredentials: 403 Forbidden\aException: No\x1b[2J access (request id )"
            R"(rid\x1b[5m))");

  // An empty access token counts as no login, even with a valid expiry.
  CacheToken("", Later());
  auto empty = Fetch();
  ASSERT_FALSE(empty);
  EXPECT_THAT(empty.error().message(), HasSubstr("holds no usable SSO login; " + hint));
}

}  // namespace
}  // namespace aws
