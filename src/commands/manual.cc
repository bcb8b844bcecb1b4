/*
 * Builds the sections of the manual page that the command tree does not supply: exit statuses,
 * environment variables, files and examples. Each helper returns a cli::ManSection made of a
 * title, a body text and a list of tag/text items, and Manual() joins all four under a title that
 * carries the build version. The exit status items are generated from kExitStatuses rather than
 * written out, and two texts take the default region from kDefaultRegion, so both stay in step
 * with those constants. The environment tags are split on ", " by ManualTest and compared with the
 * variables aws::LoadConfig actually reads, so each tag must list exact names separated only by ",
 * ".
 */
#include "commands/manual.h"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "build_settings.h"
#include "commands/command_tree.h"
#include "commands/exit_status.h"
#include "commands/settings.h"

namespace commands {
namespace {

// The body text explains in prose what failures and signals lead to; the items that follow list
// every code as a number with its meaning.
cli::ManSection ExitStatusSection() {
  // The items start empty and are filled from the exit status table, so a new entry there becomes
  // a new row here without any change to this function.
  cli::ManSection section{
      "EXIT STATUS",
      "A copy or batch run in which an object or a folder failed prints its whole report and "
      "summary, then exits with status 1. SIGINT, SIGTERM or SIGHUP stops an executed copy "
      "after the object in flight. An executed batch lets the requests in flight finish, starts "
      "no more folders, records the folders it was copying as failed with the text "
      "\"interrupted\" and saves its progress file; --resume with that file carries on, and "
      "also copies again every folder that a killed run left recorded as \"not finished\". "
      "Either then exits with 129, 130 or 143; a second SIGINT or SIGTERM ends it at once. A "
      "batch whose progress file could not be saved after it began exits with 1.",
      {}};
  // Each status adds one item, with its code as decimal text for the tag and its meaning as the
  // text, in the table's own order.
  for (const ExitStatus& status : kExitStatuses) {
    section.items.push_back({std::to_string(status.code), std::string(status.meaning)});
  }
  // The section is returned by value with its items already filled in; nothing else holds on to
  // it.
  return section;
}

// Every variable the AWS configuration reads (aws::LoadConfig); a tag may
// name several, separated by ", ".
cli::ManSection EnvironmentSection() {
  // ManualTest loads the configuration with every variable but a region left unset, records each
  // name it asks for, and requires exactly these tags after splitting on ", ". A variable added to
  // the configuration without a tag here, or a tag whose variable is no longer read, makes that
  // test fail. The region item fills in kDefaultRegion through fmt::format, so its text follows
  // that constant.
  return {
      "ENVIRONMENT",
      "coursecarry has no variables of its own. It reads the standard AWS configuration, as the "
      "AWS SDKs and the AWS CLI do: these variables, then the shared files (see FILES). "
      "--region and --profile outrank both.",
      {
          {"AWS_PROFILE",
           "The profile of the shared files when --profile is not given; without either, "
           "\"default\"."},
          {"AWS_CONFIG_FILE", "The shared config file, instead of ~/.aws/config."},
          {"AWS_SHARED_CREDENTIALS_FILE",
           "The shared credentials file, instead of ~/.aws/credentials."},
          {"HOME", "Where ~/.aws is."},
          {"AWS_REGION, AWS_DEFAULT_REGION",
           fmt::format("The region, in this order before the profile's region, when --region "
                       "is given as an empty text (its default is {}).",
                       kDefaultRegion)},
          {"AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY, AWS_SESSION_TOKEN",
           "Credentials; the first source tried, unless --profile is given."},
          {"AWS_WEB_IDENTITY_TOKEN_FILE, AWS_ROLE_ARN, AWS_ROLE_SESSION_NAME",
           "A role assumed with a web identity token; tried next, unless --profile is given. "
           "After them come the profile (static keys, credential_process, SSO, roles), then "
           "container and instance credentials."},
          {"AWS_CONTAINER_CREDENTIALS_RELATIVE_URI, AWS_CONTAINER_CREDENTIALS_FULL_URI, "
           "AWS_CONTAINER_AUTHORIZATION_TOKEN, AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE",
           "Credentials from a container's credential endpoint (ECS tasks, EKS pods), and the "
           "token to ask it with."},
          {"AWS_EC2_METADATA_DISABLED, AWS_EC2_METADATA_SERVICE_ENDPOINT, "
           "AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE, AWS_EC2_METADATA_V1_DISABLED",
           "Credentials from the instance metadata service (IMDSv2), the last source: \"true\" "
           "turns it off; the endpoint, or the mode IPv4 or IPv6, chooses its address. When it "
           "gives no IMDSv2 token (403, 404 or 405, or no answer) it is asked without one "
           "(IMDSv1), unless AWS_EC2_METADATA_V1_DISABLED or the profile's "
           "ec2_metadata_v1_disabled is \"true\"."},
          {"AWS_ENDPOINT_URL_S3, AWS_ENDPOINT_URL",
           "An S3 endpoint instead of AWS's own, such as an S3-compatible server; the first one "
           "set wins over the profile's services section and endpoint_url. A custom endpoint is "
           "addressed path-style unless the profile's s3 addressing_style is virtual."},
          {"AWS_ENDPOINT_URL_STS, AWS_ENDPOINT_URL_SSO, AWS_ENDPOINT_URL_SSO_OIDC",
           "The endpoints of STS (assumed roles, web identity), of the SSO portal and of the "
           "SSO-OIDC service that renews SSO logins, found like the S3 endpoint."},
          {"AWS_USE_FIPS_ENDPOINT, AWS_USE_DUALSTACK_ENDPOINT",
           "\"true\" sends requests to AWS's FIPS S3 endpoint (s3-fips.REGION.amazonaws.com), "
           "its dual-stack one (s3.dualstack.REGION.amazonaws.com) or, with both, "
           "s3-fips.dualstack.REGION.amazonaws.com; before the profile's use_fips_endpoint and "
           "use_dualstack_endpoint. A configured endpoint URL wins over both."},
          {"AWS_IGNORE_CONFIGURED_ENDPOINT_URLS",
           "\"true\" ignores every configured endpoint, in the environment and in the profile."},
          {"AWS_CA_BUNDLE",
           "A PEM file of certificate authorities to verify servers with, instead of the "
           "system's; else the profile's ca_bundle."},
          {"AWS_RETRY_MODE, AWS_MAX_ATTEMPTS",
           "How requests are retried, before the profile's retry_mode and max_attempts. "
           "\"standard\": at most max_attempts attempts (3 unless set), with a retry quota "
           "shared by all workers that every retry spends, throttled ones included. "
           "\"adaptive\", the default: the same, plus a send-rate limiter shared by all "
           "workers that slows them down while S3 throttles (SlowDown) and lets them speed up "
           "again after, and up to 10 attempts for throttled requests unless max_attempts is set. "
           "\"legacy\" is read as \"standard\". "
           "max_attempts counts the first attempt."},
      }};
}

cli::ManSection FilesSection() {
  // The body text is empty, so the section is only its items: the two shared AWS files, the SSO
  // token cache and the progress file of an executed batch, whose name pattern matches what
  // progressFileName builds from the run's start time.
  return {"FILES",
          "",
          {
              {"~/.aws/config",
               "Profiles ([profile NAME], [default]) with their region, endpoint_url, services, "
               "s3 addressing_style, s3 multipart_threshold and multipart_chunksize (bytes or a "
               "number with KB, MB, GB or TB, each from 5MB to 5GB: server-side copies of larger "
               "objects go in parts of that size; 5GB and 512MB unless set), ca_bundle, "
               "retry_mode, max_attempts, "
               "ec2_metadata_v1_disabled, use_fips_endpoint, use_dualstack_endpoint, role_arn with "
               "source_profile or "
               "credential_source, web_identity_token_file, credential_process and SSO "
               "settings, and the [sso-session NAME] and [services NAME] sections. Read only."},
              {"~/.aws/credentials",
               "Profiles with static keys or other settings; for a profile in both files this "
               "one wins. Read only."},
              {"~/.aws/sso/cache/",
               "The SSO access tokens that \"aws sso login\" leaves. coursecarry never logs in; "
               "an sso-session login about to expire is renewed with its refresh token and "
               "written back, as the AWS CLI does."},
              {"batch_progress_YYYYMMDD_HHMMSS.json",
               "Written to the working directory by an executed batch (not by a dry run), named "
               "after the local time the run began (with _2, _3 ... added when another run began "
               "in the same second) and saved again after each folder: which folders completed, "
               "which failed and why, and running totals."},
          }};
}

// kDefaultRegion is the only value substituted, in the sentence about a bucket outside it, so the
// examples follow that constant.
cli::ManSection ExamplesSection() {
  // The text goes through fmt::format, so any literal brace added to the examples must be written
  // doubled, as {{ or }}.
  std::string text = fmt::format(
      "Carry one course folder over to next year: first a dry run, which checks everything and "
      "prints the plan, then for real. ids.csv maps old lesson IDs to new ones (old_id,new_id).\n"
      "\n"
      "  coursecarry copy 25MOLDPE02_01 --id-map ids.csv\n"
      "  coursecarry copy 25MOLDPE02_01 --id-map ids.csv --execute\n"
      "\n"
      "Pick folders that start with 25MOLD from a list, or carry all of them over, eight at a "
      "time:\n"
      "\n"
      "  coursecarry batch 25MOLD --id-map ids.csv --execute\n"
      "  coursecarry batch 25MOLD --id-map ids.csv --execute --all --workers 8\n"
      "\n"
      "Check a carried-over folder: every tutorial link leads to this year's lesson, and every "
      "object of last year's folder arrived; the exit status says whether it did:\n"
      "\n"
      "  coursecarry audit 26MOLDPE02_01 --id-map ids.csv --compare && publish\n"
      "\n"
      "Use a named profile, and the region of a bucket that is not in {}:\n"
      "\n"
      "  coursecarry copy 25MOLDPE02_01 --id-map ids.csv --profile courses --region eu-central-1\n"
      "\n"
      "Try it against an S3-compatible server on this machine:\n"
      "\n"
      "  AWS_ENDPOINT_URL_S3=http://127.0.0.1:9000 coursecarry batch 25MOLD --id-map ids.csv\n",
      kDefaultRegion);
  // All the examples live in the body text, laid out with blank lines and command lines indented
  // by two spaces; the section has no items.
  return {"EXAMPLES", std::move(text), {}};
}

}  // namespace

// The title is "coursecarry" followed by build_settings::kVersion, and the sections come in this
// fixed order: exit status, environment, files, examples.
cli::ManPageInfo Manual() {
  return {fmt::format("coursecarry {}", build_settings::kVersion),
          {ExitStatusSection(), EnvironmentSection(), FilesSection(), ExamplesSection()}};
}

}  // namespace commands
