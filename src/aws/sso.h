// Credentials from single sign-on (IAM Identity Center), as the AWS CLI
// configures it: a profile names an account and a role (sso_account_id,
// sso_role_name) and either an [sso-session NAME] section (sso_session) or,
// in the older form, the portal itself (sso_start_url, sso_region).
//
// `aws sso login` leaves an access token in ~/.aws/sso/cache/<hex SHA-1 of
// the session name, or of the start URL in the older form>.json; each fetch
// reads it and exchanges it for the role's credentials at the portal
// (GetRoleCredentials). An sso-session login that is within 5 minutes of
// its expiry is renewed first with its refresh token (SSO-OIDC CreateToken
// with the cached client id and secret, while the client registration is
// valid), and the new token and expiry are written back into the cache
// file, as the AWS CLI does. Fetches run one at a time under the credential
// chain, so a process renews once per expiry, not once per worker. This
// module never logs in: a missing login, or an expired one that cannot be
// renewed, is an error that says to run `aws sso login --profile NAME`.
// Errors and logs never contain the tokens.
//
// Thread-safe: a fetch keeps no state but the cache file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "aws/config_file.h"
#include "aws/credentials.h"
#include "aws/http.h"
#include "base/error.h"

namespace aws {

struct SsoSettings {
  std::string profile;  // the profile that holds them, for the login hint
  std::string session;  // the sso-session name; "" for the older form
  std::string start_url;
  std::string region;
  std::string account_id;
  std::string role_name;
};

// The profile's SSO settings, or nullopt when it has none. Fails when they
// are incomplete, name an undefined sso-session, or contradict the session.
base::Result<std::optional<SsoSettings>> SsoSettingsFor(std::string_view profile_name,
                                                        const ConfigSection& profile,
                                                        const NameMap<ConfigSection>& sso_sessions);

// The token cache file for `settings` in `cache_dir` (~/.aws/sso/cache).
std::string SsoTokenCachePath(const SsoSettings& settings, std::string_view cache_dir);

// `portal_url` "" for https://portal.sso.REGION.amazonaws.com, `oidc_url` ""
// for https://oidc.REGION.amazonaws.com.
CredentialSource SsoCredentials(SsoSettings settings, std::string cache_dir, std::string portal_url,
                                TransportOptions transport, std::string oidc_url = "");

}  // namespace aws
