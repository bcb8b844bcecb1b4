// The two STS calls the credential chain makes: AssumeRole, signed with the
// caller's credentials (SigV4, service "sts"), and AssumeRoleWithWebIdentity,
// sent unsigned because the token is the proof. Both go as form-encoded POSTs
// of the Query protocol to one endpoint: https://sts.REGION.amazonaws.com
// unless the configuration names another (AWS_ENDPOINT_URL_STS and the rest,
// resolved by LoadConfig).
//
// Errors read "AssumeRole: 403 AccessDenied: <message> (request id <id>)" and
// carry base::ServiceDetails; they never repeat the token or the credentials
// sent. Throttling and 5xx answers are retried by the transport. AssumeRole
// is signed with the run's SigningClock, and an answer that blames the clock
// corrects it (for S3 too) and is sent again.
//
// An StsClient is immutable and safe to share between threads.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "aws/credentials.h"
#include "aws/http.h"
#include "aws/signing_clock.h"
#include "aws/sigv4.h"
#include "base/error.h"

namespace aws {

struct AssumeRoleParams {
  std::string role_arn;
  std::string role_session_name;  // "" for a generated one
  std::string external_id;        // not sent when empty
  std::optional<int> duration_seconds;
};

class StsClient {
 public:
  // `endpoint_url` "" for the region's own endpoint; fails on a URL that is
  // not http:// or https://.
  // `clock` nullptr for one of its own.
  static base::Result<std::shared_ptr<const StsClient>> New(
      std::string region, std::string_view endpoint_url, TransportOptions transport,
      std::shared_ptr<const SigningClock> clock = nullptr);

  base::Result<Credentials> AssumeRole(const AssumeRoleParams& params,
                                       const Credentials& caller) const;
  base::Result<Credentials> AssumeRoleWithWebIdentity(std::string_view role_arn,
                                                      std::string_view role_session_name,
                                                      std::string_view token) const;

  const std::string& url() const { return url_; }

 private:
  StsClient(std::string region, std::string url, std::string host, std::string path,
            TransportOptions transport, std::shared_ptr<const SigningClock> clock);

  base::Result<Credentials> Call(std::string_view action, const std::string& form,
                                 const Credentials* caller) const;

  const std::string url_;   // "https://sts.us-west-1.amazonaws.com/"
  const std::string host_;  // the Host header
  const std::string path_;  // "/" or the custom endpoint's path
  const Signer signer_;
  const Transport transport_;
  const std::shared_ptr<const SigningClock> clock_;
};

// "coursecarry-<unix seconds>": the session name when the configuration
// names none, so sessions can be told apart in the account's audit trail.
std::string DefaultRoleSessionName();

}  // namespace aws
