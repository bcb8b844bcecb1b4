// The batch workers share one credential chain. Many threads asking at once
// for a role's credentials, also at the moment they are due for renewal,
// cause one AssumeRole each time, and every thread gets the current ones; a
// renewal that fails is tried once, and the workers go on with the held ones.
// Run under ThreadSanitizer too (label "concurrency").
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "aws/credential_test_support.h"
#include "aws/profile_credentials.h"

namespace aws {
namespace {

using Clock = std::chrono::system_clock;

TEST(CredentialConcurrencyTest, WorkersShareEachAssumeRoleAndItsRenewal) {
  TestHttpServer sts;
  const Clock::time_point start = Clock::now();
  sts.Script(StsReply("AssumeRole", "ASIAFIRST", start + std::chrono::seconds(5)));
  sts.Script(StsReply("AssumeRole", "ASIASECOND", start + std::chrono::hours(1)));

  auto file = ParseConfigFile(
      "[profile dev]\nrole_arn = arn:aws:iam::1:role/dev\nsource_profile = base\n"
      "[profile base]\naws_access_key_id = AKIDBASE\naws_secret_access_key = b\n",
      ConfigFileKind::kConfig);
  ASSERT_TRUE(file);
  ProfileCredentialContext context;
  context.profiles = file->profiles;
  context.sts = *StsClient::New("us-east-1", sts.url(), {});
  CredentialChain chain({ProfileChainCredentials("dev", context)});

  const std::pair<Clock::time_point, const char*> rounds[] = {
      {start, "ASIAFIRST"}, {start + std::chrono::seconds(10), "ASIASECOND"}};
  for (const auto& [at, want] : rounds) {
    std::vector<std::thread> workers;
    for (int i = 0; i < 8; ++i) {
      workers.emplace_back([&chain, at, want] {
        for (int j = 0; j < 50; ++j) {
          auto credentials = chain.GetAt(at);
          ASSERT_TRUE(credentials) << credentials.error().message();
          EXPECT_EQ((*credentials)->access_key_id, want);
        }
      });
    }
    for (auto& worker : workers) worker.join();
  }
  EXPECT_EQ(sts.requests().size(), 2u);
}

TEST(CredentialConcurrencyTest, AFailedRenewalIsTriedOnceNotByEveryWorker) {
  TestHttpServer sts;
  const Clock::time_point start = Clock::now();
  sts.Script(StsReply("AssumeRole", "ASIAFIRST", start + std::chrono::hours(1)));
  for (int i = 0; i < 3; ++i) {
    sts.Script(TestHttpServer::Response(
        403, "<ErrorResponse><Error><Code>AccessDenied</Code></Error></ErrorResponse>"));
  }

  auto file = ParseConfigFile(
      "[profile dev]\nrole_arn = arn:aws:iam::1:role/dev\nsource_profile = base\n"
      "[profile base]\naws_access_key_id = AKIDBASE\naws_secret_access_key = b\n",
      ConfigFileKind::kConfig);
  ASSERT_TRUE(file);
  ProfileCredentialContext context;
  context.profiles = file->profiles;
  context.sts = *StsClient::New("us-east-1", sts.url(), {});
  CredentialChain chain({ProfileChainCredentials("dev", context)});
  ASSERT_TRUE(chain.GetAt(start));

  // Due for renewal, and STS refuses: every worker keeps signing.
  const Clock::time_point due = start + std::chrono::minutes(57);
  std::vector<std::thread> workers;
  for (int i = 0; i < 8; ++i) {
    workers.emplace_back([&chain, due] {
      for (int j = 0; j < 50; ++j) {
        auto credentials = chain.GetAt(due + std::chrono::milliseconds(j * 100));
        ASSERT_TRUE(credentials) << credentials.error().message();
        EXPECT_EQ((*credentials)->access_key_id, "ASIAFIRST");
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(sts.requests().size(), 2u);
}

}  // namespace
}  // namespace aws
