// The credential chain: where the keys that sign requests come from, tried in
// the order of the AWS SDKs, and kept fresh while they are in use.
//
// A chain is a list of sources. The first source that is configured (returns
// credentials or an error) is the one the chain sticks to; a source that is
// not configured passes to the next. Credentials with an expiry are fetched
// again from the same source shortly before they expire, so long runs survive
// temporary credentials. Nothing is fetched before the first request needs it.
//
// A refresh that fails while the held credentials are still valid is logged
// as a warning, and the held ones are used until the next attempt, which
// waits 30 seconds (or until they expire, when that is sooner).
//
// Thread-safe: Get may be called from many threads; while one refreshes, the
// others wait for its result instead of refreshing too. Credentials are handed
// out as shared immutable values. Never log them.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "aws/config_file.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/mutex.h"

namespace aws {

struct Credentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;  // empty for long-term keys
  // When temporary credentials stop working; none for long-term keys.
  std::optional<base::WallTime> expiration;
};

// One place credentials may come from.
struct CredentialSource {
  // What the source looks at, for the message when no source has anything,
  // e.g. "environment variables AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY".
  std::string description;
  // nullopt: nothing is configured here and the chain tries the next source.
  // An error: something is configured here but does not work; the chain
  // stops with it. May block (it may run a process or ask a service).
  std::function<base::Result<std::optional<Credentials>>()> fetch;
  // Optional: why the last fetch found nothing configured ("nothing answers
  // at ..."), added to the description in the chain's message; "" for no
  // reason worth telling.
  std::function<std::string()> why_not;
};

class CredentialChain {
 public:
  explicit CredentialChain(std::vector<CredentialSource> sources);

  // The credentials to sign with now. Fails when no source has any ("no AWS
  // credentials found; looked at ...") or when the chosen source fails and
  // the credentials held have expired.
  base::Result<std::shared_ptr<const Credentials>> Get() const EXCLUDES(mu_) {
    return GetAt(std::chrono::system_clock::now());
  }
  base::Result<std::shared_ptr<const Credentials>> GetAt(base::WallTime now) const EXCLUDES(mu_);

 private:
  base::Result<std::optional<Credentials>> Fetch() const REQUIRES(mu_);

  const std::vector<CredentialSource> sources_;
  mutable base::Mutex mu_;
  mutable int chosen_ GUARDED_BY(mu_) = -1;
  mutable std::shared_ptr<const Credentials> held_ GUARDED_BY(mu_);
  // When to fetch again; unused while held_ never expires.
  mutable base::WallTime refresh_at_ GUARDED_BY(mu_);
};

// Keys from AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY and AWS_SESSION_TOKEN,
// given as read when the configuration was loaded ("" when unset).
CredentialSource EnvironmentCredentials(std::string access_key_id, std::string secret_access_key,
                                        std::string session_token);

// What a shared-configuration profile says: static keys (aws_access_key_id,
// aws_secret_access_key, aws_session_token), else credential_process.
// `files` names the files searched, for messages.
CredentialSource ProfileCredentials(std::string profile_name, ConfigSection profile,
                                    std::string files);

}  // namespace aws
