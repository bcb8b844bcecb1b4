// Credentials of an assumed role: STS AssumeRole, signed with the credentials
// of another source (a source_profile or a credential_source).
//
// The source is a chain of its own, so its credentials are kept and renewed
// on their own schedule: every fetch asks it for the current ones, and a
// role assumed from temporary credentials (SSO, another role) keeps working
// when those are renewed.
//
// Thread-safe as the chain that holds it: fetch may run on any thread, and
// the source chain serialises its own refreshes.
#pragma once

#include <memory>
#include <string>

#include "aws/credentials.h"
#include "aws/sts.h"

namespace aws {

// `what` names the role's configuration in errors, e.g. "role_arn of
// profile \"dev\"".
CredentialSource AssumeRoleCredentials(std::string what, std::shared_ptr<const StsClient> sts,
                                       AssumeRoleParams params,
                                       std::shared_ptr<const CredentialChain> source);

}  // namespace aws
