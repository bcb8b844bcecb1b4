/*
 * Tests the loading of a full configuration and the naming of endpoints. Each test uses a
 * temporary HOME holding ~/.aws files and an in-memory environment handed to LoadConfig as a
 * lookup function, so nothing of the real user's setup is read. The cases fix the expected
 * precedence: arguments, then environment, then profile settings. This is checked for the profile,
 * region, endpoint, addressing style, retry settings, FIPS and dual-stack flags, and CA bundle.
 * They also fix validation messages and multipart size parsing. The credential chain is checked
 * with test HTTP servers standing in for STS, container and instance metadata endpoints.
 */
#include "aws/config.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "aws/credential_test_support.h"

namespace aws {
namespace {

using ::testing::HasSubstr;

// A temporary HOME with ~/.aws/config and ~/.aws/credentials, and an
// environment that holds only what a test puts in it.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place and creates the directory, so the pattern must be a
    // writable array.
    char pattern[] = "/tmp/aws_config_test.XXXXXX";
    home_ = mkdtemp(pattern);
    std::filesystem::create_directories(home_ + "/.aws");
    // HOME lives in env_ rather than the process environment, and "~" in configured paths is
    // expected to resolve against it.
    env_["HOME"] = home_;
    env_["AWS_EC2_METADATA_DISABLED"] = "true";  // no test asks a real instance
  }
  // Removes the whole temporary tree, including both files.
  void TearDown() override { std::filesystem::remove_all(home_); }

  void Write(const std::string& name, const std::string& text) {
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before the next Load; an existing file is replaced.
    std::ofstream(home_ + "/.aws/" + name) << text;
  }

  base::Result<AwsConfig> Load(std::string_view region = "", std::string_view profile = "") {
    // Variables missing from env_ read as an empty string.
    return LoadConfig(region, profile, [this](const char* name) {
      auto it = env_.find(name);
      return it == env_.end() ? std::string() : it->second;
    });
  }

  std::string home_;
  std::map<std::string, std::string> env_;
};

TEST_F(ConfigTest, ResolvesProfileRegionEndpointAndAddressing) {
  Write("config",
        "[default]\nregion = us-west-1\n"
        "[profile dev]\nregion = eu-west-1\nendpoint_url = http://profile:1\n"
        "s3 =\n  addressing_style = virtual\n"
        "[profile svc]\nregion = eu-west-2\nservices = local\nendpoint_url = http://profile:2\n"
        "[services local]\ns3 =\n  endpoint_url = http://services:3\n");
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    const char* region_arg;
    const char* profile_arg;
    const char *profile, *region, *endpoint;
    AddressingStyle style;
  };
  // In "services section before the profile's endpoint_url", profile svc sets both services =
  // local and its own endpoint_url, and the [services local] s3 endpoint is expected to win. In
  // "configured endpoints ignored", the endpoint is empty despite AWS_ENDPOINT_URL_S3 and the
  // profile's endpoint_url, while the addressing style still comes from the profile.
  const Case cases[] = {
      {"defaults", {}, "", "", "default", "us-west-1", "", AddressingStyle::kAuto},
      {"region argument wins",
       {{"AWS_REGION", "ap-south-1"}},
       "sa-east-1",
       "",
       "default",
       "sa-east-1",
       "",
       AddressingStyle::kAuto},
      {"AWS_REGION before AWS_DEFAULT_REGION",
       {{"AWS_REGION", "ap-south-1"}, {"AWS_DEFAULT_REGION", "ca-central-1"}},
       "",
       "",
       "default",
       "ap-south-1",
       "",
       AddressingStyle::kAuto},
      {"AWS_DEFAULT_REGION before the profile",
       {{"AWS_DEFAULT_REGION", "ca-central-1"}},
       "",
       "",
       "default",
       "ca-central-1",
       "",
       AddressingStyle::kAuto},
      {"AWS_PROFILE",
       {{"AWS_PROFILE", "dev"}},
       "",
       "",
       "dev",
       "eu-west-1",
       "http://profile:1",
       AddressingStyle::kVirtual},
      {"profile argument beats AWS_PROFILE",
       {{"AWS_PROFILE", "nope"}},
       "",
       "dev",
       "dev",
       "eu-west-1",
       "http://profile:1",
       AddressingStyle::kVirtual},
      {"services section before the profile's endpoint_url",
       {},
       "",
       "svc",
       "svc",
       "eu-west-2",
       "http://services:3",
       AddressingStyle::kAuto},
      {"AWS_ENDPOINT_URL before the files",
       {{"AWS_ENDPOINT_URL", "http://env:4"}},
       "",
       "svc",
       "svc",
       "eu-west-2",
       "http://env:4",
       AddressingStyle::kAuto},
      {"AWS_ENDPOINT_URL_S3 first",
       {{"AWS_ENDPOINT_URL", "http://env:4"}, {"AWS_ENDPOINT_URL_S3", "http://env-s3:5"}},
       "",
       "",
       "default",
       "us-west-1",
       "http://env-s3:5",
       AddressingStyle::kAuto},
      {"configured endpoints ignored",
       {{"AWS_ENDPOINT_URL_S3", "http://env-s3:5"},
        {"AWS_IGNORE_CONFIGURED_ENDPOINT_URLS", "true"}},
       "",
       "dev",
       "dev",
       "eu-west-1",
       "",
       AddressingStyle::kVirtual},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The environment is replaced per case so no variable leaks into the next one; HOME is
    // restored so the files are still found.
    env_ = c.env;
    env_["HOME"] = home_;
    auto config = Load(c.region_arg, c.profile_arg);
    ASSERT_TRUE(config) << config.error().message();
    EXPECT_EQ(config->profile, c.profile);
    EXPECT_EQ(config->region, c.region);
    EXPECT_EQ(config->endpoint_url, c.endpoint);
    EXPECT_EQ(config->addressing_style, c.style);
  }
}

// Two configurations name the same endpoint exactly when they reach the
// same buckets: the URL's letter case, a default port written out or left
// off, and its path make no difference.
TEST(EndpointNameTest, NamesTheServiceComparably) {
  struct Case {
    std::string url;
    std::string region;
    std::string want;
  };
  // An empty URL yields "aws:" plus the region. Otherwise the scheme and host are lowercased, the
  // default port 80 or 443 is written out, the path and query are dropped, and bracketed IPv6
  // hosts keep their brackets.
  const Case cases[] = {
      {"", "eu-west-1", "aws:eu-west-1"},
      {"http://127.0.0.1:9000", "us-east-1", "http://127.0.0.1:9000"},
      {"HTTP://LocalHost:9000/base/", "r", "http://localhost:9000"},
      {"https://s3.example.com", "r", "https://s3.example.com:443"},
      {"https://s3.example.com:443", "r", "https://s3.example.com:443"},
      {"http://s3.example.com?x=1", "r", "http://s3.example.com:80"},
      {"http://[::1]:7480", "r", "http://[::1]:7480"},
      {"http://[::1]", "r", "http://[::1]:80"},
  };
  for (const Case& c : cases) {
    AwsConfig config;
    config.endpoint_url = c.url;
    config.region = c.region;
    EXPECT_EQ(EndpointName(config), c.want) << c.url;
  }
}

TEST_F(ConfigTest, FileLocationsComeFromTheEnvironment) {
  Write("elsewhere", "[profile x]\nregion = eu-north-1\n");
  Write("creds-elsewhere", "[x]\naws_access_key_id = K\naws_secret_access_key = S\n");
  // AWS_CONFIG_FILE is absolute, while AWS_SHARED_CREDENTIALS_FILE starts with "~", which must
  // expand to the HOME in env_.
  env_["AWS_CONFIG_FILE"] = home_ + "/.aws/elsewhere";
  env_["AWS_SHARED_CREDENTIALS_FILE"] = "~/.aws/creds-elsewhere";
  auto config = Load("", "x");
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->region, "eu-north-1");
  auto credentials = config->credentials->Get();
  ASSERT_TRUE(credentials) << credentials.error().message();
  EXPECT_EQ((*credentials)->access_key_id, "K");
}

TEST_F(ConfigTest, NamedProfileThatNoFileDefinesFails) {
  Write("config", "[profile dev]\nregion = eu-west-1\n");
  // Each pair is {profile argument, AWS_PROFILE}, so an undefined profile fails whether it is
  // named by the argument or by the environment.
  for (const auto& [arg, env] : {std::pair{"ghost", ""}, std::pair{"", "ghost"}}) {
    env_["AWS_PROFILE"] = env;
    auto config = Load("us-east-1", arg);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message(), "profile \"ghost\" is not defined in " + home_ +
                                            "/.aws/config or " + home_ + "/.aws/credentials");
  }
  // "default" may be missing, even when named; and so may both files.
  env_.erase("AWS_PROFILE");
  // With both files gone, "default" still loads because the region comes from the argument.
  std::filesystem::remove(home_ + "/.aws/config");
  EXPECT_TRUE(Load("us-east-1", "default"));
}

TEST_F(ConfigTest, InvalidSettingsFail) {
  // The last case shows that a parse error comes back prefixed with the file's path. HasSubstr is
  // used because the messages carry such context.
  const std::pair<const char*, const char*> cases[] = {
      {"[default]\n", "no region configured"},
      {"[default]\nregion = us west\n", "invalid region \"us west\""},
      {"[default]\nregion = r\ns3 =\n  addressing_style = sideways\n",
       "s3 addressing_style must be auto, path or virtual, not \"sideways\""},
      {"[default]\nregion = r\nendpoint_url = localhost:9000\n",
       "endpoint URL \"localhost:9000\" does not start with http:// or https://"},
      {"[default]\nregion\n", "/.aws/config: line 2: expected \"name = value\""},
  };
  for (const auto& [text, want] : cases) {
    Write("config", text);
    auto config = Load();
    ASSERT_FALSE(config) << text;
    EXPECT_THAT(config.error().message(), HasSubstr(want));
  }
}

TEST_F(ConfigTest, MultipartSizesFromTheProfilesS3Section) {
  struct Case {
    const char* lines;             // the s3 section's lines, "" for none
    int64_t threshold, chunksize;  // 0: not configured
  };
  // Sizes are counted in binary units: "5MB" is 5 * 2^20 = 5242880 bytes.
  constexpr int64_t kMiB = int64_t{1} << 20;
  // "5GB" gives 5120 MiB. A bare number is bytes, so 10485760 is 10 MiB. "6144KB" is 6144 * 1024
  // bytes, or 6 MiB. Units match in any case ("64mb"), and a blank before the unit ("8 MB") is
  // accepted.
  const Case cases[] = {
      {"", 0, 0},
      {"  multipart_threshold = 5MB\n  multipart_chunksize = 5MB\n", 5 * kMiB, 5 * kMiB},
      {"  multipart_threshold = 64mb\n", 64 * kMiB, 0},
      {"  multipart_chunksize = 1GiB\n", 0, 1024 * kMiB},
      {"  multipart_threshold = 5GB\n  multipart_chunksize = 8 MB\n", 5120 * kMiB, 8 * kMiB},
      {"  multipart_threshold = 10485760\n", 10 * kMiB, 0},
      {"  multipart_chunksize = 6144KB\n", 0, 6 * kMiB},
  };
  for (const Case& c : cases) {
    Write("config", std::string("[default]\nregion = r\ns3 =\n") + c.lines);
    auto config = Load();
    ASSERT_TRUE(config) << c.lines << config.error().message();
    EXPECT_EQ(config->multipart_threshold, c.threshold) << c.lines;
    EXPECT_EQ(config->multipart_chunksize, c.chunksize) << c.lines;
  }

  // Sizes no part of S3 may have, and text that is no size.
  for (const char* bad :
       {"multipart_threshold = 4MB", "multipart_threshold = 5242879", "multipart_chunksize = 6GB",
        "multipart_chunksize = 1TB", "multipart_threshold = 8 megabytes",
        "multipart_threshold = 8.5MB", "multipart_chunksize = -8MB", "multipart_chunksize = MB",
        "multipart_threshold = 99999999999999999999"}) {
    // The bad setting goes under profile dev so the message must name that profile.
    Write("config", std::string("[profile dev]\nregion = r\ns3 =\n  ") + bad + "\n");
    auto config = Load("", "dev");
    ASSERT_FALSE(config) << bad;
    // The key is the text before the first blank, e.g. "multipart_threshold".
    const std::string_view key = std::string_view(bad).substr(0, std::string_view(bad).find(' '));
    EXPECT_THAT(
        config.error().message(),
        HasSubstr(fmt::format("profile \"dev\": s3 {} must be a size from 5MB to 5GB", key)))
        << bad;
  }
}

TEST_F(ConfigTest, RetrySettingsFromProfileWithTheEnvironmentWinning) {
  struct Case {
    const char* profile;  // lines added to [default]
    const char* env_mode;
    const char* env_attempts;
    RetryMode mode;
    int attempts;
    int throttled_attempts;
  };
  // The expected results are: 10 throttled attempts only in the two adaptive cases with no attempt
  // count; "legacy" read as standard; mode names matched in any case; and environment values
  // overriding the profile's mode and attempts.
  const Case cases[] = {
      {"", "", "", RetryMode::kAdaptive, 3, 10},
      {"retry_mode = standard\n", "", "", RetryMode::kStandard, 3, 0},
      {"retry_mode = legacy\nmax_attempts = 5\n", "", "", RetryMode::kStandard, 5, 0},
      {"retry_mode = Adaptive\n", "", "", RetryMode::kAdaptive, 3, 10},
      {"retry_mode = adaptive\nmax_attempts = 2\n", "standard", "", RetryMode::kStandard, 2, 0},
      {"retry_mode = standard\nmax_attempts = 2\n", "", "7", RetryMode::kStandard, 7, 0},
      {"", "adaptive", "1", RetryMode::kAdaptive, 1, 0},
  };
  for (const Case& c : cases) {
    Write("config", std::string("[default]\nregion = r\n") + c.profile);
    // An empty value is set in every case, and the expected results treat it like an unset
    // variable.
    env_["AWS_RETRY_MODE"] = c.env_mode;
    env_["AWS_MAX_ATTEMPTS"] = c.env_attempts;
    auto config = Load();
    ASSERT_TRUE(config) << c.profile << config.error().message();
    EXPECT_EQ(config->transport.retry_mode, c.mode) << c.profile << c.env_mode;
    EXPECT_EQ(config->transport.max_attempts, c.attempts) << c.profile << c.env_attempts;
    EXPECT_EQ(config->transport.max_throttled_attempts, c.throttled_attempts) << c.profile;
  }

  const std::pair<const char*, const char*> invalid[] = {
      {"retry_mode = fast\n",
       "retry_mode of profile \"default\" must be standard, adaptive or "
       "legacy, not \"fast\""},
      {"max_attempts = 0\n", "must be a whole number from 1 to 100, not \"0\""},
      {"max_attempts = 3x\n", "not \"3x\""},
      {"max_attempts = 101\n", "not \"101\""},
  };
  // Erased so the invalid profile values below are not overridden by the environment.
  env_.erase("AWS_RETRY_MODE");
  env_.erase("AWS_MAX_ATTEMPTS");
  for (const auto& [text, want] : invalid) {
    Write("config", std::string("[default]\nregion = r\n") + text);
    auto config = Load();
    ASSERT_FALSE(config) << text;
    EXPECT_THAT(config.error().message(), HasSubstr(want));
  }
  // An invalid environment value also fails, and the message names the variable.
  env_["AWS_MAX_ATTEMPTS"] = "-1";
  Write("config", "[default]\nregion = r\n");
  auto config = Load();
  ASSERT_FALSE(config);
  EXPECT_THAT(config.error().message(), HasSubstr("AWS_MAX_ATTEMPTS must be a whole number"));
}

TEST_F(ConfigTest, FipsAndDualStackFromProfileOrEnvironment) {
  Write("config", "[default]\nregion = r\nuse_fips_endpoint = true\n");
  auto config = Load();
  ASSERT_TRUE(config);
  EXPECT_TRUE(config->use_fips_endpoint);
  EXPECT_FALSE(config->use_dualstack_endpoint);
  env_["AWS_USE_FIPS_ENDPOINT"] = "false";
  // The environment overrides the profile in both directions, and "TRUE" is accepted in upper
  // case.
  env_["AWS_USE_DUALSTACK_ENDPOINT"] = "TRUE";
  config = Load();
  ASSERT_TRUE(config);
  EXPECT_FALSE(config->use_fips_endpoint);
  EXPECT_TRUE(config->use_dualstack_endpoint);
}

TEST_F(ConfigTest, CaBundleFromEnvironmentOrProfile) {
  Write("config", "[default]\nregion = r\nca_bundle = ~/ca.pem\n");
  auto config = Load();
  ASSERT_TRUE(config);
  // The "~" in the profile's ca_bundle expands against the HOME held in env_.
  EXPECT_EQ(config->transport.ca_bundle, home_ + "/ca.pem");
  env_["AWS_CA_BUNDLE"] = "/etc/bundle.pem";
  config = Load();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->transport.ca_bundle, "/etc/bundle.pem");
}

TEST_F(ConfigTest, CredentialsInChainOrder) {
  Write("config", "[default]\nregion = r\naws_access_key_id = CONFIG\naws_secret_access_key = c\n");
  Write("credentials",
        "[default]\naws_access_key_id = CREDS\naws_secret_access_key = s\n"
        "aws_session_token = t\n");
  // Returns "key id/session token", or the error text, so one comparison checks both the source
  // and its token.
  auto key_id = [&]() -> std::string {
    auto config = Load();
    if (!config) return "load: " + config.error().message();
    auto credentials = config->credentials->Get();
    if (!credentials) return credentials.error().message();
    return (*credentials)->access_key_id + "/" + (*credentials)->session_token;
  };
  // The credentials file wins over the config file within a profile.
  EXPECT_EQ(key_id(), "CREDS/t");
  // The environment comes before the profile.
  env_["AWS_ACCESS_KEY_ID"] = "ENV";
  env_["AWS_SECRET_ACCESS_KEY"] = "e";
  // Environment keys without AWS_SESSION_TOKEN give an empty token; the credentials file's "t" is
  // not mixed in.
  EXPECT_EQ(key_id(), "ENV/");
  env_["AWS_SESSION_TOKEN"] = "et";
  EXPECT_EQ(key_id(), "ENV/et");
  // Half of a key pair is an error, not a reason to look elsewhere.
  env_.erase("AWS_SECRET_ACCESS_KEY");
  EXPECT_EQ(key_id(), "AWS_ACCESS_KEY_ID is set but AWS_SECRET_ACCESS_KEY is not");
}

TEST_F(ConfigTest, NoCredentialsSaysWhereItLooked) {
  Write("config", "[default]\nregion = r\n");
  auto config = Load();
  ASSERT_TRUE(config);
  auto credentials = config->credentials->Get();
  ASSERT_FALSE(credentials);
  // Sources are listed in chain order; instance metadata shows as off because SetUp disables it.
  EXPECT_EQ(credentials.error().message(),
            "no AWS credentials found; looked at: environment variables AWS_ACCESS_KEY_ID and "
            "AWS_SECRET_ACCESS_KEY; environment variables AWS_WEB_IDENTITY_TOKEN_FILE and "
            "AWS_ROLE_ARN; profile \"default\" in " +
                home_ + "/.aws/credentials and " + home_ +
                "/.aws/config (role_arn, web_identity_token_file, sso_session, sso_start_url, "
                "aws_access_key_id, credential_process); container credentials "
                "(AWS_CONTAINER_CREDENTIALS_RELATIVE_URI, AWS_CONTAINER_CREDENTIALS_FULL_URI); "
                "instance metadata (off: AWS_EC2_METADATA_DISABLED)");
}

// Every source configured at once, then taken away one by one from the
// front: each time the next one in the chain answers, and no later one is
// asked.
TEST_F(ConfigTest, CredentialSourcesInTheSdksOrder) {
  // `later` is an expiry one hour ahead, so every returned credential is still valid.
  TestHttpServer sts, container, instance;
  const auto later = std::chrono::system_clock::now() + std::chrono::hours(1);
  // Profile dev assumes a role using the keys of profile base, and profile plain has no
  // credentials, so the chain passes over it.
  Write("config",
        "[default]\nregion = us-east-1\n"
        "[profile dev]\nrole_arn = arn:aws:iam::1:role/dev\nsource_profile = base\n"
        "[profile base]\naws_access_key_id = AKIDBASE\naws_secret_access_key = b\n"
        "[profile plain]\nregion = us-east-1\n");
  std::ofstream(home_ + "/web-token") << "web-token";
  env_["AWS_REGION"] = "us-east-1";
  env_["AWS_ACCESS_KEY_ID"] = "AKIDENV";
  env_["AWS_SECRET_ACCESS_KEY"] = "e";
  env_["AWS_WEB_IDENTITY_TOKEN_FILE"] = home_ + "/web-token";
  env_["AWS_ROLE_ARN"] = "arn:aws:iam::1:role/ci";
  env_["AWS_PROFILE"] = "dev";
  env_["AWS_ENDPOINT_URL_STS"] = sts.url();
  env_["AWS_CONTAINER_CREDENTIALS_FULL_URI"] = container.url() + "/creds";
  // Instance metadata is switched back on, pointed at the test server.
  env_["AWS_EC2_METADATA_DISABLED"] = "false";
  env_["AWS_EC2_METADATA_SERVICE_ENDPOINT"] = instance.url();
  const auto key_id = [&](std::string_view profile_arg = "") -> std::string {
    auto config = Load("", profile_arg);
    if (!config) return "load: " + config.error().message();
    auto credentials = config->credentials->Get();
    return credentials ? (*credentials)->access_key_id : credentials.error().message();
  };

  // Environment keys win even though AWS_PROFILE names dev.
  EXPECT_EQ(key_id(), "AKIDENV");
  // A profile given as the argument outranks the environment, as --profile
  // does in the AWS CLI.
  sts.Script(StsReply("AssumeRole", "ASIADEV", later));
  // Each call consumes one scripted STS reply.
  EXPECT_EQ(key_id("dev"), "ASIADEV");
  env_.erase("AWS_ACCESS_KEY_ID");
  env_.erase("AWS_SECRET_ACCESS_KEY");
  sts.Script(StsReply("AssumeRoleWithWebIdentity", "ASIAWEB", later));
  // With the environment keys gone, the web identity pair comes before profile dev.
  EXPECT_EQ(key_id(), "ASIAWEB");
  env_.erase("AWS_WEB_IDENTITY_TOKEN_FILE");
  sts.Script(StsReply("AssumeRole", "ASIADEV2", later));
  EXPECT_EQ(key_id(), "ASIADEV2");
  // Profile plain has no credentials, so the container endpoint answers next.
  env_["AWS_PROFILE"] = "plain";
  container.Script(TestHttpServer::Response(
      200,
      fmt::format(
          R"({{"AccessKeyId": "ASIACONTAINER", "SecretAccessKey": "s", "Token": "t", "Expiration": "{}"}})",
          Rfc3339(later))));
  EXPECT_EQ(key_id(), "ASIACONTAINER");
  env_.erase("AWS_CONTAINER_CREDENTIALS_FULL_URI");
  // Three replies, taken in order by three requests of one lookup.
  instance.Script(TestHttpServer::Response(200, "tok"));
  instance.Script(TestHttpServer::Response(200, "role"));
  instance.Script(TestHttpServer::Response(
      200,
      fmt::format(
          R"({{"Code": "Success", "AccessKeyId": "ASIAINSTANCE", "SecretAccessKey": "s", "Token": "t", "Expiration": "{}"}})",
          Rfc3339(later))));
  EXPECT_EQ(key_id(), "ASIAINSTANCE");

  // The counts are three STS calls (dev, web identity, dev again), one container call and three
  // instance requests, which shows that no later source was asked while an earlier one answered.
  EXPECT_EQ(sts.requests().size(), 3u);
  EXPECT_EQ(container.requests().size(), 1u);
  EXPECT_EQ(instance.requests().size(), 3u);
}

}  // namespace
}  // namespace aws
