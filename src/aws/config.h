// The standard AWS configuration as the SDKs and the CLI resolve it, for an
// S3 client: profile, region, endpoint, addressing style, CA bundle and the
// credential chain.
//
//   profile:     the `profile` argument, else AWS_PROFILE, else "default"
//   files:       AWS_CONFIG_FILE (default ~/.aws/config) and
//                AWS_SHARED_CREDENTIALS_FILE (default ~/.aws/credentials); a
//                profile's settings from both, the credentials file winning
//   region:      the `region` argument, else AWS_REGION, AWS_DEFAULT_REGION,
//                the profile's region
//   endpoint:    AWS_ENDPOINT_URL_S3, AWS_ENDPOINT_URL, the s3 endpoint_url
//                of the profile's services section, the profile's
//                endpoint_url; none of them when AWS_IGNORE_CONFIGURED_
//                ENDPOINT_URLS or the profile's ignore_configured_endpoint_urls
//                is true
//   addressing:  the profile's s3 addressing_style (auto, path, virtual)
//   multipart:   the profile's s3 multipart_threshold and multipart_chunksize
//                (bytes, or a number with KB, MB, GB or TB, powers of 1024;
//                each from 5 MiB to 5 GiB): above which size an object is
//                copied server-side in parts, and how large the parts are
//   FIPS, dual-stack: AWS_USE_FIPS_ENDPOINT / use_fips_endpoint and
//                AWS_USE_DUALSTACK_ENDPOINT / use_dualstack_endpoint ("true")
//                choose AWS's FIPS and IPv4+IPv6 S3 endpoints; a configured
//                endpoint URL wins over both
//   CA bundle:   AWS_CA_BUNDLE, else the profile's ca_bundle
//   retries:     AWS_RETRY_MODE, else the profile's retry_mode: standard,
//                adaptive (the default here: see ReadRetrySettings), or
//                legacy (read as standard, with a note at info level);
//                AWS_MAX_ATTEMPTS, else the profile's max_attempts (attempts
//                per request, the first included; when unset 3, and in the
//                adaptive mode up to 10 for throttling answers, whose
//                retries the rate limiter paces)
//   credentials: environment keys (AWS_ACCESS_KEY_ID...), web identity
//                (AWS_WEB_IDENTITY_TOKEN_FILE, AWS_ROLE_ARN), the profile
//                (roles, web identity, SSO, static keys, credential_process:
//                profile_credentials.h), container credentials, instance
//                metadata. A profile given as the `profile` argument comes
//                before the environment's keys and web identity, as the CLI's
//                --profile does; one from AWS_PROFILE does not.
//   STS and SSO: endpoints resolved as for S3 (AWS_ENDPOINT_URL_STS,
//                AWS_ENDPOINT_URL_SSO, ...); STS in the region above
//
// A profile named explicitly (argument or AWS_PROFILE) that neither file
// defines is an error; "default" may be missing. Missing files are fine.
// LoadConfig reads the files once; the result is an immutable value (its
// credential chain is thread-safe).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "aws/credentials.h"
#include "aws/http.h"
#include "aws/signing_clock.h"
#include "base/error.h"

namespace aws {

enum class AddressingStyle { kAuto, kPath, kVirtual };

struct AwsConfig {
  std::string profile;       // the profile in effect
  std::string region;        // never empty
  std::string endpoint_url;  // "" for AWS's own endpoints
  AddressingStyle addressing_style = AddressingStyle::kAuto;
  // 0 when not configured: the copy engine keeps its own defaults.
  int64_t multipart_threshold = 0;
  int64_t multipart_chunksize = 0;
  bool use_fips_endpoint = false;       // s3-fips.REGION.amazonaws.com
  bool use_dualstack_endpoint = false;  // s3.dualstack.REGION.amazonaws.com
  // Every S3 request says the caller pays for it (x-amz-request-payer:
  // requester), as a Requester Pays bucket asks of anyone but its owner.
  bool requester_pays = false;
  TransportOptions transport;  // ca_bundle filled in
  std::shared_ptr<const CredentialChain> credentials;
  // Shared by every signed request of the run (S3 and STS), so a clock
  // correction learned from one holds for all.
  std::shared_ptr<const SigningClock> signing_clock = std::make_shared<SigningClock>();
};

// Reads one environment variable; "" when it is unset.
using Getenv = std::function<std::string(const char* name)>;

// The process's own environment.
std::string ProcessGetenv(const char* name);

// `region` and `profile` override the environment and the files when not
// empty. Fails when a file cannot be read or parsed, when a named profile is
// not defined, when no region is configured, or when a setting is invalid.
base::Result<AwsConfig> LoadConfig(std::string_view region, std::string_view profile,
                                   const Getenv& getenv = ProcessGetenv);

// Which S3 service `config` talks to, as one comparable text: "aws:" and the
// region for AWS's own endpoints (FIPS and dual-stack reach the same
// buckets), else the configured endpoint URL's scheme, host and port in
// lower case, the port written out ("http://127.0.0.1:9000",
// "https://s3.example.com:443"); its path is left out.
std::string EndpointName(const AwsConfig& config);

}  // namespace aws
