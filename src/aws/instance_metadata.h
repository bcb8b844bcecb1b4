// Credentials of an EC2 instance's role from the instance metadata service,
// IMDSv2 only: a session token first (PUT /latest/api/token with its TTL
// header), then the role's name (GET /latest/meta-data/iam/security-
// credentials/) and its credentials (GET .../<role>), both with the token.
//
// Off with AWS_EC2_METADATA_DISABLED=true. On a workstation nothing answers
// at the link-local address, so the time-outs are short (1 s to connect, one
// retry) and a service that does not answer, or an instance without a role,
// means "not configured" rather than an error.
//
// Thread-safe: a fetch keeps no state (a token is fetched for each one).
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
};

// The service's address: `endpoint` (AWS_EC2_METADATA_SERVICE_ENDPOINT or the
// profile's ec2_metadata_service_endpoint) when set, else the one of `mode`
// ("IPv4" or "IPv6", any case; "" for IPv4). Fails for another mode.
base::Result<std::string> InstanceMetadataEndpoint(std::string_view endpoint,
                                                   std::string_view mode);

CredentialSource InstanceMetadataCredentials(InstanceMetadataSettings settings,
                                             TransportOptions transport);

}  // namespace aws
