/*
 * Builds and sends the two STS Query-protocol requests as form-encoded POSTs and turns the XML
 * answers into Credentials or errors. New parses the endpoint once into the URL, Host header and
 * signing path that every call reuses. AssumeRole and AssumeRoleWithWebIdentity only build the
 * form. Call hands a request builder and a response classifier to the transport, which runs them
 * for each attempt. The builder signs only when caller credentials are given, and the classifier
 * may correct the shared SigningClock before asking for a retry, so the next attempt is signed
 * with the corrected time.
 */
#include "aws/sts.h"

#include <chrono>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "aws/digest.h"
#include "aws/timestamp.h"
#include "base/quote.h"

namespace aws {
namespace {

// Fields of an STS ErrorResponse body; each is "" when its element is absent.
struct StsError {
  std::string code;
  std::string message;
  std::string request_id;
};

// Returns nullopt when the body is not XML or has no ErrorResponse/Error element, so callers fall
// back to the status alone. A missing Code, Message or RequestId reads as "", since a null pugixml
// node yields an empty value.
std::optional<StsError> DecodeError(std::string_view xml) {
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size())) return std::nullopt;
  const pugi::xml_node root = doc.child("ErrorResponse");
  // The root needs no check of its own: child() of a missing root is a null node, which fails the
  // test below.
  const pugi::xml_node error = root.child("Error");
  if (!error) return std::nullopt;
  return StsError{error.child("Code").child_value(), error.child("Message").child_value(),
                  root.child("RequestId").child_value()};
}

// Codes that name a passing condition whatever the status says. A web
// identity provider that STS could not reach is one of them.
bool TransientCode(std::string_view code) {
  return code == "Throttling" || code == "ThrottlingException" || code == "RequestLimitExceeded" ||
         code == "IDPCommunicationError" || code == "ServiceUnavailable" ||
         code == "InternalFailure";
}

// Returns a retry reason for a non-2xx answer that should be sent again, or nullopt to take the
// answer as final. A transient STS code wins over the status, so a 400 with Throttling in its body
// yields "400 Throttling"; all other answers are left to TransientStatus.
std::optional<std::string> Classify(const HttpResponse& response) {
  if (response.status >= 200 && response.status <= 299) return std::nullopt;
  const auto error = DecodeError(response.body);
  if (error && TransientCode(error->code)) {
    return fmt::format("{} {}", response.status, error->code);
  }
  return TransientStatus(response);
}

// Builds the final error for a non-2xx answer. The x-amzn-requestid header is preferred for the
// request id, and the body's RequestId is the fallback. An undecodable body leaves the code and
// message empty but keeps the HTTP status.
base::Error ResponseError(std::string_view action, const HttpResponse& response) {
  const auto error = DecodeError(response.body);
  base::ServiceDetails details;
  details.http_status = response.status;
  if (error) details.code = error->code;
  if (const std::string* id = response.FindHeader("x-amzn-requestid")) {
    details.request_id = *id;
  } else if (error) {
    details.request_id = error->request_id;
  }
  std::string text =
      ServiceErrorText(action, response, details.code,
                       error ? std::string_view(error->message) : "", details.request_id);
  return base::Error::FromService(std::move(text), std::move(details));
}

// Reads <ActionResponse><ActionResult><Credentials> for the given action, e.g.
// AssumeRoleResponse/AssumeRoleResult for "AssumeRole". Missing elements read as "", so
// well-formed XML without that path fails the completeness check, not the XML one. All three
// strings and a parseable Expiration are required.
base::Result<Credentials> DecodeCredentials(std::string_view action, std::string_view xml) {
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size())) {
    return base::Fail(fmt::format("{}: the answer is not XML", action));
  }
  const std::string response = fmt::format("{}Response", action);
  const std::string result = fmt::format("{}Result", action);
  const pugi::xml_node node =
      doc.child(response.c_str()).child(result.c_str()).child("Credentials");
  Credentials credentials;
  credentials.access_key_id = node.child("AccessKeyId").child_value();
  credentials.secret_access_key = node.child("SecretAccessKey").child_value();
  credentials.session_token = node.child("SessionToken").child_value();
  const auto expiration = ParseIso8601(node.child("Expiration").child_value());
  if (credentials.access_key_id.empty() || credentials.secret_access_key.empty() ||
      credentials.session_token.empty() || !expiration) {
    return base::Fail(fmt::format("{}: the answer holds no complete credentials", action));
  }
  credentials.expiration = *expiration;
  return credentials;
}

// Appends "&name=value" with only the value URI-encoded, so the form must already hold a first
// field. The tests show "ext 1/2" becoming "ext%201%2F2".
void AddField(std::string& form, std::string_view name, std::string_view value) {
  form += '&';
  form += name;
  form += '=';
  form += UriEncode(value, true);
}

}  // namespace

// Uses whole seconds since the Unix epoch, so two names made within the same second are equal.
std::string DefaultRoleSessionName() {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return fmt::format("coursecarry-{}", seconds.count());
}

base::Result<std::shared_ptr<const StsClient>> StsClient::New(
    std::string region, std::string_view endpoint_url, TransportOptions transport,
    std::shared_ptr<const SigningClock> clock) {
  std::string scheme = "https";
  std::string host;
  std::string path = "/";
  if (endpoint_url.empty()) {
    host = fmt::format("sts.{}.amazonaws.com{}", region, region.starts_with("cn-") ? ".cn" : "");
  } else {
    std::string_view rest = endpoint_url;
    const size_t colon = rest.find("://");
    scheme = colon == std::string_view::npos ? "" : std::string(rest.substr(0, colon));
    // This check must come before remove_prefix. When "://" is absent, colon is npos and scheme is
    // "", so the function returns before a prefix is removed.
    if (scheme != "http" && scheme != "https") {
      return base::Fail(fmt::format("STS endpoint URL {} does not start with http:// or https://",
                                    base::Quote(endpoint_url)));
    }
    rest.remove_prefix(colon + 3);
    const size_t slash = rest.find('/');
    host = std::string(rest.substr(0, slash));
    if (slash != std::string_view::npos) path = std::string(rest.substr(slash));
    if (host.empty() || host.find_first_of("?#@ ") != std::string::npos ||
        path.find_first_of("?#") != std::string::npos) {
      return base::Fail(fmt::format("invalid STS endpoint URL {}", base::Quote(endpoint_url)));
    }
  }
  std::string url = fmt::format("{}://{}{}", scheme, host, path);
  // A client given no clock gets a private one, so its corrections reach no other client.
  if (!clock) clock = std::make_shared<SigningClock>();
  return std::shared_ptr<const StsClient>(new StsClient(std::move(region), std::move(url),
                                                        std::move(host), std::move(path),
                                                        std::move(transport), std::move(clock)));
}

// The region is kept only inside the signer, together with the service name "sts", for the
// credential scope.
StsClient::StsClient(std::string region, std::string url, std::string host, std::string path,
                     TransportOptions transport, std::shared_ptr<const SigningClock> clock)
    : url_(std::move(url)),
      host_(std::move(host)),
      path_(std::move(path)),
      signer_(std::move(region), "sts"),
      transport_(std::move(transport)),
      clock_(std::move(clock)) {}

// An empty session name is replaced by a generated one. An empty external id and an unset duration
// are left out of the form, and the caller's credentials sign the request.
base::Result<Credentials> StsClient::AssumeRole(const AssumeRoleParams& params,
                                                const Credentials& caller) const {
  std::string form = "Action=AssumeRole&Version=2011-06-15";
  AddField(form, "RoleArn", params.role_arn);
  AddField(form, "RoleSessionName",
           params.role_session_name.empty() ? DefaultRoleSessionName() : params.role_session_name);
  if (!params.external_id.empty()) AddField(form, "ExternalId", params.external_id);
  if (params.duration_seconds) {
    AddField(form, "DurationSeconds", std::to_string(*params.duration_seconds));
  }
  return Call("AssumeRole", form, &caller);
}

// Passing a null caller makes Call skip signing, so no Authorization header is sent.
base::Result<Credentials> StsClient::AssumeRoleWithWebIdentity(std::string_view role_arn,
                                                               std::string_view role_session_name,
                                                               std::string_view token) const {
  std::string form = "Action=AssumeRoleWithWebIdentity&Version=2011-06-15";
  AddField(form, "RoleArn", role_arn);
  AddField(form, "RoleSessionName",
           role_session_name.empty() ? DefaultRoleSessionName() : role_session_name);
  AddField(form, "WebIdentityToken", token);
  return Call("AssumeRoleWithWebIdentity", form, nullptr);
}

base::Result<Credentials> StsClient::Call(std::string_view action, const std::string& form,
                                          const Credentials* caller) const {
  // Hashed once, because the body is the same on every attempt and only the signature changes.
  const std::string payload_sha256 = Sha256Hex(form);
  int64_t signed_offset_ms = 0;  // the clock offset the last attempt was signed with
  // Run by the transport for each attempt, so a retry is signed afresh with the clock's current
  // reading, including any correction made after the previous attempt.
  const auto build = [&]() -> base::Result<HttpRequest> {
    HttpRequest request{
        "POST",
        url_,
        {{"host", host_}, {"content-type", "application/x-www-form-urlencoded; charset=utf-8"}},
        form};
    if (caller != nullptr) {
      const SigningClock::Reading clock = clock_->Now();
      // Recorded so the classifier can tell Correct which offset the rejected request was signed
      // with.
      signed_offset_ms = clock.offset_ms;
      signer_.Sign({"POST", path_, "", payload_sha256}, request.headers, *caller, clock.time);
    }
    return request;
  };
  const auto classify = [&](const HttpResponse& response) -> std::optional<Transport::Retry> {
    // Only a signed request can be late; STS tells its time in the Date header.
    if (caller != nullptr && (response.status == 400 || response.status == 403)) {
      const auto error = DecodeError(response.body);
      const std::string* date = response.FindHeader("date");
      // A retry happens here only if the body decodes, a Date header is present and the clock
      // accepts a correction for this error code. Otherwise the ordinary transient rules below
      // decide.
      if (error && date &&
          clock_->Correct("STS", error->code, ParseHttpDate(*date), signed_offset_ms)) {
        return Transport::Retry(fmt::format("{} {}", response.status, error->code));
      }
    }
    if (auto retry = Classify(response)) return Transport::Retry(std::move(*retry));
    return std::nullopt;
  };
  auto response = transport_.Call(action, build, classify);
  // An error from the transport is prefixed with the action name. A final non-2xx answer becomes a
  // service error, and only a 2xx body is decoded.
  if (!response) return base::FailWrap(action, std::move(response.error()));
  if (response->status < 200 || response->status > 299) {
    return base::Fail(ResponseError(action, *response));
  }
  return DecodeCredentials(action, response->body);
}

}  // namespace aws
