/*
 * Exercises Transport against a scripted local TestHttpServer: each test queues replies with
 * Script, sends through Send (one exchange) or Call (with retries), then checks the response, what
 * the server received and how many connections it counted, and sometimes the debug log gathered by
 * LogCapture. Tests that retry use FastOptions so that back-off sleeps last milliseconds. The
 * retry quota is process-wide, so the test that drains it also refills it before it ends, and
 * connection counts across the pool are taken as differences of ConnectionsOpened.
 * ServiceErrorText is checked on hand-built responses, with no server.
 */
#include "aws/http.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "aws/rate_limiter.h"
#include "aws/test_http_server.h"
#include "base/log.h"

namespace aws {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// Both bases at 1 ms make the full-jitter pause before attempt n+1 fall in [0, 1 ms × 2^(n-1)),
// that is below 1, 2 or 4 ms, so tests with several retries barely sleep; every other option keeps
// its default, three attempts included.
TransportOptions FastOptions() {
  TransportOptions options;
  options.backoff_base = std::chrono::milliseconds(1);
  options.throttle_backoff_base = std::chrono::milliseconds(1);
  return options;
}

// Captures log lines at debug level for the life of the object.
class LogCapture {
 public:
  // Raises the level to debug so that each retry's line is written at all, and sends every line
  // into text_; the writer runs on whichever thread logs, hence the mutex.
  LogCapture() {
    base::SetLogLevel(base::LogLevel::kDebug);
    base::SetLogWriter([this](std::string_view line) {
      std::lock_guard lock(mu_);
      text_ += line;
    });
  }
  // Resets to no writer and the info level whatever was set before, so two captures alive at once
  // would not nest.
  ~LogCapture() {
    base::SetLogWriter(nullptr);
    base::SetLogLevel(base::LogLevel::kInfo);
  }
  // Hands back a copy taken under the lock, not a reference to text_.
  std::string text() const {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  // Mutable so that the const text() can lock it.
  mutable std::mutex mu_;
  std::string text_;
};

// Builds the same GET for every attempt, with an Authorization header carrying a recognisable
// signature so that log tests can check that it never appears; TransientStatus as classifier means
// only 429, 500, 502, 503 and 504 are retried. The lambda captures url by reference, which
// outlives the call.
base::Result<HttpResponse> CallGet(const Transport& transport, const std::string& url) {
  return transport.Call(
      "GetObject",
      [&]() -> base::Result<HttpRequest> {
        return HttpRequest{
            "GET", url, {{"Authorization", "AWS4-HMAC-SHA256 Signature=topsecret"}}, ""};
      },
      TransientStatus);
}

TEST(TransportTest, RetriesTransientAnswersAndLogsWithoutHeaders) {
  TestHttpServer server;
  server.Script(TestHttpServer::Response(503, "<Error><Code>SlowDown</Code></Error>"));
  server.Script(TestHttpServer::Response(500, ""));
  server.Script(TestHttpServer::Response(200, "done"));
  LogCapture log;
  Transport transport(FastOptions());

  auto response = CallGet(transport, server.url() + "/k");
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "done");
  EXPECT_EQ(response->attempts, 3);
  EXPECT_EQ(server.requests().size(), 3u);
  // Each retry line names the operation, the attempt out of max_attempts and the status; the
  // Authorization header sent with every attempt must leave no trace, neither its name nor its
  // value.
  EXPECT_THAT(log.text(), AllOf(HasSubstr("GetObject: attempt 1 of 3 failed (HTTP 503)"),
                                HasSubstr("GetObject: attempt 2 of 3 failed (HTTP 500)"),
                                Not(HasSubstr("topsecret")), Not(HasSubstr("Authorization"))));
}

TEST(TransportTest, GivesUpAfterThreeAttemptsAndReturnsTheLastAnswer) {
  TestHttpServer server;
  // Four 503s are scripted but only three are taken: max_attempts counts the first attempt, and
  // the last 503 comes back as a response, not as an error.
  for (int i = 0; i < 4; ++i) server.Script(TestHttpServer::Response(503, "busy"));
  Transport transport(FastOptions());
  auto response = CallGet(transport, server.url() + "/k");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 503);
  EXPECT_EQ(response->attempts, 3);
  EXPECT_EQ(server.requests().size(), 3u);
}

// The pause before a retry, as the debug log tells it: throttling answers
// back off from their own base, and a server's x-amz-retry-after lengthens
// the pause, at most 5 s past what the back-off chose.
TEST(TransportTest, ThrottlingBaseAndRetryAfterSetThePause) {
  struct Case {
    const char* extra_headers;
    int status;
    int64_t min_ms;
    int64_t max_ms;
  };
  // The first retry draws from [0, base). With the 1 ms base a 500 pauses below 1 ms; a 429 uses
  // the 400 ms throttle base. For retry-after 300 with a drawn pause p below 1 ms, 300 kept within
  // [p, p + 5000] stays 300.
  const Case cases[] = {
      {"", 500, 0, 1},                                // 1 ms base
      {"", 429, 0, 400},                              // throttling: 400 ms base
      {"x-amz-retry-after: 300\r\n", 500, 300, 300},  // within [pause, pause + 5 s]
      {"x-amz-retry-after: soon\r\n", 500, 0, 1},     // not a number: ignored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra_headers);
    TestHttpServer server;
    server.Script(TestHttpServer::Response(c.status, "", c.extra_headers));
    server.Script(TestHttpServer::Response(200, "ok"));
    TransportOptions options = FastOptions();
    // The throttle base and max_backoff are both 400 ms, so the cap does not shorten a 429's first
    // pause.
    options.throttle_backoff_base = std::chrono::milliseconds(400);
    options.max_backoff = std::chrono::milliseconds(400);
    Transport transport(options);
    LogCapture log;
    ASSERT_TRUE(CallGet(transport, server.url() + "/k"));
    const std::string text = log.text();
    const size_t at = text.find("retrying in ");
    ASSERT_NE(at, std::string::npos) << text;
    // The 12 skipped characters are "retrying in "; stoll reads the pause's leading digits and
    // stops at the first non-digit.
    const int64_t ms = std::stoll(text.substr(at + 12));
    EXPECT_GE(ms, c.min_ms);
    EXPECT_LE(ms, c.max_ms);
  }
}

TEST(TransportTest, AnEmptyRetryQuotaEndsTheRetriesAndSaysSo) {
  // Spends the process-wide quota with a server that always fails.
  TestHttpServer server;
  // With 500 tokens and 5 spent per retry, at most 100 retries fit, so at most 101 attempts; 120
  // scripted 500s cover that, and max_attempts 200 leaves the quota, not the attempt limit, to end
  // the loop. A zero backoff_base makes every pause zero.
  for (int i = 0; i < 120; ++i) server.Script(TestHttpServer::Response(500, ""));
  TransportOptions options = FastOptions();
  options.backoff_base = std::chrono::milliseconds(0);
  options.max_attempts = 200;
  Transport transport(options);
  auto response = CallGet(transport, server.url() + "/k");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 500);
  EXPECT_TRUE(response->quota_exhausted);
  EXPECT_LE(response->attempts, 101);
  // The flag on the response is what makes the message say why the retries stopped.
  EXPECT_THAT(ServiceErrorText("GetObject", *response, "InternalError", "", ""),
              HasSubstr("retry quota used up"));
  // Answers that need no retry earn it back, a token each (and leave it
  // full for the other tests).
  for (int i = 0; i < 500; ++i) server.Script(TestHttpServer::Response(200, "ok"));
  for (int i = 0; i < 500; ++i) ASSERT_TRUE(CallGet(transport, server.url() + "/k"));
}

TEST(TransportTest, PermanentAnswersAreNotRetried) {
  // None of these statuses is in TransientStatus's list, so each server sees exactly one request
  // and the answer comes back as a response, not an error.
  for (int status : {400, 403, 404, 301}) {
    TestHttpServer server;
    server.Script(TestHttpServer::Response(status, "no"));
    Transport transport(FastOptions());
    auto response = CallGet(transport, server.url() + "/k");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, status);
    EXPECT_EQ(server.requests().size(), 1u) << status;
  }
}

TEST(TransportTest, BodyCutShortIsRetried) {
  TestHttpServer server;
  // The reply promises 10 bytes, sends 4 and closes; Send reports that as an error, Call retries
  // it like a broken connection, and the complete reply arrives on attempt 2.
  server.Script({"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcd", /*close=*/true});
  server.Script(TestHttpServer::Response(200, "abcdefghij"));
  LogCapture log;
  Transport transport(FastOptions());
  auto response = CallGet(transport, server.url() + "/k");
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->body, "abcdefghij");
  EXPECT_EQ(response->attempts, 2);
  EXPECT_THAT(log.text(), HasSubstr("attempt 1 of 3 failed"));
}

TEST(TransportTest, ConnectionFailureIsRetriedThenReported) {
  // A port that nothing listens on.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  // Binding to port 0 lets the kernel choose a free port, getsockname reads it back, and closing
  // the socket before any listen leaves the port refusing; all three attempts fail to connect, so
  // Call returns an error naming the host and the attempt count.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  close(fd);

  Transport transport(FastOptions());
  auto response =
      CallGet(transport, "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/k");
  ASSERT_FALSE(response);
  EXPECT_THAT(response.error().message(),
              AllOf(HasSubstr("127.0.0.1"), HasSubstr("(after 3 attempts)")));
}

TEST(TransportTest, StalledTransferTimesOut) {
  TestHttpServer server;
  // Four of 100 promised bytes arrive and then nothing: with stall_timeout at 1 s the transfer is
  // abandoned after about a second, and max_attempts 1 makes that the final error, carrying
  // libcurl's message for a low-speed abort.
  server.Script({"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nsome"});  // and then silence
  TransportOptions options = FastOptions();
  options.stall_timeout = std::chrono::seconds(1);
  options.max_attempts = 1;
  Transport transport(options);
  auto response = CallGet(transport, server.url() + "/k");
  ASSERT_FALSE(response);
  EXPECT_THAT(response.error().message(), HasSubstr("Operation too slow"));
}

TEST(TransportTest, ReusesOneConnectionUnlessTold) {
  for (bool reuse : {true, false}) {
    TestHttpServer server;
    for (int i = 0; i < 3; ++i) server.Script(TestHttpServer::Response(200, "x"));
    TransportOptions options = FastOptions();
    options.reuse_connections = reuse;
    Transport transport(options);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(transport.Send({"GET", server.url() + "/k", {}, ""}));
    // With reuse, the three GETs share one kept-alive connection; without it each request closes
    // its own, so the server counts three.
    EXPECT_EQ(server.connections(), reuse ? 1 : 3);
  }
}

// A thread that starts after another ended (a batch worker's next folder)
// goes on over the connection the first one opened.
TEST(TransportTest, ConnectionsOutliveTheThreadThatOpenedThem) {
  TestHttpServer server;
  for (int i = 0; i < 3; ++i) server.Script(TestHttpServer::Response(200, "x"));
  Transport transport(FastOptions());
  const int64_t opened_before = ConnectionsOpened();
  for (int i = 0; i < 3; ++i) {
    // Each thread is joined before the next starts, so the pooled handle is back in the pool when
    // the next thread checks one out, and its open connection goes with it.
    std::thread([&] { EXPECT_TRUE(transport.Send({"GET", server.url() + "/k", {}, ""})); }).join();
  }
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(ConnectionsOpened() - opened_before, 1);
}

TEST(TransportTest, SendsMethodTargetHeadersAndBodyAsGiven) {
  TestHttpServer server;
  server.Script(TestHttpServer::Response(200, "", "X-Amz-Request-Id: R1\r\n"));
  server.Script(TestHttpServer::Response(200, ""));
  Transport transport(FastOptions());
  // 2 << 20 is 2 MiB.
  const std::string big(2 << 20,
                        'b');  // large enough that curl would ask to "Expect: 100-continue"
  auto put = transport.Send({"PUT",
                             server.url() + "/b/a%20b/../c",
                             {{"Content-Type", "text/html"}, {"x-amz-meta-empty", ""}},
                             big});
  ASSERT_TRUE(put) << put.error().message();
  EXPECT_EQ(*put->FindHeader("x-amz-request-id"), "R1");
  // A default string_view body: this PUT must go out with Content-Length 0 and no chunked
  // encoding.
  ASSERT_TRUE(transport.Send({"PUT", server.url() + "/empty", {}, std::string_view()}));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].target, "/b/a%20b/../c");  // no dot-segment folding
  EXPECT_EQ(requests[0].Header("content-type"), "text/html");
  const std::pair<std::string, std::string> empty("x-amz-meta-empty", "");
  // Matched as a pair because Header returns "" both for an empty value and for a header that was
  // not sent.
  EXPECT_THAT(requests[0].headers, ::testing::Contains(empty));
  // No Expect header was sent, so the body followed the headers without waiting for a 100
  // Continue.
  EXPECT_EQ(requests[0].Header("expect"), "");
  EXPECT_EQ(requests[0].body, big);
  EXPECT_EQ(requests[1].method, "PUT");
  EXPECT_EQ(requests[1].Header("content-length"), "0");
  EXPECT_EQ(requests[1].Header("transfer-encoding"), "");
  EXPECT_EQ(requests[1].Header("content-type"), "");  // none given, none sent
}

TEST(TransportTest, PostSendsOnlyTheContentTypeGiven) {
  TestHttpServer server;
  server.Script(TestHttpServer::Response(200, ""));
  server.Script(TestHttpServer::Response(200, ""));
  Transport transport(FastOptions());
  // A POST with a body but no Content-Type header must reach the server with none; the second
  // request shows a given one passes through unchanged.
  ASSERT_TRUE(transport.Send({"POST", server.url() + "/k?uploadId=1", {}, "<xml/>"}));
  ASSERT_TRUE(
      transport.Send({"POST", server.url() + "/", {{"Content-Type", "text/plain"}}, "a=b"}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, "<xml/>");
  EXPECT_EQ(requests[0].Header("content-type"), "");  // not a form
  EXPECT_EQ(requests[1].Header("content-type"), "text/plain");
}

TEST(TransportTest, ResendsAnUploadWhoseKeptAliveConnectionDied) {
  TestHttpServer server;
  server.Script(TestHttpServer::Response(200, "x"));
  // The GET leaves its connection pooled; this reply reads the 300 KiB PUT on it and closes
  // without answering. Send makes one exchange with no retry of its own, so the resend comes from
  // libcurl rewinding the upload onto a second connection: three requests, two connections, one
  // successful Send.
  server.Script({"", /*close=*/true});  // reads the PUT, then closes without an answer
  server.Script(TestHttpServer::Response(200, ""));
  Transport transport(FastOptions());
  ASSERT_TRUE(transport.Send({"GET", server.url() + "/k", {}, ""}));

  const std::string body(300 << 10, 'p');
  auto put = transport.Send({"PUT", server.url() + "/k", {}, body});
  ASSERT_TRUE(put) << put.error().message();
  EXPECT_EQ(put->status, 200);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].method, "PUT");
  EXPECT_TRUE(requests[2].body == body);  // sent whole again, from its first byte
  EXPECT_EQ(server.connections(), 2);
}

TEST(TransportTest, RefusesBodiesOverTheirLimitWithoutRetryOrReservingAhead) {
  const std::string big_error(kDefaultMaxResponseBody + 1, 'e');
  struct Case {
    const char* name;
    TestHttpServer::Reply reply;
    int64_t max_body;
    int64_t refused_at;  // 0: accepted
  };
  // Each reply is scripted twice so that a retry would be answered; one request seen proves none
  // happened. The chunked case sends 0x3e8 = 1000 bytes and then one more, 1001 in all, past the
  // limit of 1000; exactly 1000 passes. A 403 is read with the default limit both above and below
  // max_body, so 200 bytes pass a 62-byte limit.
  const Case cases[] = {
      // A header alone promising 1 TiB: refused before any byte is kept.
      {"declared", {"HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\nabc"}, 1000, 1000},
      {"chunked",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
        "3e8\r\n" +
        std::string(1000, 'a') + "\r\n1\r\nb\r\n0\r\n\r\n"},
       1000,
       1000},
      {"at the limit", TestHttpServer::Response(200, std::string(1000, 'a')), 1000, 0},
      // An error answer gets the default limit whatever the request allows.
      {"error", TestHttpServer::Response(403, big_error), int64_t{1} << 30,
       kDefaultMaxResponseBody},
      // ... also where that is less: a range of a few bytes has its error read.
      {"error past a small limit", TestHttpServer::Response(403, std::string(200, 'e')), 62, 0},
      {"default", TestHttpServer::Response(200, big_error), kDefaultMaxResponseBody,
       kDefaultMaxResponseBody},
  };
  for (const Case& c : cases) {
    TestHttpServer server;
    server.Script(c.reply);
    server.Script(c.reply);
    Transport transport(FastOptions());
    HttpRequest request{"GET", server.url() + "/k", {}, ""};
    request.max_body = c.max_body;
    auto response = transport.Call(
        "GetObject", [&] { return base::Result<HttpRequest>(request); }, TransientStatus);
    EXPECT_EQ(server.requests().size(), 1u) << c.name;
    if (c.refused_at == 0) {
      ASSERT_TRUE(response) << c.name << ": " << response.error().message();
      // Capacity equal to size shows the body took no room beyond the bytes received.
      EXPECT_EQ(response->body.capacity(), response->body.size()) << c.name;
      continue;
    }
    ASSERT_FALSE(response) << c.name;
    EXPECT_EQ(response.error().message(),
              fmt::format("refusing a response body of more than {} bytes", c.refused_at))
        << c.name;
  }
}

// A body of no declared length is held only as far as the caller's hold
// allows, asked at each growth; a refusal fails the call without retry.
TEST(TransportTest, AsksTheBodyHoldBeforeEachGrowthAndStopsWhenRefused) {
  // Twenty 300 KiB chunks make 6000 KiB (6,144,000 bytes): a 4 MiB hold (4,194,304) is outgrown
  // before the body ends and refuses, a 64 MiB one allows all of it. The 1 GiB max_body keeps the
  // size limit out of the way.
  const std::string chunk(300 << 10, 'a');
  std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 20; ++i) chunked += fmt::format("{:x}\r\n{}\r\n", chunk.size(), chunk);
  chunked += "0\r\n\r\n";
  for (const int64_t allowed : {int64_t{4} << 20, int64_t{64} << 20}) {
    TestHttpServer server;
    server.Script({chunked});
    server.Script({chunked});
    Transport transport(FastOptions());
    std::vector<int64_t> asked;
    HttpRequest request{"GET", server.url() + "/k", {}, ""};
    request.max_body = int64_t{1} << 30;
    // Records every room asked for; the rooms must not decrease, and after a refusal the last one
    // exceeds the allowance.
    request.hold_body = [&](int64_t room) {
      asked.push_back(room);
      return room <= allowed;
    };
    auto response = transport.Call(
        "GetObject", [&] { return base::Result<HttpRequest>(request); }, TransientStatus);
    EXPECT_EQ(server.requests().size(), 1u);
    ASSERT_FALSE(asked.empty());
    EXPECT_TRUE(std::is_sorted(asked.begin(), asked.end()));
    if (allowed > static_cast<int64_t>(20 * chunk.size())) {
      ASSERT_TRUE(response) << response.error().message();
      EXPECT_EQ(response->body.size(), 20 * chunk.size());
      // The body's buffer never holds more room than the hold last approved.
      EXPECT_LE(static_cast<int64_t>(response->body.capacity()), asked.back());
      continue;
    }
    ASSERT_FALSE(response);
    EXPECT_GT(asked.back(), allowed);
    EXPECT_THAT(response.error().message(), HasSubstr(kNoMemoryBudget));
  }
}

TEST(TransportTest, HeadAnswersHaveNoBodyAndDeleteIsSent) {
  TestHttpServer server;
  // The HEAD reply declares 12345 bytes but sends none; Send must not wait for them, and its
  // headers come back under lower-case names.
  server.Script({"HTTP/1.1 200 OK\r\nContent-Length: 12345\r\nx-amz-meta-a: b\r\n\r\n"});
  server.Script(TestHttpServer::Response(204, ""));
  Transport transport(FastOptions());
  auto head = transport.Send({"HEAD", server.url() + "/k", {}, ""});
  ASSERT_TRUE(head) << head.error().message();
  EXPECT_EQ(*head->FindHeader("content-length"), "12345");
  EXPECT_EQ(*head->FindHeader("x-amz-meta-a"), "b");
  auto removed = transport.Send({"DELETE", server.url() + "/k?uploadId=1", {}, ""});
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(removed->status, 204);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "HEAD");
  EXPECT_EQ(requests[1].method, "DELETE");
  EXPECT_EQ(requests[1].target, "/k?uploadId=1");
}

TEST(ServiceErrorTextTest, CodeMessageAndNotesOrTheReasonPhrase) {
  // No server: the response is filled by hand and changed between checks, so each expectation
  // depends on the fields set above it.
  HttpResponse response;
  response.status = 403;
  response.reason = "Forbidden";
  EXPECT_EQ(ServiceErrorText("GetObject", response, "AccessDenied", "Access Denied", "R1"),
            "GetObject: 403 AccessDenied: Access Denied (request id R1)");
  EXPECT_EQ(ServiceErrorText("GetObject", response, "AccessDenied", "", ""),
            "GetObject: 403 AccessDenied");
  // Without a code the reason phrase stands in and the message is dropped, while the request id
  // stays.
  EXPECT_EQ(ServiceErrorText("GetObject", response, "", "ignored without a code", "R2"),
            "GetObject: 403 Forbidden (request id R2)");
  // Control characters in the reason phrase come back escaped, as printable text.
  response.reason = "Forbidden\x1b]0;owned\x07";
  EXPECT_EQ(ServiceErrorText("GetObject", response, "", "", ""),
            R"(GetObject: 403 Forbidden\x1b]0;owned\a)");
  response.status = 503;
  response.reason = "";
  response.attempts = 3;
  EXPECT_EQ(ServiceErrorText("AssumeRole", response, "", "", ""),
            "AssumeRole: 503 (after 3 attempts)");
  // The attempt count shares the request id's parentheses when both are present.
  EXPECT_EQ(ServiceErrorText("AssumeRole", response, "Throttling", "Rate exceeded", "R3"),
            "AssumeRole: 503 Throttling: Rate exceeded (request id R3, after 3 attempts)");
}

}  // namespace
}  // namespace aws
