/*
 * Builds a credential source whose fetch asks the source chain for the caller's current
 * credentials on every call, then exchanges them through STS for the role's. Each failure is
 * wrapped with `what`, and STS failures also with the role ARN.
 */
#include "aws/assume_role.h"

#include <fmt/format.h>

namespace aws {

CredentialSource AssumeRoleCredentials(std::string what, std::shared_ptr<const StsClient> sts,
                                       AssumeRoleParams params,
                                       std::shared_ptr<const CredentialChain> source) {
  CredentialSource result;
  // Copied here because the lambda below moves `what`.
  result.description = what;
  result.fetch = [what = std::move(what), sts = std::move(sts), params = std::move(params),
                  source = std::move(source)]() -> base::Result<std::optional<Credentials>> {
    auto caller = source->Get();
    if (!caller) return base::FailWrap(what, std::move(caller.error()));
    auto assumed = sts->AssumeRole(params, **caller);
    if (!assumed) {
      return base::FailWrap(fmt::format("{}: assuming role {}", what, params.role_arn),
                            std::move(assumed.error()));
    }
    return std::move(*assumed);
  };
  return result;
}

}  // namespace aws
