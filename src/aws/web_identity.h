// Credentials for a web identity: an OIDC token that a CI system or a
// cluster writes to a file, exchanged for a role's credentials with STS
// AssumeRoleWithWebIdentity (unsigned). The file is read again at every
// fetch, since its writer replaces the token before it expires.
//
// Two configurations: the environment (AWS_WEB_IDENTITY_TOKEN_FILE,
// AWS_ROLE_ARN, AWS_ROLE_SESSION_NAME) and a profile (web_identity_token_file,
// role_arn, role_session_name). Errors never contain the token.
//
// Thread-safe: a fetch keeps no state.
#pragma once

#include <memory>
#include <string>

#include "aws/credentials.h"
#include "aws/sts.h"

namespace aws {

struct WebIdentitySettings {
  std::string token_file;
  std::string role_arn;
  std::string role_session_name;  // "" for a generated one
};

// Always configured: `what` names the configuration in errors.
CredentialSource WebIdentityCredentials(std::string what, std::shared_ptr<const StsClient> sts,
                                        WebIdentitySettings settings);

// From the environment's values: not configured while the token file is
// unset; an error when it is set without AWS_ROLE_ARN.
CredentialSource EnvironmentWebIdentityCredentials(std::shared_ptr<const StsClient> sts,
                                                   WebIdentitySettings settings);

}  // namespace aws
