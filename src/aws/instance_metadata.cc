/*
 * Fetches an EC2 instance role's temporary credentials from the instance metadata service, and
 * works out the service's base URL. InstanceMetadataCredentials returns a CredentialSource whose
 * fetch closure makes three calls in order through one shared Transport: a PUT for a session
 * token, a GET for the role name, and a GET for that role's credentials, which Decode turns into
 * Credentials. How the token call fails, together with v1_disabled, decides the next step: the
 * fetch ends as not configured, retries the GETs without a token, or returns an error. A Note
 * shared by fetch and why_not records why the last fetch found nothing.
 */
#include "aws/instance_metadata.h"

#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "aws/timestamp.h"
#include "base/ascii.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/quote.h"

namespace aws {
namespace {

// The trailing slash lets the role name be appended directly to form the credentials path.
constexpr std::string_view kCredentialsPath = "/latest/meta-data/iam/security-credentials/";

// The message is `what` followed by the status, such as "PUT /latest/api/token: HTTP 500". The
// error also carries the status code and two empty fields.
base::Error StatusError(std::string_view what, const HttpResponse& response) {
  return base::Error::FromService(fmt::format("{}: HTTP {}", what, response.status),
                                  {response.status, "", ""});
}

base::Result<Credentials> Decode(std::string_view body) {
  // With exceptions off, a malformed body does not throw. It yields a value that is not an object,
  // so text() returns "" for every field and the Code check below fails.
  const auto json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  // A missing field reads as "", and so does one that is present but not a string, such as a
  // number or null.
  const auto text = [&](const char* name) -> std::string {
    if (!json.is_object()) return "";
    const auto it = json.find(name);
    return it != json.end() && it->is_string() ? it->get<std::string>() : "";
  };
  // Any Code other than exactly "Success" fails, including a missing one. The code, quoted, goes
  // into the message.
  if (const std::string code = text("Code"); code != "Success") {
    return base::Fail(
        fmt::format("the role's credentials are not available (Code {})", base::Quote(code)));
  }
  Credentials credentials{text("AccessKeyId"), text("SecretAccessKey"), text("Token"),
                          ParseIso8601(text("Expiration"))};
  // The key id, the secret and an expiration that parses are all required. The session token may
  // be empty.
  if (credentials.access_key_id.empty() || credentials.secret_access_key.empty() ||
      !credentials.expiration) {
    return base::Fail("the answer holds no complete credentials");
  }
  return credentials;
}

// What the last fetch found, for the chain's message.
class Note {
 public:
  // Each fetch first clears the text and sets it again only when it ends as not configured.
  // why_not therefore describes the most recent fetch only.
  void Set(std::string text) EXCLUDES(mu_) {
    base::MutexLock lock(&mu_);
    text_ = std::move(text);
  }
  std::string Get() const EXCLUDES(mu_) {
    base::MutexLock lock(&mu_);
    return text_;
  }

 private:
  // mutable lets the const Get take the lock.
  mutable base::Mutex mu_;
  std::string text_ GUARDED_BY(mu_);
};

// curl names the connect phase in its messages: "Failed to connect",
// "Connection timed out", "Connection refused", "Could not connect".
bool NeverConnected(const base::Error& error) {
  // Searching for "onnect" matches both "Connect..." and "...connect" in one test. An error whose
  // message lacks it counts as having reached the service.
  return error.message().find("onnect") != std::string::npos;
}

}  // namespace

// A configured endpoint wins over `mode`, and `mode` is then not checked at all. With no endpoint,
// the mode is compared in lower case, so "IPv6" and "ipv6" both choose the IPv6 address, and ""
// means IPv4.
base::Result<std::string> InstanceMetadataEndpoint(std::string_view endpoint,
                                                   std::string_view mode) {
  std::string url(endpoint);
  if (url.empty()) {
    const std::string lower = base::AsciiLower(mode);
    if (lower.empty() || lower == "ipv4") {
      url = "http://169.254.169.254";
    } else if (lower == "ipv6") {
      url = "http://[fd00:ec2::254]";
    } else {
      return base::Fail(
          fmt::format("instance metadata endpoint mode {} is not IPv4 or IPv6", base::Quote(mode)));
    }
  }
  // The scheme check also applies to a configured endpoint, so a bare host with no scheme fails.
  if (!url.starts_with("http://") && !url.starts_with("https://")) {
    return base::Fail(fmt::format("instance metadata endpoint {} is not an http:// or https:// URL",
                                  base::Quote(url)));
  }
  while (url.ends_with('/')) url.pop_back();
  return url;
}

CredentialSource InstanceMetadataCredentials(InstanceMetadataSettings settings,
                                             TransportOptions transport) {
  // These four settings replace whatever the caller passed: 1 s to connect, 1 s of stall, two
  // attempts, and a 100 ms backoff base. A machine with nothing at the address therefore gives up
  // quickly.
  transport.connect_timeout = std::chrono::seconds(1);
  transport.stall_timeout = std::chrono::seconds(1);
  transport.max_attempts = 2;
  transport.backoff_base = std::chrono::milliseconds(100);
  CredentialSource source;
  // When disabled, every fetch returns not configured without making a request, and why_not is
  // left unset.
  if (settings.disabled) {
    source.description = "instance metadata (off: AWS_EC2_METADATA_DISABLED)";
    source.fetch = []() -> base::Result<std::optional<Credentials>> { return std::nullopt; };
    return source;
  }
  source.description = fmt::format("instance metadata at {}", settings.endpoint);
  // The note lives behind a shared_ptr so that the fetch and why_not closures, and every copy of
  // the source, see the same note.
  auto note = std::make_shared<Note>();
  source.why_not = [note] { return note->Get(); };
  // Every copy of fetch shares one const Transport through the shared_ptr.
  source.fetch = [endpoint = settings.endpoint, v1_disabled = settings.v1_disabled, note,
                  transport = std::make_shared<const Transport>(
                      std::move(transport))]() -> base::Result<std::optional<Credentials>> {
    // Clearing the note first keeps an earlier reason from surviving a fetch that succeeds or
    // fails with an error.
    note->Set("");
    // The request builder captures method, path and headers by reference. This holds only while
    // get is running.
    const auto get = [&](std::string_view operation, const std::string& method,
                         const std::string& path, std::vector<Header> headers) {
      return transport->Call(
          operation,
          [&]() -> base::Result<HttpRequest> {
            return HttpRequest{method, endpoint + path, headers, {}};
          },
          TransientStatus);
    };
    // Every error path is prefixed with "instance metadata: ", giving for example "instance
    // metadata: PUT /latest/api/token: HTTP 500".
    const auto wrap = [](base::Error error) {
      return base::FailWrap("instance metadata", std::move(error));
    };
    const std::string v1_off =
        "and IMDSv1 is off (AWS_EC2_METADATA_V1_DISABLED or ec2_metadata_v1_disabled)";

    // The header asks for a token that lives for 21600 seconds. A new token is requested on every
    // fetch and never kept.
    auto token = get("instance metadata token", "PUT", "/latest/api/token",
                     {{"x-aws-ec2-metadata-token-ttl-seconds", "21600"}});
    std::vector<Header> with_token;
    if (!token) {
      // A failure in the connect phase means there is no service here. The fetch returns not
      // configured, and the note gives curl's message.
      if (NeverConnected(token.error())) {
        // Nothing listens there: not an EC2 instance (or the service is
        // unreachable from here).
        note->Set(fmt::format("nothing answered: {}", token.error().message()));
        base::LogDebug("instance metadata at {}: {}", endpoint, token.error().message());
        return std::nullopt;
      }
      // Connected, but the answer never came: as behind a hop limit of 1.
      if (v1_disabled) {
        // The connection was made but the token never arrived. With IMDSv1 off there is no other
        // path, so this is an error that names both settings.
        return wrap(base::Error(fmt::format("the IMDSv2 token request got no answer ({}) {}",
                                            token.error().message(), v1_off)));
      }
      // Leaving with_token empty sends the two GETs below without a token.
      base::LogDebug("instance metadata at {}: token request failed ({}); trying IMDSv1", endpoint,
                     token.error().message());
    } else if (token->status == 403 || token->status == 404 || token->status == 405) {
      // A 403, 404 or 405 means the service offers no token. This is an error only when IMDSv1 is
      // off.
      if (v1_disabled) {
        return wrap(base::Error(
            fmt::format("PUT /latest/api/token: HTTP {}: the service offers no IMDSv2 token {}",
                        token->status, v1_off)));
      }
      base::LogDebug("instance metadata at {}: token request answered HTTP {}; trying IMDSv1",
                     endpoint, token->status);
    } else if (token->status != 200 || token->body.empty()) {
      // Any other status, or a 200 with an empty body, is an error. For example, a 500 gives
      // "instance metadata: PUT /latest/api/token: HTTP 500".
      return wrap(StatusError("PUT /latest/api/token", *token));
    } else {
      // The token body is sent unchanged as a header on both GETs.
      with_token.push_back({"x-aws-ec2-metadata-token", token->body});
    }
    // The suffix marks messages from the tokenless path, such as "the instance has no IAM role
    // (IMDSv1)".
    const std::string version = with_token.empty() ? " (IMDSv1)" : "";

    auto roles = get("instance metadata role", "GET", std::string(kCredentialsPath), with_token);
    if (!roles) {
      // A connect failure here counts as not configured only on the tokenless path. If a token was
      // fetched, the service was reached a moment ago, so the failure is an error.
      if (with_token.empty() && NeverConnected(roles.error())) {
        note->Set(
            fmt::format("no IMDSv2 token, and IMDSv1 did not answer: {}", roles.error().message()));
        return std::nullopt;
      }
      return wrap(std::move(roles.error()));
    }
    // A 404 on the role list means the instance has no role. That is not configured, not an error.
    if (roles->status == 404) {  // an instance without a role
      note->Set(fmt::format("the instance has no IAM role{}", version));
      return std::nullopt;
    }
    if (roles->status != 200) {
      return wrap(StatusError(fmt::format("GET {}{}", kCredentialsPath, version), *roles));
    }
    // Only the first line of the body counts; with no newline, find returns npos and the whole
    // body is used. The next line trims trailing '\r' and spaces, so "carrier-role\r\n" becomes
    // "carrier-role".
    std::string_view role = roles->body;
    role = role.substr(0, role.find('\n'));
    while (!role.empty() && (role.back() == '\r' || role.back() == ' ')) role.remove_suffix(1);
    // A body that is empty, or whose first line is only blanks, is treated like a 404.
    if (role.empty()) {
      note->Set(fmt::format("the instance has no IAM role{}", version));
      return std::nullopt;
    }

    // The role name is appended as it is, without escaping.
    const std::string path = fmt::format("{}{}", kCredentialsPath, role);
    auto answer = get("instance metadata credentials", "GET", path, with_token);
    // Here, unlike in the role request, a transport failure is always an error, even on the
    // tokenless path.
    if (!answer) return wrap(std::move(answer.error()));
    if (answer->status != 200) {
      return wrap(StatusError(fmt::format("GET {}{}", path, version), *answer));
    }
    // A decode failure gets the same prefix, for example "instance metadata: the role's
    // credentials are not available (Code ...)".
    auto credentials = Decode(answer->body);
    if (!credentials) return wrap(std::move(credentials.error()));
    return std::move(*credentials);
  };
  return source;
}

}  // namespace aws
