/*
 * Turns AWS CLI SSO profile settings into a credential source. SsoSettingsFor resolves and checks
 * the settings, SsoTokenCachePath names the login cache file, and SsoCredentials builds the fetch
 * closure. Each fetch reads the cached token through CachedToken, which renews it first through
 * RefreshToken and WriteCache when it is near expiry and renewable. The fetch then sends the token
 * to the portal's federation endpoint and decodes the role credentials, or turns the portal's
 * answer into an error with PortalError. The cache file, replaced whole by rename, is the only
 * state fetches share.
 */
#include "aws/sso.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include <fcntl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "aws/digest.h"
#include "aws/sigv4.h"
#include "aws/timestamp.h"
#include "base/file.h"
#include "base/log.h"
#include "base/quote.h"

namespace aws {
namespace {

// Uses OpenSSL's one-shot EVP_Digest; length receives the digest size, 20 bytes for SHA-1, which
// gives 40 hex characters.
std::string Sha1Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha1(), nullptr);
  return Hex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string LoginHint(const SsoSettings& settings) {
  return fmt::format("run `aws sso login --profile {}`", settings.profile);
}

// A cached access token is renewed this long before it expires.
constexpr std::chrono::minutes kTokenRefreshWindow{5};

// Yields "" when json is not an object, lacks the field, or holds a non-string there. Missing and
// mistyped fields look alike, so callers test for emptiness.
std::string JsonText(const nlohmann::json& json, const char* name) {
  if (!json.is_object()) return "";
  const auto it = json.find(name);
  return it != json.end() && it->is_string() ? it->get<std::string>() : "";
}

std::optional<base::WallTime> JsonTime(const nlohmann::json& json, const char* name) {
  std::string text = JsonText(json, name);
  // Older CLI versions wrote "2026-01-15T09:30:00UTC".
  if (text.ends_with("UTC")) text.replace(text.size() - 3, 3, "Z");
  return ParseIso8601(text);
}

// Replaces the cache file as a whole, readable by its owner only, as the
// token it holds is a secret. The text goes into a temporary file of its own
// beside the cache and is synced before it is renamed over it, so a reader,
// or another process renewing the same login at the same moment, finds one
// whole file or the other, never a mix.
base::Status WriteCache(const std::string& path, const std::string& text) {
  const std::filesystem::path target(path);
  // The temporary is ".<name>.XXXXXX" in the cache's own directory, so the rename stays within one
  // file system and replaces the target in one step. mkostemp fills in the X's and creates the
  // file exclusively.
  std::string temporary =
      (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return base::Fail(fmt::format("writing {}: {}", path, base::ErrnoText(errno)));
  // give_up removes the temporary file; close_and_give_up closes the descriptor first. The error
  // number is passed in as an argument, so the cleanup calls cannot overwrite the errno being
  // reported.
  const auto give_up = [&](int error) {
    ::unlink(temporary.c_str());
    return base::Fail(fmt::format("writing {}: {}", path, base::ErrnoText(error)));
  };
  const auto close_and_give_up = [&](int error) {
    ::close(fd);
    return give_up(error);
  };
  // mkostemp's mode is 0600 less the umask; the cache is 0600 exactly.
  if (::fchmod(fd, 0600) != 0) return close_and_give_up(errno);
  // Loops because write may store fewer bytes than asked. EINTR is retried, and a zero return is
  // reported as EIO so the loop cannot spin.
  for (std::string_view rest = text; !rest.empty();) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return close_and_give_up(n < 0 ? errno : EIO);
    rest.remove_prefix(static_cast<size_t>(n));
  }
  // Syncing before the rename makes the data durable before the name points at it. close is
  // checked too, since POSIX lets it report a deferred write error.
  if (::fsync(fd) != 0) return close_and_give_up(errno);
  if (::close(fd) != 0) return give_up(errno);
  if (std::rename(temporary.c_str(), path.c_str()) != 0) return give_up(errno);
  return {};
}

// Renews the cached login with its refresh token (SSO-OIDC CreateToken) and
// writes the new token back into the cache file. Returns the new token.
base::Result<std::string> RefreshToken(nlohmann::json cache, const std::string& path,
                                       const std::string& oidc_url, const Transport& transport) {
  // The client id, client secret and refresh token are read from the cache; any that is missing is
  // sent as "".
  nlohmann::json request = {{"grantType", "refresh_token"},
                            {"clientId", JsonText(cache, "clientId")},
                            {"clientSecret", JsonText(cache, "clientSecret")},
                            {"refreshToken", JsonText(cache, "refreshToken")}};
  const std::string body = request.dump();
  // Transport::Call takes a builder rather than a request; the body is serialised once and copied
  // into each request built.
  const auto build = [&]() -> base::Result<HttpRequest> {
    return HttpRequest{"POST", oidc_url + "/token", {{"Content-Type", "application/json"}}, body};
  };
  auto response = transport.Call("CreateToken", build, TransientStatus);
  if (!response) return base::FailWrap("CreateToken", std::move(response.error()));
  if (response->status != 200) {
    std::string code;
    if (const std::string* type = response->FindHeader("x-amzn-errortype")) {
      code = " " + base::EscapeControls(type->substr(0, type->find(':')));
    }
    return base::Fail(fmt::format("CreateToken: {}{}", response->status, code));
  }
  // Parsing without exceptions turns a malformed body into a discarded value, which is not an
  // object, so the check below reports that no access token was returned.
  const auto answer = nlohmann::json::parse(response->body, nullptr, /*allow_exceptions=*/false);
  const std::string token = JsonText(answer, "accessToken");
  // expiresIn must be an integer number of seconds; a float or a string fails the check.
  const auto expires_in = answer.is_object() ? answer.find("expiresIn") : answer.end();
  if (token.empty() || expires_in == answer.end() || !expires_in->is_number_integer()) {
    return base::Fail("CreateToken: the answer holds no access token");
  }
  // The expiry counts from this host's clock when the answer arrives: expiresIn 120 gives now plus
  // two minutes. It is written in UTC via gmtime_r, in the "YYYY-MM-DDTHH:MM:SSZ" form that
  // JsonTime reads back.
  const base::WallTime expiry =
      std::chrono::system_clock::now() + std::chrono::seconds(expires_in->get<int64_t>());
  const std::time_t seconds = std::chrono::system_clock::to_time_t(expiry);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  // cache is this function's own copy, so fields it does not set, such as the client id, secret
  // and registration expiry, are written back unchanged.
  cache["accessToken"] = token;
  cache["expiresAt"] = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", tm.tm_year + 1900,
                                   tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  // The refresh token is replaced only when the answer carries a new one; otherwise the old one
  // stays for the next renewal.
  if (const std::string renewed = JsonText(answer, "refreshToken"); !renewed.empty()) {
    cache["refreshToken"] = renewed;
  }
  if (auto saved = WriteCache(path, cache.dump()); !saved) {
    // The new token still works for this run.
    base::LogWarning("SSO login renewed but not saved: {}", saved.error().message());
  }
  return token;
}

// The access token of the cached login, renewed when it is about to expire
// and the login can be renewed (an sso-session login with a refresh token),
// or why there is none to use.
base::Result<std::string> CachedToken(const SsoSettings& settings, const std::string& path,
                                      const std::string& oidc_url, const Transport& transport) {
  base::ReadFileFailure failure;
  // A missing file gets the login hint; any other read failure is passed on as it is.
  base::Result<std::string> text = base::ReadFile(path, &failure);
  if (!text) {
    if (failure.error_number == ENOENT) {
      return base::Fail(fmt::format("no SSO login is cached in {}; {}", path, LoginHint(settings)));
    }
    return std::unexpected(text.error());
  }
  const auto json = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  const std::string token = JsonText(json, "accessToken");
  const auto expiry = JsonTime(json, "expiresAt");
  if (token.empty() || !expiry) {
    return base::Fail(fmt::format("{} holds no usable SSO login; {}", path, LoginHint(settings)));
  }
  const base::WallTime now = std::chrono::system_clock::now();
  const auto registration = JsonTime(json, "registrationExpiresAt");
  // Renewal needs an sso-session profile, a refresh token, a client id and secret, and an
  // unexpired registration. A cache with no registrationExpiresAt counts as unexpired.
  const bool renewable = !settings.session.empty() && !JsonText(json, "refreshToken").empty() &&
                         !JsonText(json, "clientId").empty() &&
                         !JsonText(json, "clientSecret").empty() &&
                         (!registration || *registration > now);
  std::string why_not_renewed;
  // Renews from five minutes before expiry. A token expiring in one minute is renewed, and one
  // expiring in an hour is used as it stands. An already expired token is tried too when
  // renewable.
  if (renewable && *expiry - kTokenRefreshWindow <= now) {
    auto renewed = RefreshToken(json, path, oidc_url, transport);
    if (renewed) return renewed;
    why_not_renewed = fmt::format(" (renewing it failed: {})", renewed.error().message());
    // While the old token is still valid, a warning is logged and that token is returned below.
    // Once it has expired, the reason goes into the error instead of the log.
    if (*expiry > now) {
      base::LogWarning("renewing the SSO login of profile {}: {}", base::Quote(settings.profile),
                       renewed.error().message());
    }
  }
  if (*expiry <= now) {
    return base::Fail(fmt::format("the SSO login of profile {} has expired{}; {}",
                                  base::Quote(settings.profile), why_not_renewed,
                                  LoginHint(settings)));
  }
  return token;
}

// Builds the GetRoleCredentials error from the status, the error type up to its first ':', the
// body's message and the request id, escaping control characters in each. Only a 401 adds the
// login hint.
base::Error PortalError(const SsoSettings& settings, const HttpResponse& response) {
  std::string code;
  if (const std::string* type = response.FindHeader("x-amzn-errortype")) {
    code = type->substr(0, type->find(':'));
  }
  const auto json = nlohmann::json::parse(response.body, nullptr, /*allow_exceptions=*/false);
  std::string message;
  if (json.is_object()) {
    // Both spellings are tried; when both are present, "Message" wins because it is read last.
    for (const char* name : {"message", "Message"}) {
      if (auto it = json.find(name); it != json.end() && it->is_string()) message = *it;
    }
  }
  base::ServiceDetails details;
  details.http_status = response.status;
  details.code = code;
  if (const std::string* id = response.FindHeader("x-amzn-requestid")) details.request_id = *id;

  std::string text = fmt::format("GetRoleCredentials: {}", response.status);
  if (!code.empty()) text += " " + base::EscapeControls(code);
  if (!message.empty()) text += ": " + base::EscapeControls(message);
  if (!details.request_id.empty()) {
    text += " (request id " + base::EscapeControls(details.request_id) + ")";
  }
  if (response.status == 401) {
    text += fmt::format("; the SSO login is no longer valid: {}", LoginHint(settings));
  }
  return base::Error::FromService(std::move(text), std::move(details));
}

// Requires an object under roleCredentials with a non-empty access key id and secret and an
// integer expiration. The session token may be empty. expiration counts milliseconds since the
// system clock's epoch.
base::Result<Credentials> DecodeRoleCredentials(std::string_view body) {
  const auto json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  const auto fail = [] {
    return base::Fail("GetRoleCredentials: the answer holds no credentials");
  };
  if (!json.is_object()) return fail();
  const auto role = json.find("roleCredentials");
  if (role == json.end() || !role->is_object()) return fail();
  const auto text = [&](const char* name) -> std::string {
    const auto it = role->find(name);
    return it != role->end() && it->is_string() ? it->get<std::string>() : "";
  };
  Credentials credentials{text("accessKeyId"), text("secretAccessKey"), text("sessionToken"),
                          std::nullopt};
  const auto expiration = role->find("expiration");
  if (credentials.access_key_id.empty() || credentials.secret_access_key.empty() ||
      expiration == role->end() || !expiration->is_number_integer()) {
    return fail();
  }
  credentials.expiration = base::WallTime(std::chrono::milliseconds(expiration->get<int64_t>()));
  return credentials;
}

}  // namespace

// Returns nullopt only when none of the five SSO keys is set, so a profile holding only region is
// not an SSO profile. With sso_session, the start URL and region come from that section, and the
// profile may repeat them only with equal values. Either way, the start URL, region, account id
// and role name must all end up non-empty.
base::Result<std::optional<SsoSettings>> SsoSettingsFor(
    std::string_view profile_name, const ConfigSection& profile,
    const NameMap<ConfigSection>& sso_sessions) {
  const auto get = [&](const char* name) {
    const std::string* value = profile.Get(name);
    return value == nullptr ? std::string() : *value;
  };
  const std::string session = get("sso_session");
  SsoSettings settings{std::string(profile_name), session,
                       get("sso_start_url"),      get("sso_region"),
                       get("sso_account_id"),     get("sso_role_name")};
  if (session.empty() && settings.start_url.empty() && settings.region.empty() &&
      settings.account_id.empty() && settings.role_name.empty()) {
    return std::nullopt;
  }
  const auto fail = [&](std::string_view what) {
    return base::Fail(fmt::format("profile {}: {}", base::Quote(profile_name), what));
  };

  if (!session.empty()) {
    const auto it = sso_sessions.find(session);
    if (it == sso_sessions.end()) {
      return fail(fmt::format("sso_session {} names no [sso-session {}] section",
                              base::Quote(session), session));
    }
    for (const char* name : {"sso_start_url", "sso_region"}) {
      const std::string* value = it->second.Get(name);
      if (value == nullptr || value->empty()) {
        return fail(fmt::format("[sso-session {}] has no {}", session, name));
      }
      // mine aliases the settings field that the section's key fills.
      std::string& mine =
          std::string_view(name) == "sso_start_url" ? settings.start_url : settings.region;
      if (!mine.empty() && mine != *value) {
        return fail(fmt::format("{} differs from the one of [sso-session {}]", name, session));
      }
      mine = *value;
    }
  }
  // Checked in this order, so a profile lacking both region and role reports the region.
  for (const auto& [name, value] :
       {std::pair<const char*, const std::string*>{"sso_start_url", &settings.start_url},
        {"sso_region", &settings.region},
        {"sso_account_id", &settings.account_id},
        {"sso_role_name", &settings.role_name}}) {
    if (value->empty()) return fail(fmt::format("SSO needs {} too", name));
  }
  return settings;
}

// Named by the SHA-1 of the session name, or of the start URL in the older form, so a session's
// start URL does not affect the name.
std::string SsoTokenCachePath(const SsoSettings& settings, std::string_view cache_dir) {
  return fmt::format("{}/{}.json", cache_dir,
                     Sha1Hex(settings.session.empty() ? settings.start_url : settings.session));
}

CredentialSource SsoCredentials(SsoSettings settings, std::string cache_dir, std::string portal_url,
                                TransportOptions transport, std::string oidc_url) {
  if (oidc_url.empty()) {
    oidc_url = fmt::format("https://oidc.{}.amazonaws.com{}", settings.region,
                           settings.region.starts_with("cn-") ? ".cn" : "");
  }
  while (oidc_url.ends_with('/')) oidc_url.pop_back();
  if (portal_url.empty()) {
    portal_url = fmt::format("https://portal.sso.{}.amazonaws.com{}", settings.region,
                             settings.region.starts_with("cn-") ? ".cn" : "");
  }
  while (portal_url.ends_with('/')) portal_url.pop_back();
  // Trailing slashes were stripped, so the path joins with exactly one '/'. The account id and
  // role name are encoded with '/' escaped as well, so "Carrier Role" is sent as "Carrier%20Role".
  const std::string url =
      fmt::format("{}/federation/credentials?account_id={}&role_name={}", portal_url,
                  UriEncode(settings.account_id, true), UriEncode(settings.role_name, true));
  std::string path = SsoTokenCachePath(settings, cache_dir);
  CredentialSource source;
  source.description = fmt::format("SSO of profile {}", base::Quote(settings.profile));
  // The closure owns everything it needs and holds the transport through a shared pointer to
  // const, so copies of the closure share one Transport. Each call rereads the cache file; nothing
  // else carries over between fetches.
  source.fetch = [settings = std::move(settings), path = std::move(path), url,
                  oidc_url = std::move(oidc_url),
                  transport = std::make_shared<const Transport>(
                      std::move(transport))]() -> base::Result<std::optional<Credentials>> {
    auto token = CachedToken(settings, path, oidc_url, *transport);
    if (!token) return base::Fail(std::move(token.error()));
    const auto build = [&]() -> base::Result<HttpRequest> {
      return HttpRequest{"GET", url, {{"x-amz-sso_bearer_token", *token}}, {}};
    };
    auto response = transport->Call("GetRoleCredentials", build, TransientStatus);
    if (!response) return base::FailWrap("GetRoleCredentials", std::move(response.error()));
    if (response->status != 200) return base::Fail(PortalError(settings, *response));
    auto credentials = DecodeRoleCredentials(response->body);
    if (!credentials) return base::Fail(std::move(credentials.error()));
    return std::move(*credentials);
  };
  return source;
}

}  // namespace aws
