/*
 * Resolves the AWS settings for an S3 client from the arguments, the environment (read only
 * through the injected Getenv) and the config and credentials files into one AwsConfig. LoadConfig
 * works in a fixed order: profile name, file paths, merged profiles, region, S3 endpoint,
 * addressing, multipart, FIPS and dual-stack, CA bundle and retries. Only then does it build the
 * STS client and the credential sources, which copy config.transport and so must see the retry
 * settings. Wherever both are consulted, the environment wins over the profile.
 */
#include "aws/config.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <optional>
#include <tuple>

#include <fmt/format.h>

#include "aws/config_file.h"
#include "aws/container_credentials.h"
#include "aws/instance_metadata.h"
#include "aws/profile_credentials.h"
#include "aws/sts.h"
#include "aws/web_identity.h"
#include "base/ascii.h"
#include "base/file.h"
#include "base/log.h"
#include "base/quote.h"

namespace aws {
namespace {

// More attempts than this would keep a worker on one request for hours.
constexpr int kMaxAttemptsLimit = 100;
// Attempts per request when max_attempts is unset, in either retry mode.
constexpr int kDefaultMaxAttempts = 3;
// Attempts allowed for throttling answers in the adaptive mode while max_attempts is unset.
constexpr int kAdaptiveThrottledAttempts = 10;

// Unset and empty variables look the same through Getenv, so both fall through to the next name;
// "" when all are empty.
std::string FirstSet(const Getenv& getenv, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    std::string value = getenv(name);
    if (!value.empty()) return value;
  }
  return "";
}

std::string ExpandHome(std::string path, const Getenv& getenv) {
  // Only a leading "~" or "~/" is expanded; "~user/x" and a "~" elsewhere are kept. E.g.
  // "~/certs.pem" with HOME=/home/u gives "/home/u/certs.pem".
  if (path == "~" || path.starts_with("~/")) return getenv("HOME") + path.substr(1);
  return path;
}

// The parsed file, or an empty one when it does not exist.
base::Result<ConfigFile> ReadConfigFile(const std::string& path, ConfigFileKind kind) {
  base::ReadFileFailure failure;
  base::Result<std::string> text = base::ReadFile(path, &failure);
  if (!text) {
    // A missing file, or a path through a non-directory, reads as an empty file; any other read
    // error, such as a permission denial, fails the load.
    if (failure.error_number == ENOENT || failure.error_number == ENOTDIR) return ConfigFile{};
    return std::unexpected(text.error());
  }
  auto parsed = ParseConfigFile(*text, kind);
  if (!parsed) return base::FailWrap(fmt::format("parsing {}", path), std::move(parsed.error()));
  return parsed;
}

bool IsTrue(const std::string* value) {
  if (value == nullptr) return false;
  // Only "true" in any case counts; "1", "yes" or "on" read as false.
  return base::AsciiLower(*value) == "true";
}

// A transfer size as the shared config writes it: bytes, or a number with
// KB, MB, GB or TB (powers of 1024; KiB... too, any case, a space allowed
// before the unit). Nothing when the text is no such size or overflows.
std::optional<int64_t> ParseSize(std::string_view text) {
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  // Leading digits only: a sign or a leading space gives nullopt, and a fraction such as "1.5MB"
  // leaves an unknown unit.
  if (digits == 0) return std::nullopt;
  int64_t number = 0;
  // from_chars fails on values beyond int64_t, giving nullopt.
  if (auto [end, ec] = std::from_chars(text.data(), text.data() + digits, number);
      ec != std::errc()) {
    return std::nullopt;
  }
  std::string unit = base::AsciiLower(text.substr(digits));
  // At most one space is dropped: "8 MB" reads as 8 << 20 = 8388608, "8  MB" as nothing.
  if (unit.starts_with(' ')) unit.erase(0, 1);
  static constexpr std::pair<std::string_view, int> kUnits[] = {
      {"", 0},     {"kb", 10},  {"mb", 20},  {"gb", 30}, {"tb", 40},
      {"kib", 10}, {"mib", 20}, {"gib", 30}, {"tib", 40}};
  for (const auto& [name, shift] : kUnits) {
    if (unit != name) continue;
    // number << shift would pass INT64_MAX exactly when number exceeds INT64_MAX >> shift; with TB
    // (shift 40), numbers above 8388607 are refused.
    if (number > (std::numeric_limits<int64_t>::max() >> shift)) return std::nullopt;
    return number << shift;
  }
  return std::nullopt;
}

// The profile's s3 multipart_threshold and multipart_chunksize: both must
// lie within what one part (and one CopyObject) of S3 may be.
base::Status ReadMultipartSettings(const ConfigSection& profile, AwsConfig& config) {
  // 5 MiB (5242880) and 5 GiB (5368709120), both inclusive.
  constexpr int64_t kMin = int64_t{5} << 20;
  constexpr int64_t kMax = int64_t{5} << 30;
  for (const auto& [key, field] : {std::pair{"multipart_threshold", &config.multipart_threshold},
                                   std::pair{"multipart_chunksize", &config.multipart_chunksize}}) {
    // Both keys sit in the profile's nested s3 block.
    const std::string* value = profile.GetNested("s3", key);
    if (value == nullptr) continue;
    const std::optional<int64_t> size = ParseSize(*value);
    if (!size || *size < kMin || *size > kMax) {
      return base::Fail(fmt::format(
          "profile {}: s3 {} must be a size from 5MB to 5GB (bytes, or a number with KB, MB, "
          "GB or TB), not {}",
          base::Quote(config.profile), key, base::Quote(*value)));
    }
    *field = *size;
  }
  return {};
}

// A service's endpoint as configured: AWS_ENDPOINT_URL_<SERVICE>,
// AWS_ENDPOINT_URL, the profile's services section, the profile's
// endpoint_url; "" when none is set or configured endpoints are ignored.
std::string ConfiguredEndpoint(const Getenv& getenv, const ConfigSection& profile,
                               const NameMap<ConfigSection>& services, std::string_view service) {
  // The variable or the profile setting being true disables every configured endpoint, the
  // environment's included.
  const std::string ignore = getenv("AWS_IGNORE_CONFIGURED_ENDPOINT_URLS");
  if (IsTrue(&ignore) || IsTrue(profile.Get("ignore_configured_endpoint_urls"))) return "";
  std::string variable = "AWS_ENDPOINT_URL_";
  // E.g. service "sso_oidc" reads AWS_ENDPOINT_URL_SSO_OIDC.
  for (char c : service) variable += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string url = FirstSet(getenv, {variable.c_str(), "AWS_ENDPOINT_URL"});
  // Each later source is read only while url is still empty, which gives the order of the comment
  // above.
  if (const std::string* name = profile.Get("services"); name && url.empty()) {
    if (auto it = services.find(*name); it != services.end()) {
      if (const std::string* value = it->second.GetNested(service, "endpoint_url")) url = *value;
    }
  }
  if (const std::string* value = profile.Get("endpoint_url"); value && url.empty()) url = *value;
  return url;
}

// retry_mode and max_attempts, the environment winning over the profile.
// With no mode configured the adaptive one is used: a batch sends from many
// workers to one bucket, the very case its shared rate limiter is for, and
// the standard mode's retry quota alone runs dry within a second of a
// throttling burst at 200 workers, failing whole folders.
base::Status ReadRetrySettings(const Getenv& getenv, const ConfigSection& profile,
                               std::string_view profile_name, TransportOptions& transport) {
  // Takes the variable, else the profile key, and records in *source which one supplied the value
  // so errors and notes can name it; with neither set, *source still names the variable.
  const auto setting = [&](const char* variable, std::string_view key,
                           std::string* source) -> std::string {
    std::string value = getenv(variable);
    *source = variable;
    if (const std::string* set = profile.Get(key); set && value.empty()) {
      value = *set;
      *source = fmt::format("{} of profile {}", key, base::Quote(profile_name));
    }
    return value;
  };
  std::string source;
  // Lower-cased, so "Adaptive" is accepted; an error quotes the lower-cased text.
  const std::string mode = base::AsciiLower(setting("AWS_RETRY_MODE", "retry_mode", &source));
  if (mode.empty() || mode == "adaptive") {
    transport.retry_mode = RetryMode::kAdaptive;
  } else if (mode == "standard") {
    transport.retry_mode = RetryMode::kStandard;
  } else if (mode == "legacy") {
    transport.retry_mode = RetryMode::kStandard;
    base::LogInfo("{} is legacy: retrying as in the standard mode", source);
  } else {
    return base::Fail(
        fmt::format("{} must be standard, adaptive or legacy, not {}", source, base::Quote(mode)));
  }
  // Unset, both modes make 3 attempts, and the adaptive one up to 10 for
  // throttling answers: its retries are paced by the shared limiter, so they
  // add no load, and with 3 a burst that throttles 40 % of requests for
  // seconds still fails every request that happens to be throttled three
  // times in it.
  transport.max_attempts = kDefaultMaxAttempts;
  // Follows the mode just chosen: only the adaptive mode gets extra attempts for throttling.
  transport.max_throttled_attempts =
      transport.retry_mode == RetryMode::kAdaptive ? kAdaptiveThrottledAttempts : 0;
  const std::string attempts = setting("AWS_MAX_ATTEMPTS", "max_attempts", &source);
  if (!attempts.empty()) {
    int value = 0;
    const auto [end, ec] =
        std::from_chars(attempts.data(), attempts.data() + attempts.size(), value);
    // The end check rejects trailing text such as "3x"; from_chars also rejects a leading "+" or
    // space.
    if (ec != std::errc() || end != attempts.data() + attempts.size() || value < 1 ||
        value > kMaxAttemptsLimit) {
      return base::Fail(fmt::format("{} must be a whole number from 1 to {}, not {}", source,
                                    kMaxAttemptsLimit, base::Quote(attempts)));
    }
    transport.max_attempts = value;
    // An explicit max_attempts drops the throttling allowance in both modes, leaving
    // max_throttled_attempts at 0.
    transport.max_throttled_attempts = 0;
  }
  base::LogDebug("retries: {} mode, at most {} attempts per request",
                 transport.retry_mode == RetryMode::kAdaptive ? "adaptive" : "standard",
                 transport.max_attempts);
  return {};
}

// Lower-case letters, digits and inner hyphens only: "us-east-1" passes, while "US-EAST-1", "-x"
// and "" fail.
bool ValidRegion(std::string_view region) {
  for (char c : region) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return !region.empty() && region.front() != '-' && region.back() != '-';
}

}  // namespace

std::string ProcessGetenv(const char* name) {
  const char* value = std::getenv(name);
  // Unset is reported as "", like a variable set to nothing.
  return value == nullptr ? "" : value;
}

base::Result<AwsConfig> LoadConfig(std::string_view region_arg, std::string_view profile_arg,
                                   const Getenv& getenv) {
  AwsConfig config;
  // `named` is true when the profile came from the argument or AWS_PROFILE; it decides whether a
  // missing profile is an error.
  config.profile = profile_arg.empty() ? getenv("AWS_PROFILE") : std::string(profile_arg);
  const bool named = !config.profile.empty();
  if (!named) config.profile = "default";

  const std::string home = getenv("HOME");
  std::string config_path = getenv("AWS_CONFIG_FILE");
  if (config_path.empty()) config_path = home + "/.aws/config";
  // Applied after the defaults too, so AWS_CONFIG_FILE may start with "~".
  config_path = ExpandHome(std::move(config_path), getenv);
  std::string credentials_path = getenv("AWS_SHARED_CREDENTIALS_FILE");
  if (credentials_path.empty()) credentials_path = home + "/.aws/credentials";
  credentials_path = ExpandHome(std::move(credentials_path), getenv);

  auto config_file = ReadConfigFile(config_path, ConfigFileKind::kConfig);
  if (!config_file) return base::Fail(std::move(config_file.error()));
  auto credentials_file = ReadConfigFile(credentials_path, ConfigFileKind::kCredentials);
  if (!credentials_file) return base::Fail(std::move(credentials_file.error()));

  NameMap<ConfigSection> profiles;
  // The config file's sections merge first and the credentials file's second, combining both
  // files' settings for one profile.
  for (const ConfigFile* file : {&*config_file, &*credentials_file}) {
    for (const auto& [name, section] : file->profiles) profiles[name].MergeFrom(section);
  }
  const auto found = profiles.find(config.profile);
  const bool defined = found != profiles.end();
  // A copy, not a reference: `profiles` is moved into the credential context further down while
  // `profile` is still read.
  const ConfigSection profile = defined ? found->second : ConfigSection{};
  // Even when named, "default" may be missing; it then resolves with an empty section.
  if (!defined && named && config.profile != "default") {
    return base::Fail(fmt::format("profile {} is not defined in {} or {}",
                                  base::Quote(config.profile), config_path, credentials_path));
  }

  config.region = std::string(region_arg);
  if (config.region.empty()) config.region = FirstSet(getenv, {"AWS_REGION", "AWS_DEFAULT_REGION"});
  if (config.region.empty()) {
    if (const std::string* region = profile.Get("region")) config.region = *region;
  }
  if (config.region.empty()) {
    return base::Fail(fmt::format(
        "no region configured: give --region, or set AWS_REGION or the region of profile {}",
        base::Quote(config.profile)));
  }
  if (!ValidRegion(config.region)) {
    return base::Fail(fmt::format("invalid region {}", base::Quote(config.region)));
  }

  // A reference into config_file, which lives to the end of LoadConfig.
  const NameMap<ConfigSection>& services = config_file->sections["services"];
  config.endpoint_url = ConfiguredEndpoint(getenv, profile, services, "s3");
  if (!config.endpoint_url.empty() && !config.endpoint_url.starts_with("http://") &&
      !config.endpoint_url.starts_with("https://")) {
    return base::Fail(fmt::format("endpoint URL {} does not start with http:// or https://",
                                  base::Quote(config.endpoint_url)));
  }

  // Compared as written, so "Path" is refused; with no setting or "auto" the style stays kAuto.
  if (const std::string* style = profile.GetNested("s3", "addressing_style")) {
    if (*style == "path") {
      config.addressing_style = AddressingStyle::kPath;
    } else if (*style == "virtual") {
      config.addressing_style = AddressingStyle::kVirtual;
    } else if (*style != "auto") {
      return base::Fail(
          fmt::format("profile {}: s3 addressing_style must be auto, path or virtual, not {}",
                      base::Quote(config.profile), base::Quote(*style)));
    }
  }

  if (base::Status multipart = ReadMultipartSettings(profile, config); !multipart) {
    return std::unexpected(multipart.error());
  }

  for (const auto& [variable, key, flag] :
       {std::tuple{"AWS_USE_FIPS_ENDPOINT", "use_fips_endpoint", &config.use_fips_endpoint},
        std::tuple{"AWS_USE_DUALSTACK_ENDPOINT", "use_dualstack_endpoint",
                   &config.use_dualstack_endpoint}}) {
    std::string value = getenv(variable);
    // The environment wins, and either value goes through IsTrue.
    if (const std::string* set = profile.Get(key); set && value.empty()) value = *set;
    *flag = IsTrue(&value);
  }

  config.transport.ca_bundle = getenv("AWS_CA_BUNDLE");
  if (const std::string* bundle = profile.Get("ca_bundle");
      bundle && config.transport.ca_bundle.empty()) {
    // Only the profile's path is home-expanded; AWS_CA_BUNDLE is used as given.
    config.transport.ca_bundle = ExpandHome(*bundle, getenv);
  }

  if (auto retries = ReadRetrySettings(getenv, profile, config.profile, config.transport);
      !retries) {
    return base::Fail(std::move(retries.error()));
  }

  // Built after ReadRetrySettings so that the copied transport carries the retry settings. It
  // shares the signing clock, so clock corrections reach STS calls too, and its endpoint is
  // resolved as for S3 under service "sts".
  auto sts = StsClient::New(config.region, ConfiguredEndpoint(getenv, profile, services, "sts"),
                            config.transport, config.signing_clock);
  if (!sts) return base::Fail(std::move(sts.error()));
  const auto env_or_profile = [&](const char* variable, std::string_view key) {
    std::string value = getenv(variable);
    if (const std::string* set = profile.Get(key); set && value.empty()) value = *set;
    return value;
  };
  auto imds_url = InstanceMetadataEndpoint(
      env_or_profile("AWS_EC2_METADATA_SERVICE_ENDPOINT", "ec2_metadata_service_endpoint"),
      env_or_profile("AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE",
                     "ec2_metadata_service_endpoint_mode"));
  if (!imds_url) return base::Fail(std::move(imds_url.error()));
  // Read from the environment only, unlike the v1 switch below.
  const std::string imds_disabled = getenv("AWS_EC2_METADATA_DISABLED");
  const std::string imds_v1_disabled =
      env_or_profile("AWS_EC2_METADATA_V1_DISABLED", "ec2_metadata_v1_disabled");

  ProfileCredentialContext context;
  context.profiles = std::move(profiles);
  context.sso_sessions = config_file->sections["sso-session"];
  context.files = credentials_path + " and " + config_path;
  context.sts = *sts;
  context.sso_cache_dir = home + "/.aws/sso/cache";
  context.sso_portal_url = ConfiguredEndpoint(getenv, profile, services, "sso");
  context.sso_oidc_url = ConfiguredEndpoint(getenv, profile, services, "sso_oidc");
  // Copied after the retry settings are in, like the STS client's.
  context.transport = config.transport;
  context.environment = EnvironmentCredentials(
      getenv("AWS_ACCESS_KEY_ID"), getenv("AWS_SECRET_ACCESS_KEY"), getenv("AWS_SESSION_TOKEN"));
  context.instance_metadata = InstanceMetadataCredentials(
      {IsTrue(&imds_disabled), std::move(*imds_url), IsTrue(&imds_v1_disabled)}, config.transport);
  context.container = ContainerCredentials(
      {getenv("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI"),
       getenv("AWS_CONTAINER_CREDENTIALS_FULL_URI"), getenv("AWS_CONTAINER_AUTHORIZATION_TOKEN"),
       getenv("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE")},
      config.transport);

  // A profile named on the command line outranks the environment's keys and
  // web identity, as in the AWS CLI; AWS_PROFILE does not.
  std::vector<CredentialSource> sources;
  // Environment keys and web identity join the chain only when no profile argument is given; a
  // profile from AWS_PROFILE leaves them ahead of the profile.
  if (profile_arg.empty()) {
    sources.push_back(context.environment);
    sources.push_back(EnvironmentWebIdentityCredentials(
        *sts, {getenv("AWS_WEB_IDENTITY_TOKEN_FILE"), getenv("AWS_ROLE_ARN"),
               getenv("AWS_ROLE_SESSION_NAME")}));
  }
  // Then the profile's own sources, container credentials and instance metadata, in that order.
  sources.push_back(ProfileChainCredentials(config.profile, context));
  sources.push_back(context.container);
  sources.push_back(context.instance_metadata);
  config.credentials = std::make_shared<const CredentialChain>(std::move(sources));
  return config;
}

std::string EndpointName(const AwsConfig& config) {
  if (config.endpoint_url.empty()) return "aws:" + config.region;
  std::string_view url = config.endpoint_url;
  std::string_view scheme = "https";
  // Without "://" the whole text is host and path, and the scheme is taken as https.
  if (const size_t colon = url.find("://"); colon != std::string_view::npos) {
    scheme = url.substr(0, colon);
    url.remove_prefix(colon + 3);
  }
  std::string_view authority = url.substr(0, url.find_first_of("/?#"));
  // The port follows the last ":" unless that lies inside an IPv6 literal.
  std::string_view host = authority;
  std::string_view port;
  // A "]" after the last ":" puts that colon inside an IPv6 literal: "[::1]" keeps no port and
  // becomes "[::1]:443", while "[::1]:9000" splits at the final colon.
  if (const size_t colon = authority.rfind(':');
      colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  const std::string lower_scheme = base::AsciiLower(scheme);
  // A missing port is the scheme's default: 80 for http, 443 for any other scheme.
  if (port.empty()) port = lower_scheme == "http" ? "80" : "443";
  return fmt::format("{}://{}:{}", lower_scheme, base::AsciiLower(host), port);
}

}  // namespace aws
