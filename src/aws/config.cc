#include "aws/config.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include <fmt/format.h>

#include "aws/config_file.h"
#include "base/quote.h"

namespace aws {
namespace {

std::string FirstSet(const Getenv& getenv, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    std::string value = getenv(name);
    if (!value.empty()) return value;
  }
  return "";
}

std::string ExpandHome(std::string path, const Getenv& getenv) {
  if (path == "~" || path.starts_with("~/")) return getenv("HOME") + path.substr(1);
  return path;
}

// The parsed file, or an empty one when it does not exist.
base::Result<ConfigFile> ReadConfigFile(const std::string& path, ConfigFileKind kind) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (errno == ENOENT || errno == ENOTDIR) return ConfigFile{};
    return base::Fail(fmt::format("reading {}: {}", path, std::strerror(errno)));
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return base::Fail(fmt::format("reading {}: {}", path, std::strerror(errno)));
  auto parsed = ParseConfigFile(text.str(), kind);
  if (!parsed) return base::FailWrap(fmt::format("parsing {}", path), std::move(parsed.error()));
  return parsed;
}

bool IsTrue(const std::string* value) {
  if (value == nullptr) return false;
  std::string lower = *value;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "true";
}

bool ValidRegion(std::string_view region) {
  for (char c : region) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return !region.empty() && region.front() != '-' && region.back() != '-';
}

}  // namespace

std::string ProcessGetenv(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

base::Result<AwsConfig> LoadConfig(std::string_view region_arg, std::string_view profile_arg,
                                   const Getenv& getenv) {
  AwsConfig config;
  config.profile = profile_arg.empty() ? getenv("AWS_PROFILE") : std::string(profile_arg);
  const bool named = !config.profile.empty();
  if (!named) config.profile = "default";

  const std::string home = getenv("HOME");
  std::string config_path = getenv("AWS_CONFIG_FILE");
  if (config_path.empty()) config_path = home + "/.aws/config";
  config_path = ExpandHome(std::move(config_path), getenv);
  std::string credentials_path = getenv("AWS_SHARED_CREDENTIALS_FILE");
  if (credentials_path.empty()) credentials_path = home + "/.aws/credentials";
  credentials_path = ExpandHome(std::move(credentials_path), getenv);

  auto config_file = ReadConfigFile(config_path, ConfigFileKind::kConfig);
  if (!config_file) return base::Fail(std::move(config_file.error()));
  auto credentials_file = ReadConfigFile(credentials_path, ConfigFileKind::kCredentials);
  if (!credentials_file) return base::Fail(std::move(credentials_file.error()));

  ConfigSection profile;
  bool defined = false;
  for (const ConfigFile* file : {&*config_file, &*credentials_file}) {
    if (auto it = file->profiles.find(config.profile); it != file->profiles.end()) {
      profile.MergeFrom(it->second);
      defined = true;
    }
  }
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

  const std::string ignore_endpoints = getenv("AWS_IGNORE_CONFIGURED_ENDPOINT_URLS");
  if (!IsTrue(&ignore_endpoints) && !IsTrue(profile.Get("ignore_configured_endpoint_urls"))) {
    config.endpoint_url = FirstSet(getenv, {"AWS_ENDPOINT_URL_S3", "AWS_ENDPOINT_URL"});
    if (const std::string* services = profile.Get("services"); services && config.endpoint_url.empty()) {
      const auto& all = config_file->sections["services"];
      if (auto it = all.find(*services); it != all.end()) {
        if (const std::string* url = it->second.GetNested("s3", "endpoint_url")) {
          config.endpoint_url = *url;
        }
      }
    }
    if (const std::string* url = profile.Get("endpoint_url"); url && config.endpoint_url.empty()) {
      config.endpoint_url = *url;
    }
  }
  if (!config.endpoint_url.empty() && !config.endpoint_url.starts_with("http://") &&
      !config.endpoint_url.starts_with("https://")) {
    return base::Fail(fmt::format("endpoint URL {} does not start with http:// or https://",
                                  base::Quote(config.endpoint_url)));
  }

  if (const std::string* style = profile.GetNested("s3", "addressing_style")) {
    if (*style == "path") {
      config.addressing_style = AddressingStyle::kPath;
    } else if (*style == "virtual") {
      config.addressing_style = AddressingStyle::kVirtual;
    } else if (*style != "auto") {
      return base::Fail(fmt::format(
          "profile {}: s3 addressing_style must be auto, path or virtual, not {}",
          base::Quote(config.profile), base::Quote(*style)));
    }
  }

  config.transport.ca_bundle = getenv("AWS_CA_BUNDLE");
  if (const std::string* bundle = profile.Get("ca_bundle"); bundle && config.transport.ca_bundle.empty()) {
    config.transport.ca_bundle = ExpandHome(*bundle, getenv);
  }

  std::vector<CredentialSource> sources;
  sources.push_back(EnvironmentCredentials(getenv("AWS_ACCESS_KEY_ID"),
                                           getenv("AWS_SECRET_ACCESS_KEY"),
                                           getenv("AWS_SESSION_TOKEN")));
  sources.push_back(ProfileCredentials(config.profile, std::move(profile),
                                       credentials_path + " and " + config_path));
  config.credentials = std::make_shared<const CredentialChain>(std::move(sources));
  return config;
}

}  // namespace aws
