// Driver of bench/s3_requests.py: sends N small PutObject and N GetObject
// requests through the aws module (configured from the environment like the
// tool) and prints, as one JSON line, the wall time and the CPU time of the
// thread that sent them (getrusage), so that nothing else is counted.
//
// Modes: "reuse" and "no-reuse" talk to the configured endpoint with kept-alive
// connections or a new connection per request; "in-process" answers from a
// scripted server on another thread of this process, back to back, which
// shows the client's cost when its code and data stay in the CPU caches.
//
// Usage: s3_requests_driver BUCKET REQUESTS BODY_BYTES reuse|no-reuse|in-process
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <sys/resource.h>

#include "aws/config.h"
#include "aws/s3_service.h"
#include "aws/test_http_server.h"

namespace {

double CpuSeconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s BUCKET REQUESTS BODY_BYTES reuse|no-reuse|in-process\n",
                 argv[0]);
    return 2;
  }
  const std::string bucket = argv[1];
  const int requests = std::atoi(argv[2]);
  const std::string body(static_cast<size_t>(std::atoi(argv[3])), 'x');
  const std::string mode = argv[4];

  std::optional<aws::TestHttpServer> local;
  if (mode == "in-process") {
    local.emplace();
    for (int i = 0; i <= requests; ++i) local->Script(aws::TestHttpServer::Response(200, ""));
    for (int i = 0; i < requests; ++i) local->Script(aws::TestHttpServer::Response(200, body));
    setenv("AWS_ENDPOINT_URL_S3", local->url().c_str(), 1);
  }
  auto config = aws::LoadConfig("", "");
  if (!config) {
    std::fprintf(stderr, "%s\n", config.error().message().c_str());
    return 1;
  }
  config->transport.reuse_connections = mode != "no-reuse";
  auto s3 = aws::S3Service::New(*config);
  if (!s3) {
    std::fprintf(stderr, "%s\n", s3.error().message().c_str());
    return 1;
  }
  // One request outside the measurement: credentials, first connection.
  const std::vector<aws::Header> headers = {{"content-type", "text/plain"}};
  if (auto warm = (*s3)->PutObject(bucket, "bench/warm", body, headers); !warm) {
    std::fprintf(stderr, "%s\n", warm.error().message().c_str());
    return 1;
  }

  rusage before{}, after{};
  getrusage(RUSAGE_THREAD, &before);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < requests; ++i) {
    const std::string key = fmt::format("bench/{:06d}.txt", i);
    if (auto put = (*s3)->PutObject(bucket, key, body, headers); !put) {
      std::fprintf(stderr, "%s\n", put.error().message().c_str());
      return 1;
    }
  }
  for (int i = 0; i < requests; ++i) {
    const std::string key = fmt::format("bench/{:06d}.txt", i);
    auto got = (*s3)->GetObject(bucket, key);
    if (!got || got->body != body) {
      std::fprintf(stderr, "%s\n", got ? "body differs" : got.error().message().c_str());
      return 1;
    }
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  getrusage(RUSAGE_THREAD, &after);

  const double user = CpuSeconds(after.ru_utime) - CpuSeconds(before.ru_utime);
  const double sys = CpuSeconds(after.ru_stime) - CpuSeconds(before.ru_stime);
  const int total = 2 * requests;
  std::printf("%s\n",
              fmt::format("{{\"mode\": \"{}\", \"requests\": {}, \"body_bytes\": {}, "
                          "\"wall_s\": {:.3f}, \"user_s\": {:.3f}, \"sys_s\": {:.3f}, "
                          "\"cpu_us_per_request\": {:.1f}}}",
                          mode, total, body.size(), wall, user, sys, (user + sys) / total * 1e6)
                  .c_str());
  return 0;
}
