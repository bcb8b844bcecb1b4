// Credentials from a container's credential endpoint, as ECS tasks and EKS
// pods get them: AWS_CONTAINER_CREDENTIALS_RELATIVE_URI (a path on
// http://169.254.170.2) or AWS_CONTAINER_CREDENTIALS_FULL_URI (a whole URL,
// which must be https or name a loopback address or one of the ECS and EKS
// agents' link-local addresses, so credentials never travel in the clear
// off the host). The request carries AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE's
// content, re-read at every fetch because the agent rotates it, else
// AWS_CONTAINER_AUTHORIZATION_TOKEN, as its Authorization header.
//
// Short time-outs: the endpoint is local to the host. Errors never contain
// the token.
//
// Thread-safe: a fetch keeps no state.
#pragma once

#include <string>

#include "aws/credentials.h"
#include "aws/http.h"
#include "base/error.h"

namespace aws {

struct ContainerSettings {
  std::string relative_uri = {};              // AWS_CONTAINER_CREDENTIALS_RELATIVE_URI
  std::string full_uri = {};                  // AWS_CONTAINER_CREDENTIALS_FULL_URI
  std::string authorization_token = {};       // AWS_CONTAINER_AUTHORIZATION_TOKEN
  std::string authorization_token_file = {};  // AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE
};

// The URL to ask ("" when neither variable is set; the relative URI wins).
// Fails for a full URI that is neither https nor on an allowed host.
base::Result<std::string> ContainerCredentialsUrl(const ContainerSettings& settings);

// Not configured while neither URI variable is set.
CredentialSource ContainerCredentials(ContainerSettings settings, TransportOptions transport);

}  // namespace aws
