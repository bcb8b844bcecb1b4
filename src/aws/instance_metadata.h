// Credentials of an EC2 instance's role from the instance metadata service:
// IMDSv2 first, a session token (PUT /latest/api/token with its TTL header),
// then the role's name (GET /latest/meta-data/iam/security-credentials/) and
// its credentials (GET .../<role>), both with the token.
//
// When the token request answers 403, 404 or 405 (a service that only
// speaks IMDSv1), or connects and then never answers (a container behind a
// hop limit of 1 loses the answer), the same GETs are made without a token
// (IMDSv1), unless AWS_EC2_METADATA_V1_DISABLED / ec2_metadata_v1_disabled
// is true: then those cases are errors that name the setting.
//
// Off with AWS_EC2_METADATA_DISABLED=true. On a workstation nothing answers
// at the link-local address, so the time-outs are short (1 s to connect, one
// retry) and a service that cannot be reached, or an instance without a
// role, means "not configured" rather than an error; the source's why_not
// then says which, for the chain's "no credentials" message.
//
// Thread-safe: a fetch keeps no state but that note (under a mutex); a
// token is fetched for each one.
#pragma once

#include <string>
#include <string_view>

#include "aws/credentials.h"
#include "aws/http.h"
#include "base/error.h"

namespace aws {

struct InstanceMetadataSettings {
  bool disabled = false;
  std::string endpoint;  // "http://169.254.169.254"
  bool v1_disabled = false;
};

// The service's address: `endpoint` (AWS_EC2_METADATA_SERVICE_ENDPOINT or the
// profile's ec2_metadata_service_endpoint) when set, else the one of `mode`
// ("IPv4" or "IPv6", any case; "" for IPv4). Fails for another mode.
base::Result<std::string> InstanceMetadataEndpoint(std::string_view endpoint,
                                                   std::string_view mode);

CredentialSource InstanceMetadataCredentials(InstanceMetadataSettings settings,
                                             TransportOptions transport);

}  // namespace aws
