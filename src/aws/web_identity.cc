/*
 * Builds credential sources whose fetch reads a token file and exchanges its content through
 * StsClient::AssumeRoleWithWebIdentity. The environment variant decides up front whether the
 * source is unconfigured, misconfigured or complete, and in the complete case delegates to
 * WebIdentityCredentials. Error messages carry the configuration name, file path and role, but
 * never the token.
 */
#include "aws/web_identity.h"

#include <fmt/format.h>

#include "base/file.h"

namespace aws {
namespace {

// Trailing newlines, carriage returns and spaces are trimmed. A file that is empty after trimming
// fails with only its path in the message.
base::Result<std::string> ReadToken(const std::string& path) {
  base::Result<std::string> read = base::ReadFile(path);
  if (!read) return std::unexpected(read.error());
  std::string token = std::move(*read);
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r' || token.back() == ' ')) {
    token.pop_back();
  }
  if (token.empty()) return base::Fail(fmt::format("{} is empty", path));
  return token;
}

}  // namespace

CredentialSource WebIdentityCredentials(std::string what, std::shared_ptr<const StsClient> sts,
                                        WebIdentitySettings settings) {
  CredentialSource source;
  source.description = what;
  // The lambda owns moved copies of its inputs and reads the file again on every call, so a
  // replaced token is picked up.
  source.fetch = [what = std::move(what), sts = std::move(sts),
                  settings = std::move(settings)]() -> base::Result<std::optional<Credentials>> {
    auto token = ReadToken(settings.token_file);
    if (!token) return base::FailWrap(what, std::move(token.error()));
    auto credentials =
        sts->AssumeRoleWithWebIdentity(settings.role_arn, settings.role_session_name, *token);
    if (!credentials) {
      // The role ARN goes into the context; the token is never included.
      return base::FailWrap(fmt::format("{}: assuming role {}", what, settings.role_arn),
                            std::move(credentials.error()));
    }
    return std::move(*credentials);
  };
  return source;
}

CredentialSource EnvironmentWebIdentityCredentials(std::shared_ptr<const StsClient> sts,
                                                   WebIdentitySettings settings) {
  const std::string what = "environment variables AWS_WEB_IDENTITY_TOKEN_FILE and AWS_ROLE_ARN";
  // With no token file, the fetch returns nullopt, meaning not configured, rather than an error.
  if (settings.token_file.empty()) {
    return {what, []() -> base::Result<std::optional<Credentials>> { return std::nullopt; }};
  }
  if (settings.role_arn.empty()) {
    // A missing role is reported when fetch runs, not when the source is built.
    return {what, []() -> base::Result<std::optional<Credentials>> {
              return base::Fail("AWS_WEB_IDENTITY_TOKEN_FILE is set but AWS_ROLE_ARN is not");
            }};
  }
  return WebIdentityCredentials(what, std::move(sts), std::move(settings));
}

}  // namespace aws
