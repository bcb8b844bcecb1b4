/*
 * Keeps an ordered chain of credential sources and hands out one shared set of credentials,
 * renewing temporary ones before they expire. Fetch picks the first source that answers with
 * credentials or an error and stays with it. GetAt takes a mutex around every lookup, so
 * concurrent callers share a single fetch and its cached result. EnvironmentCredentials and
 * ProfileCredentials build two kinds of source, each returning nullopt when it has nothing, so the
 * chain moves on.
 */
#include "aws/credentials.h"

#include <fmt/format.h>

#include "aws/credential_process.h"
#include "base/log.h"
#include "base/quote.h"

namespace aws {
namespace {

// Temporary credentials are fetched again this long before they expire (or
// at half their remaining life, when that is shorter).
constexpr std::chrono::minutes kRefreshWindow{5};
// After a failed refresh while the held credentials still work, the next
// attempt waits this long (never past their expiry), so a broken source is
// asked once per pause, not on every request of every worker.
constexpr std::chrono::seconds kRefreshRetryPause{30};
constexpr std::chrono::seconds kCredentialProcessTimeout{60};

}  // namespace

CredentialChain::CredentialChain(std::vector<CredentialSource> sources)
    : sources_(std::move(sources)) {}

base::Result<std::optional<Credentials>> CredentialChain::Fetch() const {
  // Once a source has answered, later fetches go only to it, even if it later fails.
  if (chosen_ >= 0) return sources_[chosen_].fetch();
  for (size_t i = 0; i < sources_.size(); ++i) {
    auto found = sources_[i].fetch();
    // An error also ends the search, so a misconfigured source is reported instead of falling
    // through to the next one.
    if (!found || *found) {
      chosen_ = static_cast<int>(i);
      return found;
    }
  }
  // When no source had credentials, the message lists each description and, where given, why that
  // source did not apply.
  std::string looked;
  for (const CredentialSource& source : sources_) {
    if (!looked.empty()) looked += "; ";
    looked += source.description;
    if (source.why_not) {
      if (const std::string why = source.why_not(); !why.empty()) looked += " (" + why + ")";
    }
  }
  return base::Fail("no AWS credentials found; looked at: " + looked);
}

base::Result<std::shared_ptr<const Credentials>> CredentialChain::GetAt(base::WallTime now) const {
  base::MutexLock lock(&mu_);
  // Credentials without an expiration are held for good; temporary ones are held until
  // refresh_at_.
  if (held_ && (!held_->expiration || now < refresh_at_)) return held_;

  auto fetched = Fetch();
  if (!fetched || !*fetched) {
    base::Error error = fetched ? base::Error("the credential source has no credentials any more")
                                : fetched.error();
    if (held_ && held_->expiration && now < *held_->expiration) {
      // Still valid for a while: keep signing with them and try again later.
      base::LogWarning("refreshing AWS credentials: {}", error.message());
      // Example: a refresh that fails 57 minutes into a one-hour lifetime keeps the held
      // credentials and retries at 57:30. A failure at 59:45 has its retry capped at the 60-minute
      // expiry.
      refresh_at_ = std::min<base::WallTime>(now + kRefreshRetryPause, *held_->expiration);
      return held_;
    }
    return base::Fail(std::move(error));
  }
  auto credentials = std::make_shared<const Credentials>(std::move(**fetched));
  if (credentials->expiration) {
    // Example: one hour left gives min(5 min, 30 min), so renewal comes 5 minutes before expiry.
    // Four minutes left renews 2 minutes before. Time already past clamps to zero, so the next
    // call fetches again.
    const auto left = *credentials->expiration - now;
    refresh_at_ = *credentials->expiration -
                  std::min<base::WallTime::duration>(
                      kRefreshWindow, std::max<base::WallTime::duration>(left / 2, {}));
  }
  held_ = credentials;
  return credentials;
}

CredentialSource EnvironmentCredentials(std::string access_key_id, std::string secret_access_key,
                                        std::string session_token) {
  CredentialSource source;
  source.description = "environment variables AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY";
  source.fetch = [id = std::move(access_key_id), secret = std::move(secret_access_key),
                  token = std::move(session_token)]() -> base::Result<std::optional<Credentials>> {
    // Neither variable set means not configured; only one of them set is an error.
    if (id.empty() && secret.empty()) return std::nullopt;
    if (id.empty()) return base::Fail("AWS_SECRET_ACCESS_KEY is set but AWS_ACCESS_KEY_ID is not");
    if (secret.empty()) {
      return base::Fail("AWS_ACCESS_KEY_ID is set but AWS_SECRET_ACCESS_KEY is not");
    }
    return Credentials{id, secret, token, std::nullopt};
  };
  return source;
}

CredentialSource ProfileCredentials(std::string profile_name, ConfigSection profile,
                                    std::string files) {
  CredentialSource source;
  source.description = fmt::format("profile {} in {} (aws_access_key_id, credential_process)",
                                   base::Quote(profile_name), files);
  source.fetch = [name = std::move(profile_name),
                  profile = std::move(profile)]() -> base::Result<std::optional<Credentials>> {
    const std::string* id = profile.Get("aws_access_key_id");
    const std::string* secret = profile.Get("aws_secret_access_key");
    // Static keys take precedence over credential_process; a key that is named but empty is an
    // error, not a fallthrough.
    if (id != nullptr || secret != nullptr) {
      if (id == nullptr || id->empty() || secret == nullptr || secret->empty()) {
        return base::Fail(
            fmt::format("profile {} needs both aws_access_key_id and aws_secret_access_key",
                        base::Quote(name)));
      }
      const std::string* token = profile.Get("aws_session_token");
      return Credentials{*id, *secret, token ? *token : "", std::nullopt};
    }
    if (const std::string* command = profile.Get("credential_process")) {
      // The command's error is prefixed with the profile's quoted name.
      auto credentials = RunCredentialProcess(*command, kCredentialProcessTimeout);
      if (!credentials) {
        return base::FailWrap(fmt::format("credential_process of profile {}", base::Quote(name)),
                              std::move(credentials.error()));
      }
      return std::move(*credentials);
    }
    return std::nullopt;
  };
  return source;
}

}  // namespace aws
