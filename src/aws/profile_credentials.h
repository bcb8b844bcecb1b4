// The credentials a shared-configuration profile describes, in the AWS CLI's
// precedence:
//
//   1. role_arn with web_identity_token_file: a web identity
//   2. role_arn with source_profile or credential_source (Environment,
//      Ec2InstanceMetadata, EcsContainer): STS AssumeRole, signed with the
//      credentials of that source (role_session_name, external_id,
//      duration_seconds apply)
//   3. SSO (sso_session, or the older sso_start_url form)
//   4. static keys, then credential_process
//
// A source_profile is resolved the same way, except that static keys in it
// win over its own role_arn (so a profile may name itself as the source of
// its keys). Profiles may chain through source_profile; a chain that comes
// back to a profile is an error that shows the loop.
//
// Configuration errors (a cycle, an undefined source_profile, a role with two
// sources or none) do not fail LoadConfig: they are what the profile's source
// reports when the chain reaches it, so keys in the environment still win.
//
// ProfileChainCredentials builds the sources once; each role keeps its source
// in a chain of its own, so the source's temporary credentials are renewed
// too. Thread-safe as every CredentialSource.
#pragma once

#include <memory>
#include <string>

#include "aws/config_file.h"
#include "aws/credentials.h"
#include "aws/http.h"
#include "aws/sts.h"

namespace aws {

// What a profile's credentials may come from besides its own settings.
struct ProfileCredentialContext {
  NameMap<ConfigSection> profiles;      // both files merged, the credentials file winning
  NameMap<ConfigSection> sso_sessions;  // [sso-session NAME] sections by name
  std::string files;                    // "<credentials file> and <config file>", for messages
  std::shared_ptr<const StsClient> sts;
  std::string sso_cache_dir;   // ~/.aws/sso/cache
  std::string sso_portal_url;  // "" for the SSO region's own portal
  std::string sso_oidc_url;    // "" for the SSO region's own SSO-OIDC service
  TransportOptions transport;
  // What credential_source names: Environment, Ec2InstanceMetadata, EcsContainer.
  CredentialSource environment;
  CredentialSource instance_metadata;
  CredentialSource container;
};

// Not configured when the profile has no credential settings or does not
// exist.
CredentialSource ProfileChainCredentials(const std::string& profile_name,
                                         const ProfileCredentialContext& context);

}  // namespace aws
