/*
 * Tests the credential chain's choice of source, its refresh timing and its handling of failures,
 * then the credential_process runner and the profile source. The chain tests move time by calling
 * GetAt with a time point the test owns; CountingSource reads the same time point, so new
 * credentials expire relative to whatever instant the test has moved to. The process tests run
 * real shell commands and check the decoded fields and the error messages.
 */
#include "aws/credentials.h"

#include <atomic>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "aws/credential_process.h"
#include "aws/timestamp.h"

namespace aws {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using Clock = std::chrono::system_clock;
using std::chrono::minutes;

// A source that hands out numbered credentials expiring `lifetime` after `now`.
struct CountingSource {
  // `now` is borrowed from the test and must outlive the source. Without `lifetime`, credentials
  // have no expiration and act as long-term keys.
  explicit CountingSource(Clock::time_point* now, std::optional<Clock::duration> lifetime = {})
      : now(now), lifetime(lifetime) {}

  // Only successes are counted here, so the n-th successful fetch yields key id AKIDn, whatever
  // failures came between.
  std::atomic<int> fetches{0};   // successful ones
  std::atomic<int> attempts{0};  // failed ones too
  Clock::time_point* now;
  std::optional<Clock::duration> lifetime;
  // Tests set this between calls to make every later fetch fail until it is cleared.
  std::atomic<bool> fail{false};

  CredentialSource Source() {
    return {"counting", [this]() -> base::Result<std::optional<Credentials>> {
              ++attempts;
              if (fail) return base::Fail("source broke");
              const int n = ++fetches;
              Credentials c{"AKID" + std::to_string(n), "secret", "", std::nullopt};
              if (lifetime) c.expiration = *now + *lifetime;
              return c;
            }};
  }
};

CredentialSource Empty(const char* description) {
  return {description, []() -> base::Result<std::optional<Credentials>> { return std::nullopt; }};
}

TEST(CredentialChainTest, FirstConfiguredSourceIsUsedAndLongTermKeysAreKept) {
  Clock::time_point now = Clock::now();
  CountingSource counting(&now);
  CountingSource unused(&now);
  // Sources are tried in order. "a" has nothing, so counting is chosen, and unused must never be
  // asked.
  CredentialChain chain({Empty("a"), counting.Source(), unused.Source()});
  for (int i = 0; i < 3; ++i) {
    // Calls at 0, 60 and 120 minutes: keys without an expiration are never fetched again.
    auto credentials = chain.GetAt(now + minutes(60 * i));
    ASSERT_TRUE(credentials);
    EXPECT_EQ((*credentials)->access_key_id, "AKID1");
  }
  EXPECT_EQ(counting.fetches, 1);
  EXPECT_EQ(unused.fetches, 0);
}

TEST(CredentialChainTest, TemporaryCredentialsAreRefreshedBeforeTheyExpire) {
  Clock::time_point now = Clock::now();
  CountingSource source(&now, minutes(60));
  CredentialChain chain({source.Source()});
  const Clock::time_point start = now;
  ASSERT_EQ((*chain.GetAt(now))->access_key_id, "AKID1");
  // One-hour credentials are still held at 54 minutes and replaced at 56, inside their last five
  // minutes.
  ASSERT_EQ((*chain.GetAt(start + minutes(54)))->access_key_id, "AKID1");
  // Within five minutes of expiring: fetched again.
  now = start + minutes(56);
  ASSERT_EQ((*chain.GetAt(now))->access_key_id, "AKID2");
  EXPECT_EQ(source.fetches, 2);
}

TEST(CredentialChainTest, ShortLivedCredentialsAreNotFetchedForEveryRequest) {
  Clock::time_point now = Clock::now();
  CountingSource source(&now, minutes(2));
  CredentialChain chain({source.Source()});
  const Clock::time_point start = now;
  ASSERT_TRUE(chain.GetAt(now));
  // Two-minute credentials are already inside the five-minute window. They must still be kept for
  // half their life, so there is no second fetch at 30 seconds.
  ASSERT_TRUE(chain.GetAt(start + std::chrono::seconds(30)));
  EXPECT_EQ(source.fetches, 1);  // refreshed at half their life, not at once
}

TEST(CredentialChainTest, FailedRefreshKeepsValidCredentialsAndFailsExpiredOnes) {
  Clock::time_point now = Clock::now();
  CountingSource source(&now, minutes(10));
  CredentialChain chain({source.Source()});
  const Clock::time_point start = now;
  ASSERT_TRUE(chain.GetAt(now));
  source.fail = true;
  // At 8 minutes the refresh fails, but the 10-minute credentials are still valid, so AKID1 comes
  // back.
  auto held = chain.GetAt(start + minutes(8));
  ASSERT_TRUE(held);
  EXPECT_EQ((*held)->access_key_id, "AKID1");
  // At 11 minutes they have expired, so the source's own error is returned unchanged.
  auto expired = chain.GetAt(start + minutes(11));
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().message(), "source broke");
}

TEST(CredentialChainTest, FailedRefreshIsTriedAgainAfterAPauseNotOnEveryRequest) {
  Clock::time_point now = Clock::now();
  CountingSource source(&now, minutes(10));
  CredentialChain chain({source.Source()});
  const Clock::time_point start = now;
  using std::chrono::seconds;
  ASSERT_TRUE(chain.GetAt(now));
  source.fail = true;
  // Refreshing starts 300 s before the 600 s expiry. The failed attempt at 360 s pauses until 390
  // s, so the calls at 361, 375 and 389 use the held keys without asking the source.
  for (seconds at : {seconds(360), seconds(361), seconds(375), seconds(389)}) {
    auto held = chain.GetAt(start + at);
    ASSERT_TRUE(held) << at.count();
    EXPECT_EQ((*held)->access_key_id, "AKID1");
  }
  EXPECT_EQ(source.attempts, 2);  // the first fetch and one failed refresh
  ASSERT_TRUE(chain.GetAt(start + seconds(391)));
  EXPECT_EQ(source.attempts, 3);
  source.fail = false;
  // The success at 425 s gives AKID2, which expires at 1025 s.
  now = start + seconds(425);
  EXPECT_EQ((*chain.GetAt(now))->access_key_id, "AKID2");
  // Close to expiry the pause ends at the expiry.
  source.fail = true;
  // At now+590 the failed attempt's 30 s pause is cut to the expiry at now+600, where the next
  // attempt fails with nothing valid left. The six attempts are the first fetch and those at 360,
  // 391, 425, 590 and 600 s.
  ASSERT_TRUE(chain.GetAt(now + seconds(590)));
  ASSERT_FALSE(chain.GetAt(now + seconds(600)));
  EXPECT_EQ(source.attempts, 6);
}

TEST(CredentialProcessTest, DecodesVersionOneOutput) {
  auto credentials = RunCredentialProcess(
      R"(echo 'prompting on stderr' >&2; printf '%s' '{"Version": 1, "AccessKeyId": "AKID",
         "SecretAccessKey": "S", "SessionToken": "T", "Expiration": "2030-01-02T03:04:05Z"}')",
      std::chrono::seconds(10));
  ASSERT_TRUE(credentials) << credentials.error().message();
  EXPECT_EQ(credentials->access_key_id, "AKID");
  EXPECT_EQ(credentials->secret_access_key, "S");
  EXPECT_EQ(credentials->session_token, "T");
  EXPECT_EQ(credentials->expiration, ParseIso8601("2030-01-02T03:04:05Z"));

  auto long_term = DecodeCredentialProcessOutput(
      R"({"Version": 1, "AccessKeyId": "A", "SecretAccessKey": "S"})");
  ASSERT_TRUE(long_term);
  EXPECT_FALSE(long_term->expiration);
  EXPECT_EQ(long_term->session_token, "");
}

TEST(CredentialProcessTest, FailuresSayWhatWentWrongWithoutEchoingOutput) {
  // Each command puts a secret value in its output, and every message must say what failed without
  // quoting it. Status 127 is the shell's code for a command it cannot find, and kill -9 $$ ends
  // the shell itself.
  const std::pair<const char*, const char*> cases[] = {
      {"echo '{\"Version\": 1, \"SecretAccessKey\": \"hunter2\"}'; exit 3",
       "it exited with status 3"},
      {"kill -9 $$", "it was ended by signal 9"},
      {"echo 'SecretAccessKey=hunter2'", "its output is not a JSON object"},
      {"echo '{\"Version\": 2, \"AccessKeyId\": \"A\", \"SecretAccessKey\": \"hunter2\"}'",
       "its output does not have \"Version\": 1"},
      {"echo '{\"Version\": 1, \"SecretAccessKey\": \"hunter2\"}'",
       "its output has no AccessKeyId"},
      {"echo '{\"Version\": 1, \"AccessKeyId\": \"A\", \"SecretAccessKey\": \"hunter2\", "
       "\"Expiration\": \"tomorrow\"}'",
       "its output has an Expiration that is not an RFC 3339 time"},
      {"/nonexistent/helper", "it exited with status 127"},
  };
  for (const auto& [command, want] : cases) {
    auto credentials = RunCredentialProcess(command, std::chrono::seconds(10));
    ASSERT_FALSE(credentials) << command;
    EXPECT_THAT(credentials.error().message(), AllOf(HasSubstr(want), Not(HasSubstr("hunter2"))))
        << command;
  }
}

TEST(CredentialProcessTest, HungProcessIsKilledAtTheTimeout) {
  // exec makes sleep replace the shell, so the 200 ms limit has to end the sleeping process
  // itself.
  auto credentials = RunCredentialProcess("exec sleep 30", std::chrono::milliseconds(200));
  ASSERT_FALSE(credentials);
  EXPECT_THAT(credentials.error().message(), HasSubstr("did not finish"));
}

TEST(ProfileCredentialsTest, FailingProcessNamesTheProfile) {
  ConfigSection profile;
  profile.values["credential_process"] = "exit 1";
  auto fetched = ProfileCredentials("dev", profile, "files").fetch();
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().message(),
            "credential_process of profile \"dev\": it exited with status 1");

  ConfigSection half;
  half.values["aws_access_key_id"] = "A";
  // Giving only one of the two static keys is an error rather than nothing configured, so a chain
  // stops here instead of moving on.
  fetched = ProfileCredentials("dev", half, "files").fetch();
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().message(),
            "profile \"dev\" needs both aws_access_key_id and aws_secret_access_key");

  fetched = ProfileCredentials("dev", ConfigSection{}, "files").fetch();
  ASSERT_TRUE(fetched);
  EXPECT_FALSE(*fetched);  // nothing configured: the chain moves on
}

}  // namespace
}  // namespace aws
