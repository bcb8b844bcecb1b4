/*
 * Tests ProfileChainCredentials against scripted local servers for STS and for the instance
 * metadata service, plus a temporary directory that holds a web identity token file. Context
 * parses an inline config into a ProfileCredentialContext. Its environment source has key AKIDENV
 * unless env_key_ is cleared, and its container source always finds nothing. KeyOf builds and
 * fetches a profile once, and flattens the outcome to the access key id, the error text, or "".
 * The tests cover the precedence of settings, chains of source profiles, configuration error
 * texts, credential_source, the text of a refused role, and a role renewed with fresh source
 * credentials.
 */
#include "aws/profile_credentials.h"

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "aws/credential_test_support.h"
#include "aws/instance_metadata.h"

namespace aws {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using Clock = std::chrono::system_clock;

// Profiles over stand-ins for STS and the instance metadata service; the
// environment's keys are AKIDENV.
class ProfileChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's in `pattern` itself, so dir_ copies that buffer's result.
    char pattern[] = "/tmp/aws_profile_test.XXXXXX";
    dir_ = mkdtemp(pattern);
    // The token file sits in dir_, and the "web" profile refers to it through the {0} placeholder.
    std::ofstream(dir_ + "/web-token") << "web-identity-token\n";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The config is parsed as a config file only, and profiles and sso-session sections are taken
  // from it. context.files is fixed to "FILES", so expected messages can include it literally.
  ProfileCredentialContext Context(const std::string& config) {
    auto file = ParseConfigFile(config, ConfigFileKind::kConfig);
    EXPECT_TRUE(file) << file.error().message();
    TransportOptions transport;
    transport.backoff_base = std::chrono::milliseconds(1);
    ProfileCredentialContext context;
    context.profiles = file->profiles;
    context.sso_sessions = file->sections["sso-session"];
    context.files = "FILES";
    // STS requests go to the sts_ server, so tests can script the replies and inspect the signed
    // requests.
    context.sts = *StsClient::New("us-east-1", sts_.url(), transport);
    // No SSO cache is written under dir_, so an SSO profile fails with "no SSO login is cached in
    // ...".
    context.sso_cache_dir = dir_ + "/sso";
    context.transport = transport;
    // When env_key_ is empty, the secret is empty too, so the environment source holds no
    // credentials.
    context.environment =
        EnvironmentCredentials(env_key_, env_key_.empty() ? "" : "env-secret", "");
    // The instance metadata source points at imds_ with IMDSv1 allowed. Each call to Context
    // builds a new one.
    context.instance_metadata = InstanceMetadataCredentials({false, imds_.url()}, transport);
    context.container = {"container",
                         []() -> base::Result<std::optional<Credentials>> { return std::nullopt; }};
    return context;
  }

  // The profile's credentials, or the error text ("" when not configured).
  std::string KeyOf(const std::string& config, const std::string& profile) {
    // Each call builds a new context and new sources. The scripted servers are shared across
    // calls, so replies are consumed in the order the calls are made.
    auto fetched = ProfileChainCredentials(profile, Context(config)).fetch();
    if (!fetched) return fetched.error().message();
    return *fetched ? (*fetched)->access_key_id : "";
  }

  void ScriptRole(const std::string& key_id,
                  Clock::time_point expiration = Clock::now() + std::chrono::hours(1)) {
    // The expiration defaults to an hour ahead, so the role is not renewed within a test.
    sts_.Script(StsReply("AssumeRole", key_id, expiration));
  }

  std::string dir_;
  std::string env_key_ = "AKIDENV";
  TestHttpServer sts_;
  TestHttpServer imds_;
};

TEST_F(ProfileChainTest, PrecedenceFollowsTheCli) {
  // Each profile combines the settings of one precedence level with those of lower levels, so the
  // expected key shows which level wins. For example, "role" also has SSO and keys but is expected
  // to yield the AssumeRole key.
  const std::string config = fmt::format(R"(
[profile web]
role_arn = arn:aws:iam::1:role/ci
web_identity_token_file = {0}/web-token
source_profile = base
aws_access_key_id = AKIDWEB
aws_secret_access_key = s
[profile role]
role_arn = arn:aws:iam::1:role/carrier
source_profile = base
sso_session = corp
sso_account_id = 1
sso_role_name = r
aws_access_key_id = AKIDROLE
aws_secret_access_key = s
[profile sso]
sso_session = corp
sso_account_id = 1
sso_role_name = r
aws_access_key_id = AKIDSSO
aws_secret_access_key = s
[profile keys]
aws_access_key_id = AKIDKEYS
aws_secret_access_key = s
credential_process = printf '{{"Version": 1, "AccessKeyId": "AKIDPROC", "SecretAccessKey": "s"}}'
[profile process]
credential_process = printf '{{"Version": 1, "AccessKeyId": "AKIDPROC", "SecretAccessKey": "s"}}'
[profile region-only]
region = eu-west-1
[profile base]
aws_access_key_id = AKIDBASE
aws_secret_access_key = base-secret
[sso-session corp]
sso_start_url = https://corp.awsapps.com/start
sso_region = eu-west-1
)",
                                         dir_);
  // STS replies are scripted in request order: web identity first, then the role assumed with
  // base's keys.
  sts_.Script(
      StsReply("AssumeRoleWithWebIdentity", "ASIAWEB", Clock::now() + std::chrono::hours(1)));
  ScriptRole("ASIAROLE");
  // For "sso", the higher level wins over the keys and fails on the empty cache, which the
  // expected prefix shows. "region-only" and "undefined" both give "" (not configured).
  const std::pair<const char*, std::string> cases[] = {
      {"web", "ASIAWEB"},   {"role", "ASIAROLE"},    {"sso", "no SSO login is cached in "},
      {"keys", "AKIDKEYS"}, {"process", "AKIDPROC"}, {"region-only", ""},
      {"undefined", ""},
  };
  for (const auto& [profile, want] : cases) {
    EXPECT_THAT(KeyOf(config, profile), testing::StartsWith(want)) << profile;
  }
  const auto requests = sts_.requests();
  // Only "web" and "role" reach STS. The web identity call carries no authorization header, and
  // AssumeRole is signed with base's keys.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_THAT(requests[0].body, AllOf(HasSubstr("Action=AssumeRoleWithWebIdentity"),
                                      HasSubstr("&WebIdentityToken=web-identity-token")));
  EXPECT_EQ(requests[0].Header("authorization"), "");
  EXPECT_THAT(requests[1].body, HasSubstr("Action=AssumeRole&"));
  EXPECT_TRUE(SignedWith(requests[1], "AKIDBASE"));
}

TEST_F(ProfileChainTest, SourceProfilesChainAndEachHopSignsTheNext) {
  // dev reaches base through hop, and dev sets every role parameter. self names itself as
  // source_profile but has keys, so its keys sign its own role.
  const std::string config = R"(
[profile dev]
role_arn = arn:aws:iam::1:role/dev
source_profile = hop
role_session_name = nightly
external_id = ext-7
duration_seconds = 7200
[profile hop]
role_arn = arn:aws:iam::1:role/hop
source_profile = base
[profile base]
aws_access_key_id = AKIDBASE
aws_secret_access_key = base-secret
[profile self]
role_arn = arn:aws:iam::1:role/self
source_profile = self
aws_access_key_id = AKIDSELF
aws_secret_access_key = self-secret
)";
  // The order matches the requests: hop is assumed before dev, because dev's source chain needs
  // hop's credentials first.
  ScriptRole("ASIAHOP");
  ScriptRole("ASIADEV");
  ScriptRole("ASIASELF");
  EXPECT_EQ(KeyOf(config, "dev"), "ASIADEV");
  EXPECT_EQ(KeyOf(config, "self"), "ASIASELF");

  const auto requests = sts_.requests();
  ASSERT_EQ(requests.size(), 3u);
  // With no role_session_name, a generated default session name is sent.
  EXPECT_THAT(requests[0].body, HasSubstr("role%2Fhop&RoleSessionName=coursecarry-"));
  EXPECT_TRUE(SignedWith(requests[0], "AKIDBASE"));
  EXPECT_THAT(
      requests[1].body,
      HasSubstr("role%2Fdev&RoleSessionName=nightly&ExternalId=ext-7&DurationSeconds=7200"));
  // The second hop is signed with hop's temporary key and sends hop's session token in the header.
  EXPECT_TRUE(SignedWith(requests[1], "ASIAHOP"));
  EXPECT_EQ(requests[1].Header("x-amz-security-token"), "token-ASIAHOP");
  // self is signed with its own static keys, with no cycle error.
  EXPECT_TRUE(SignedWith(requests[2], "AKIDSELF"));
}

TEST_F(ProfileChainTest, ConfigurationErrorsSayWhatIsWrong) {
  const std::string config = R"(
[profile a]
role_arn = arn:aws:iam::1:role/a
source_profile = b
[profile b]
role_arn = arn:aws:iam::1:role/b
source_profile = c
[profile c]
role_arn = arn:aws:iam::1:role/c
source_profile = a
[profile loop]
role_arn = arn:aws:iam::1:role/loop
source_profile = loop
[profile ghost]
role_arn = arn:aws:iam::1:role/x
source_profile = nowhere
[profile both]
role_arn = arn:aws:iam::1:role/x
source_profile = base
credential_source = Environment
[profile neither]
role_arn = arn:aws:iam::1:role/x
[profile odd-source]
role_arn = arn:aws:iam::1:role/x
credential_source = Laptop
[profile token-only]
web_identity_token_file = /tmp/t
[profile short]
role_arn = arn:aws:iam::1:role/x
source_profile = base
duration_seconds = 60
[profile mfa]
role_arn = arn:aws:iam::1:role/x
source_profile = base
mfa_serial = arn:aws:iam::1:mfa/me
[profile empty-source]
role_arn = arn:aws:iam::1:role/x
source_profile = plain
[profile plain]
region = eu-west-1
[profile base]
aws_access_key_id = AKIDBASE
aws_secret_access_key = base-secret
)";
  // a, b and c form a three-profile cycle, and loop names itself. The other cases each break a
  // single rule. "empty-source" points at a profile holding only a region.
  const std::pair<const char*, const char*> cases[] = {
      {"a",
       "profile \"a\": profile \"b\": profile \"c\": source_profile makes a cycle: \"a\" -> "
       "\"b\" -> \"c\" -> \"a\""},
      {"loop", "profile \"loop\": source_profile makes a cycle: \"loop\" -> \"loop\""},
      {"ghost", "profile \"ghost\": source_profile \"nowhere\" is not defined in FILES"},
      {"both",
       "profile \"both\": role_arn needs one of source_profile and credential_source, not both"},
      {"neither", "profile \"neither\": role_arn needs source_profile or credential_source"},
      {"odd-source",
       "profile \"odd-source\": credential_source must be Environment, "
       "Ec2InstanceMetadata or EcsContainer, not \"Laptop\""},
      {"token-only", "profile \"token-only\": web_identity_token_file needs role_arn"},
      {"short",
       "profile \"short\": duration_seconds must be a whole number of seconds from 900 "
       "to 43200, not \"60\""},
      {"mfa",
       "profile \"mfa\": mfa_serial is set, and this tool cannot ask for an MFA code; use a "
       "profile whose role needs none, or SSO"},
      {"empty-source",
       "profile \"empty-source\": source_profile \"plain\" of profile "
       "\"empty-source\" has no credentials"},
  };
  for (const auto& [profile, want] : cases) EXPECT_EQ(KeyOf(config, profile), want) << profile;
  // None of these errors makes an STS request, because each one is found while building the
  // sources.
  EXPECT_TRUE(sts_.requests().empty());
}

TEST_F(ProfileChainTest, CredentialSourcesSignTheRole) {
  const std::string config = R"(
[profile from-env]
role_arn = arn:aws:iam::1:role/x
credential_source = Environment
[profile from-instance]
role_arn = arn:aws:iam::1:role/x
credential_source = Ec2InstanceMetadata
[profile from-container]
role_arn = arn:aws:iam::1:role/x
credential_source = EcsContainer
)";
  // from-env is signed with the environment's AKIDENV key.
  ScriptRole("ASIAENV");
  EXPECT_EQ(KeyOf(config, "from-env"), "ASIAENV");
  // The three instance metadata replies serve from-instance's source: token, role name,
  // credentials.
  imds_.Script(TestHttpServer::Response(200, "tok"));
  imds_.Script(TestHttpServer::Response(200, "role"));
  imds_.Script(TestHttpServer::Response(
      200, R"({"Code": "Success", "AccessKeyId": "ASIAINSTANCE", "SecretAccessKey": "s",
               "Token": "t", "Expiration": "2030-01-02T03:04:05Z"})"));
  ScriptRole("ASIAFROMINSTANCE");
  EXPECT_EQ(KeyOf(config, "from-instance"), "ASIAFROMINSTANCE");
  const auto requests = sts_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(SignedWith(requests[0], "AKIDENV"));
  EXPECT_TRUE(SignedWith(requests[1], "ASIAINSTANCE"));

  // The container source returns nothing, and NamedSource turns that into an error that ends with
  // the source's description in parentheses.
  EXPECT_EQ(
      KeyOf(config, "from-container"),
      "profile \"from-container\": credential_source EcsContainer has no credentials (container)");
  // With the environment key cleared, the same profile fails. The message includes the environment
  // source's description.
  env_key_ = "";
  EXPECT_EQ(KeyOf(config, "from-env"),
            "profile \"from-env\": credential_source Environment has no credentials (environment "
            "variables AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY)");
}

TEST_F(ProfileChainTest, RefusedRoleNamesProfileAndRoleButNoSecret) {
  const std::string config = R"(
[profile dev]
role_arn = arn:aws:iam::1:role/dev
source_profile = base
[profile base]
aws_access_key_id = AKIDBASE
aws_secret_access_key = base-secret
aws_session_token = base-session-token
)";
  // STS refuses with a 403 body. The message is expected to name the profile, the role, the STS
  // code and message, and the request id.
  sts_.Script(TestHttpServer::Response(
      403,
      "<ErrorResponse><Error><Code>AccessDenied</Code><Message>not allowed</Message></Error>"
      "<RequestId>r-1</RequestId></ErrorResponse>"));
  const std::string message = KeyOf(config, "dev");
  EXPECT_EQ(message,
            "profile \"dev\": assuming role arn:aws:iam::1:role/dev: AssumeRole: 403 AccessDenied: "
            "not allowed (request id r-1)");
  // Neither base's secret nor its session token may appear in the message.
  EXPECT_THAT(message, AllOf(Not(HasSubstr("base-secret")), Not(HasSubstr("base-session-token"))));
}

TEST_F(ProfileChainTest, RoleIsRenewedWithTheSourcesCurrentCredentials) {
  const std::string config = R"(
[profile dev]
role_arn = arn:aws:iam::1:role/dev
credential_source = Ec2InstanceMetadata
)";
  // The instance's credentials are already stale each time they are asked
  // for, so each renewal of the role must fetch them again.
  for (const char* key : {"ASIAINSTANCE1", "ASIAINSTANCE2"}) {
    // Both instance answers expire in the past, so the source cannot reuse them: every role
    // renewal fetches from the instance again.
    imds_.Script(TestHttpServer::Response(200, "tok"));
    imds_.Script(TestHttpServer::Response(200, "role"));
    imds_.Script(TestHttpServer::Response(
        200, fmt::format(R"({{"Code": "Success", "AccessKeyId": "{}", "SecretAccessKey": "s",
                              "Token": "t", "Expiration": "2020-01-01T00:00:00Z"}})",
                         key)));
  }
  const Clock::time_point start = Clock::now();
  // The first role credentials expire 5 s after start, and the second an hour after.
  ScriptRole("ASIAROLE1", start + std::chrono::seconds(5));
  ScriptRole("ASIAROLE2", start + std::chrono::hours(1));
  CredentialChain chain({ProfileChainCredentials("dev", Context(config))});

  auto first = chain.GetAt(start);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ((*first)->access_key_id, "ASIAROLE1");
  // At start+1 s the first role credentials are still reused, and no STS request is made.
  EXPECT_EQ((*chain.GetAt(start + std::chrono::seconds(1)))->access_key_id, "ASIAROLE1");
  // At start+10 s the role is renewed, signed with the second instance key.
  auto later = chain.GetAt(start + std::chrono::seconds(10));
  ASSERT_TRUE(later) << later.error().message();
  EXPECT_EQ((*later)->access_key_id, "ASIAROLE2");

  const auto requests = sts_.requests();
  // Exactly two STS requests, each signed with the instance key current at that time.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(SignedWith(requests[0], "ASIAINSTANCE1"));
  EXPECT_TRUE(SignedWith(requests[1], "ASIAINSTANCE2"));
}

}  // namespace
}  // namespace aws
