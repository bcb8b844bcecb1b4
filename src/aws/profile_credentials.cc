/*
 * Turns a named profile from the shared configuration into a single CredentialSource, choosing by
 * which settings the profile holds. Builder::Profile tries web identity, then a role with a
 * source, then SSO, then keys or credential_process, and returns nullopt when none applies. A
 * role's source is either another profile or a named context source. SourceProfile resolves a
 * profile source by recursing into Profile, with `path` recording the visited profiles to catch
 * cycles. NamedSource wraps a context source so that finding nothing becomes an error.
 * ProfileChainCredentials turns a build error into a source that reports it on each fetch, and
 * gives the result the profile's own description.
 */
#include "aws/profile_credentials.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "aws/assume_role.h"
#include "aws/sso.h"
#include "aws/web_identity.h"
#include "base/quote.h"

namespace aws {
namespace {

using Built = base::Result<std::optional<CredentialSource>>;

// A missing setting reads as "". The callers test for empty, so a setting present with an empty
// value counts as unset.
std::string Setting(const ConfigSection& section, std::string_view name) {
  const std::string* value = section.Get(name);
  return value == nullptr ? std::string() : *value;
}

// Either key alone is enough, so a profile with only one of the two still goes to
// ProfileCredentials.
bool HasKeys(const ConfigSection& section) {
  return section.Get("aws_access_key_id") != nullptr ||
         section.Get("aws_secret_access_key") != nullptr;
}

// A source that only reports `error`, for a configuration that cannot work.
CredentialSource Failing(std::string description, base::Error error) {
  // Every fetch returns the same stored error.
  return {std::move(description),
          [error = std::move(error)]() -> base::Result<std::optional<Credentials>> {
            return base::Fail(error);
          }};
}

// Builder holds only a reference to the context, so it must not outlive it.
// ProfileChainCredentials uses it as a temporary.
class Builder {
 public:
  explicit Builder(const ProfileCredentialContext& context) : context_(context) {}

  // `path` holds the profiles that led here through source_profile, this
  // one last.
  Built Profile(const std::string& name, std::vector<std::string>& path) const {
    // An undefined profile gives nullopt, meaning not configured. SourceProfile checks that a
    // source profile exists before it recurses, so that case never reaches here.
    const auto found = context_.profiles.find(name);
    if (found == context_.profiles.end()) return std::nullopt;
    const ConfigSection& section = found->second;
    // Each level of a source_profile chain prefixes its own label. A cycle through a, b and c
    // therefore reads "profile "a": profile "b": profile "c": source_profile makes a cycle: ...".
    const std::string label = fmt::format("profile {}", base::Quote(name));
    const auto fail = [&](std::string_view what) {
      return base::Fail(fmt::format("{}: {}", label, what));
    };

    const std::string role_arn = Setting(section, "role_arn");
    const std::string token_file = Setting(section, "web_identity_token_file");
    // Web identity is checked first, so source_profile and keys in the same profile are ignored.
    if (!role_arn.empty() && !token_file.empty()) {
      return WebIdentityCredentials(label, context_.sts,
                                    {token_file, role_arn, Setting(section, "role_session_name")});
    }
    if (!role_arn.empty()) {
      // Only the presence of mfa_serial is tested, so even an empty value refuses the profile.
      if (section.Get("mfa_serial") != nullptr) {
        return fail(
            "mfa_serial is set, and this tool cannot ask for an MFA code; use a profile "
            "whose role needs none, or SSO");
      }
      // The role parameters are validated before the source, so a bad duration_seconds is reported
      // even when the source is also missing.
      auto params = RoleParams(section, role_arn);
      if (!params) return fail(params.error().message());
      const std::string source_profile = Setting(section, "source_profile");
      const std::string credential_source = Setting(section, "credential_source");
      if (!source_profile.empty() && !credential_source.empty()) {
        return fail("role_arn needs one of source_profile and credential_source, not both");
      }
      // If only source_profile is set, the profile is resolved. If only credential_source is set,
      // the named source is looked up. If neither is set, building fails.
      base::Result<CredentialSource> source =
          !source_profile.empty()      ? SourceProfile(name, source_profile, path)
          : !credential_source.empty() ? NamedSource(credential_source)
                                       : base::Result<CredentialSource>(base::Fail(
                                             "role_arn needs source_profile or credential_source"));
      if (!source) return fail(source.error().message());
      // The source is given to AssumeRole as a chain of its own. Renewing the role can then also
      // renew the source's temporary credentials.
      std::vector<CredentialSource> sources;
      sources.push_back(std::move(*source));
      return AssumeRoleCredentials(label, context_.sts, std::move(*params),
                                   std::make_shared<const CredentialChain>(std::move(sources)));
    }
    // A token file without role_arn is an error, not a fall-through to SSO or keys.
    if (!token_file.empty()) return fail("web_identity_token_file needs role_arn");

    // An error from SSO settings passes through without this profile's label. A filled optional
    // means SSO is configured.
    auto sso = SsoSettingsFor(name, section, context_.sso_sessions);
    if (!sso) return base::Fail(std::move(sso.error()));
    if (*sso) {
      return SsoCredentials(std::move(**sso), context_.sso_cache_dir, context_.sso_portal_url,
                            context_.transport, context_.sso_oidc_url);
    }
    // Either keys or credential_process is enough. ProfileCredentials decides which of the two
    // wins when both are present.
    if (HasKeys(section) || section.Get("credential_process") != nullptr) {
      return ProfileCredentials(name, section, context_.files);
    }
    return std::nullopt;
  }

 private:
  static base::Result<AssumeRoleParams> RoleParams(const ConfigSection& section,
                                                   std::string role_arn) {
    // duration_seconds stays nullopt unless the profile sets a valid value.
    AssumeRoleParams params{std::move(role_arn), Setting(section, "role_session_name"),
                            Setting(section, "external_id"), std::nullopt};
    if (const std::string* text = section.Get("duration_seconds")) {
      int seconds = 0;
      // The whole text must parse as an int between 900 and 43200. For example, "60" is out of
      // range, and "7200s" fails because `end` stops before the 's'.
      const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), seconds);
      if (ec != std::errc() || end != text->data() + text->size() || seconds < 900 ||
          seconds > 43200) {
        return base::Fail(fmt::format(
            "duration_seconds must be a whole number of seconds from 900 to 43200, not {}",
            base::Quote(*text)));
      }
      params.duration_seconds = seconds;
    }
    return params;
  }

  base::Result<CredentialSource> SourceProfile(const std::string& from, const std::string& name,
                                               std::vector<std::string>& path) const {
    const auto found = context_.profiles.find(name);
    // The error names the files searched (context_.files).
    if (found == context_.profiles.end()) {
      return base::Fail(
          fmt::format("source_profile {} is not defined in {}", base::Quote(name), context_.files));
    }
    // Keys first: they end the chain, even in a profile that names itself.
    if (HasKeys(found->second)) return ProfileCredentials(name, found->second, context_.files);
    // For example, the path ["loop"] and the name "loop" give "source_profile makes a cycle:
    // "loop" -> "loop"".
    if (std::find(path.begin(), path.end(), name) != path.end()) {
      std::string loop;
      for (const std::string& step : path) loop += base::Quote(step) + " -> ";
      return base::Fail(fmt::format("source_profile makes a cycle: {}{}", loop, base::Quote(name)));
    }
    // The name is appended to the path before recursing, so the next level's cycle check sees it.
    path.push_back(name);
    auto built = Profile(name, path);
    if (!built) return base::Fail(std::move(built.error()));
    // A source profile with no credential settings, such as one holding only a region, is an error
    // that names both profiles.
    if (!*built) {
      return base::Fail(fmt::format("source_profile {} of profile {} has no credentials",
                                    base::Quote(name), base::Quote(from)));
    }
    return std::move(**built);
  }

  base::Result<CredentialSource> NamedSource(const std::string& value) const {
    const CredentialSource* source = nullptr;
    // The names are matched exactly and case-sensitively, and there are only three of them.
    if (value == "Environment") source = &context_.environment;
    if (value == "Ec2InstanceMetadata") source = &context_.instance_metadata;
    if (value == "EcsContainer") source = &context_.container;
    if (source == nullptr) {
      return base::Fail(fmt::format(
          "credential_source must be Environment, Ec2InstanceMetadata or EcsContainer, not {}",
          base::Quote(value)));
    }
    // Here the source must deliver: having nothing is an error, not a pass.
    return CredentialSource{source->description,
                            [value, what = source->description,
                             fetch = source->fetch]() -> base::Result<std::optional<Credentials>> {
                              // Errors from the wrapped fetch pass through unchanged. Only an
                              // empty result becomes an error, naming the value and the source's
                              // description.
                              auto credentials = fetch();
                              if (credentials && !*credentials) {
                                return base::Fail(fmt::format(
                                    "credential_source {} has no credentials ({})", value, what));
                              }
                              return credentials;
                            }};
  }

  // A reference that Builder's caller must keep alive while Builder is in use.
  const ProfileCredentialContext& context_;
};

}  // namespace

CredentialSource ProfileChainCredentials(const std::string& profile_name,
                                         const ProfileCredentialContext& context) {
  // The description lists every setting the build looks at. It replaces the built source's own
  // description further down.
  std::string description = fmt::format(
      "profile {} in {} (role_arn, web_identity_token_file, sso_session, sso_start_url, "
      "aws_access_key_id, credential_process)",
      base::Quote(profile_name), context.files);
  // The path starts with the profile itself, so a profile that names itself as source_profile
  // without keys is reported as "loop" -> "loop".
  std::vector<std::string> path = {profile_name};
  auto built = Builder(context).Profile(profile_name, path);
  // A configuration error does not stop building. It becomes the source's fetch error, reported
  // only when a chain reaches this source.
  if (!built) return Failing(std::move(description), std::move(built.error()));
  // No credential settings, or an undefined profile, means the source is not configured.
  if (!*built) {
    return {std::move(description),
            []() -> base::Result<std::optional<Credentials>> { return std::nullopt; }};
  }
  (*built)->description = std::move(description);
  return std::move(**built);
}

}  // namespace aws
