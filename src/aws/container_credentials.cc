/*
 * Works out where a container's credential endpoint is and fetches temporary credentials from it.
 * ContainerCredentialsUrl picks the URL from the settings, and HostOf and AllowedHttpHost decide
 * whether a plain-http URL is allowed. AuthorizationToken supplies the header value, and Decode
 * turns the JSON answer into Credentials or a service error. ContainerCredentials wraps these
 * steps in a CredentialSource whose fetch repeats all of them on every call, keeping nothing
 * between fetches. An empty URL means the source is not configured, so it yields no credentials
 * rather than an error.
 */
#include "aws/container_credentials.h"

#include <cstring>
#include <memory>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>

#include "aws/timestamp.h"
#include "base/ascii.h"
#include "base/file.h"
#include "base/quote.h"

namespace aws {
namespace {

// Base for a relative URI; ContainerCredentialsUrl appends the path to it.
constexpr std::string_view kEcsAgent = "http://169.254.170.2";

// The host of an absolute URL, in lower case and without IPv6 brackets.
std::string HostOf(std::string_view url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return "";
  std::string_view authority = url.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host;
  if (authority.starts_with('[')) {
    host = authority.substr(1, authority.find(']') - 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  return base::AsciiLower(host);
}

// Loopback, or the ECS agent (169.254.170.2) or EKS Pod Identity agent
// (169.254.170.23, fd00:ec2::23) on the host's link-local network.
bool AllowedHttpHost(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  // Only a complete numeric address parses, so a name such as "127.0.0.1.example.com" fails both
  // parses and is refused.
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    const uint32_t address = ntohl(v4.s_addr);
    return (address >> 24) == 127 || address == 0xA9FEAA02 || address == 0xA9FEAA17;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    in6_addr eks{};
    inet_pton(AF_INET6, "fd00:ec2::23", &eks);
    return IN6_IS_ADDR_LOOPBACK(&v6) || std::memcmp(&v6, &eks, sizeof v6) == 0;
  }
  return false;
}

// The Authorization header's value; "" for none.
base::Result<std::string> AuthorizationToken(const ContainerSettings& settings) {
  std::string token = settings.authorization_token;
  std::string_view origin = "AWS_CONTAINER_AUTHORIZATION_TOKEN";
  if (!settings.authorization_token_file.empty()) {
    origin = "AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE";
    // The file is read at every call, so a rotated token takes effect on the next fetch.
    base::Result<std::string> read = base::ReadFile(settings.authorization_token_file);
    if (!read) return std::unexpected(read.error());
    // Trailing CR and LF are stripped next, so a file holding "file-token-1\n" sends
    // "file-token-1".
    token = std::move(*read);
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
  }
  // A line break left inside the token would end the Authorization header early, so it is refused;
  // the message names only the variable, never the token.
  if (token.find_first_of("\r\n") != std::string::npos) {
    return base::Fail(fmt::format("the token of {} holds a line break", origin));
  }
  return token;
}

base::Result<Credentials> Decode(const HttpResponse& response) {
  const auto json = nlohmann::json::parse(response.body, nullptr, /*allow_exceptions=*/false);
  // Missing values, non-string values and a body that is not a JSON object all read as "", which
  // the checks below treat as absent.
  const auto text = [&](const char* name) -> std::string {
    if (!json.is_object()) return "";
    const auto it = json.find(name);
    return it != json.end() && it->is_string() ? it->get<std::string>() : "";
  };
  // A refusal becomes a service error. For example, 403 with code "AccessDenied" and message
  // "Unable to authorize the request" gives "403 AccessDenied: Unable to authorize the request",
  // with control characters escaped.
  if (response.status != 200) {
    std::string message = fmt::format("{}", response.status);
    if (const std::string code = text("code"); !code.empty()) {
      message += " " + base::EscapeControls(code);
    }
    if (const std::string detail = text("message"); !detail.empty()) {
      message += ": " + base::EscapeControls(detail);
    }
    return base::Fail(
        base::Error::FromService(std::move(message), {response.status, text("code"), ""}));
  }
  Credentials credentials{text("AccessKeyId"), text("SecretAccessKey"), text("Token"),
                          std::nullopt};
  if (credentials.access_key_id.empty() || credentials.secret_access_key.empty()) {
    return base::Fail("the answer holds no credentials");
  }
  // Expiration is optional, but when present it must parse as a time.
  if (const std::string expiration = text("Expiration"); !expiration.empty()) {
    credentials.expiration = ParseIso8601(expiration);
    if (!credentials.expiration) {
      return base::Fail("the answer has an Expiration that is not a time");
    }
  }
  return credentials;
}

}  // namespace

base::Result<std::string> ContainerCredentialsUrl(const ContainerSettings& settings) {
  if (!settings.relative_uri.empty()) {
    return fmt::format("{}{}{}", kEcsAgent, settings.relative_uri.starts_with('/') ? "" : "/",
                       settings.relative_uri);
  }
  if (settings.full_uri.empty()) return "";
  const std::string& url = settings.full_uri;
  if (url.starts_with("https://") && !HostOf(url).empty()) return url;
  if (url.starts_with("http://")) {
    const std::string host = HostOf(url);
    if (AllowedHttpHost(host)) return url;
    return base::Fail(fmt::format(
        "AWS_CONTAINER_CREDENTIALS_FULL_URI: host {} is not allowed over http: use https, a "
        "loopback address, or the ECS or EKS agent's address",
        base::Quote(host)));
  }
  return base::Fail("AWS_CONTAINER_CREDENTIALS_FULL_URI is not an http:// or https:// URL");
}

CredentialSource ContainerCredentials(ContainerSettings settings, TransportOptions transport) {
  // These override whatever the caller passed in.
  transport.connect_timeout = std::chrono::seconds(2);
  transport.stall_timeout = std::chrono::seconds(5);
  transport.backoff_base = std::chrono::milliseconds(100);
  CredentialSource source;
  source.description =
      "container credentials (AWS_CONTAINER_CREDENTIALS_RELATIVE_URI, "
      "AWS_CONTAINER_CREDENTIALS_FULL_URI)";
  // The closure owns the settings and holds the transport through a shared pointer to const, so
  // every copy of the closure uses one Transport.
  source.fetch = [settings = std::move(settings),
                  transport = std::make_shared<const Transport>(
                      std::move(transport))]() -> base::Result<std::optional<Credentials>> {
    const auto wrap = [](base::Error error) {
      return base::FailWrap("container credentials", std::move(error));
    };
    auto url = ContainerCredentialsUrl(settings);
    if (!url) return wrap(std::move(url.error()));
    // nullopt tells the chain that this source is not configured.
    if (url->empty()) return std::nullopt;
    auto token = AuthorizationToken(settings);
    if (!token) return wrap(std::move(token.error()));
    const auto build = [&]() -> base::Result<HttpRequest> {
      HttpRequest request{"GET", *url, {}, {}};
      if (!token->empty()) request.headers.push_back({"Authorization", *token});
      return request;
    };
    auto response = transport->Call("container credentials", build, TransientStatus);
    if (!response) return wrap(std::move(response.error()));
    auto credentials = Decode(*response);
    if (!credentials) return wrap(std::move(credentials.error()));
    return std::move(*credentials);
  };
  return source;
}

}  // namespace aws
