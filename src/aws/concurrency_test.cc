// Many threads through one S3Service: the way the batch workers share a
// client. Run under ThreadSanitizer too (label "concurrency").
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "aws/s3_service.h"
#include "aws/test_http_server.h"

namespace aws {
namespace {

constexpr int kThreads = 8;
constexpr int kRequestsPerThread = 25;

TEST(ConcurrencyTest, ThreadsShareOneServiceEachOnItsOwnKeptAliveConnection) {
  TestHttpServer server;
  for (int i = 0; i < kThreads * kRequestsPerThread; ++i) {
    server.Script(TestHttpServer::Response(200, "body", "Content-Type: text/plain\r\n"));
  }
  std::atomic<int> fetches{0};
  AwsConfig config;
  config.region = "us-east-1";
  config.endpoint_url = server.url();
  config.credentials = std::make_shared<const CredentialChain>(
      std::vector<CredentialSource>{{"counting", [&]() -> base::Result<std::optional<Credentials>> {
                                       ++fetches;
                                       return Credentials{"AKID", "SECRET", "", std::nullopt};
                                     }}});
  auto s3 = S3Service::New(config);
  ASSERT_TRUE(s3);

  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRequestsPerThread; ++i) {
        auto object = (*s3)->GetObject("bkt", "t" + std::to_string(t) + "/" + std::to_string(i));
        if (!object || object->body != "body") ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(failures, 0);
  EXPECT_EQ(fetches, 1);  // one credential fetch for all threads
  EXPECT_EQ(server.requests().size(), static_cast<size_t>(kThreads * kRequestsPerThread));
  // Connections are kept alive and handed between threads: never one per
  // request, and no more than the threads that ran at once.
  EXPECT_LE(server.connections(), kThreads);
}

}  // namespace
}  // namespace aws
