// The HTTP transport under every AWS request: libcurl, with the retry policy
// of the AWS SDKs' "standard" and "adaptive" modes.
//
// Connections: curl easy handles, each with the connections it keeps alive,
// wait in a process-wide pool between requests; a request checks one out and
// gives it back, so a worker talks to S3 over the same connection request
// after request, and whichever thread sends next (another worker, a
// read-ahead) takes over connections that others left open. No more handles exist than requests
// ran at once. The DNS cache and TLS sessions are shared between all handles
// through one curl share object.
// TLS peers are always verified, against the system store or `ca_bundle`.
//
// Retries (Call): at most `max_attempts` attempts per operation (the first
// one included) for answers that are transient (429, 500, 502, 503, 504, or
// whatever the caller's classifier calls transient) and for failures to
// connect, time-outs, broken connections and bodies shorter than their
// Content-Length. Before attempt n+1 it sleeps a random time in
// [0, min(max_backoff, base * 2^(n-1))) ("full jitter"), where the base is
// `throttle_backoff_base` for throttling answers (429, or what the classifier
// marks so) and `backoff_base` for the others. An x-amz-retry-after header
// (milliseconds) replaces that pause, kept within [pause, pause + 5 s].
//
// A process-wide retry quota stops retry storms when most requests fail: 500
// tokens, each retry spends 5 (10 after a time-out), throttled ones included;
// an answer that needs no retry earns 1 back, one that needed retries earns
// back what they spent. An attempt that finds the quota empty is the last.
//
// In the adaptive mode each Transport also has a ClientRateLimiter
// (rate_limiter.h) that every attempt passes first and every answer feeds,
// so all the threads sending through it slow down together when throttled.
//
// Each retry is logged at debug level with the operation, the reason and the
// attempt; never with headers, which carry signatures.
//
// Bodies are held in memory and capped: a successful answer at the request's
// `max_body` (an object's GET passes the largest object it will hold; every
// other request keeps the default of a few MiB), an error answer always at
// the default, so a broken or hostile endpoint cannot exhaust memory. Memory
// grows with the bytes that arrive, never ahead of them from a header, and
// a request's `hold_body` is asked before each growth.
// Uploads can be rewound, so libcurl may resend a request whose kept-alive
// connection turned out to be dead.
//
// A Transport is immutable after construction and safe to share between
// threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aws/sigv4.h"
#include "base/error.h"

namespace aws {

class ClientRateLimiter;

enum class RetryMode { kStandard, kAdaptive };

struct TransportOptions {
  std::string ca_bundle;  // PEM file of trusted CAs; "" for the system store
  std::chrono::milliseconds connect_timeout{10'000};
  // A transfer that moves less than one byte per second for this long is
  // abandoned as stalled (and retried).
  std::chrono::seconds stall_timeout{60};
  bool reuse_connections = true;  // false closes each connection after its request
  RetryMode retry_mode = RetryMode::kStandard;
  int max_attempts = 3;
  // Attempts for an answer that is throttling, when more than max_attempts
  // (0: max_attempts for every answer).
  int max_throttled_attempts = 0;
  std::chrono::milliseconds backoff_base{100};
  std::chrono::milliseconds throttle_backoff_base{1'000};
  std::chrono::milliseconds max_backoff{20'000};
};

// Asked before a body in memory grows to `bytes` of room; false refuses.
using BodyHold = std::function<bool(int64_t bytes)>;
// In the message of an exchange whose body a BodyHold refused.
inline constexpr std::string_view kNoMemoryBudget = "no memory budget left";

// The largest answer body accepted unless a request allows more: listings,
// credential services and error documents stay far below it.
inline constexpr int64_t kDefaultMaxResponseBody = int64_t{8} << 20;

struct HttpRequest {
  std::string method;           // "GET", "HEAD", "PUT", "POST", "DELETE"
  std::string url;              // absolute, already percent-encoded
  std::vector<Header> headers;  // sent as given (Host included); nothing else is added
  std::string_view body;        // PUT or POST body; must outlive the call
  // The largest body a 2xx answer may have; a longer one (or one whose
  // Content-Length says so) fails the exchange without retry. Answers with
  // other statuses get at most kDefaultMaxResponseBody.
  int64_t max_body = kDefaultMaxResponseBody;
  // When set, asked before a 2xx answer's body takes room for more bytes,
  // with the room it will then take in all; false refuses the body: the
  // exchange fails without retry (the caller's memory budget said no).
  BodyHold hold_body = {};
};

struct HttpResponse {
  int status = 0;
  std::string reason;           // reason phrase of the status line; may be empty
  std::vector<Header> headers;  // names in lower case
  std::string body;
  int attempts = 1;  // requests sent for it (Call retries)
  // Call gave up on a transient answer because the retry quota was empty.
  bool quota_exhausted = false;

  // The first header of that (lower-case) name, or nullptr.
  const std::string* FindHeader(std::string_view name) const;
};

class Transport {
 public:
  explicit Transport(TransportOptions options);

  // One exchange, no retry. An error means no complete response arrived:
  // the connection failed, timed out or broke, or the body was cut short.
  // When the status line had arrived, the error carries ServiceDetails with
  // that status (and the request id), the body being what failed.
  base::Result<HttpResponse> Send(const HttpRequest& request) const;

  // Why a response should be tried again, and whether the service said to
  // slow down (throttling answers back off longer and, in the adaptive mode,
  // slow every sender).
  struct Retry {
    Retry(std::string why, bool throttled = false)  // NOLINT: implicit from a reason
        : reason(std::move(why)), throttling(throttled) {}
    std::string reason;  // "503 SlowDown"
    bool throttling = false;
  };
  // The retry, or nullopt when the response is final (success or a
  // permanent error).
  using Classifier = std::function<std::optional<Retry>(const HttpResponse&)>;

  // Sends the request that `build` makes (called before every attempt, so
  // that each is signed afresh) until a final response arrives or the
  // attempts are used up; returns the last response. Errors are transport
  // errors ("after 3 attempts" when retried), or `build`'s own.
  base::Result<HttpResponse> Call(std::string_view operation,
                                  const std::function<base::Result<HttpRequest>()>& build,
                                  const Classifier& classify) const;

  const TransportOptions& options() const { return options_; }
  // The adaptive mode's limiter; nullptr in the standard mode.
  ClientRateLimiter* rate_limiter() const { return rate_limiter_.get(); }

 private:
  const TransportOptions options_;
  const std::shared_ptr<ClientRateLimiter> rate_limiter_;
};

// The retry reason for statuses that are transient whatever the body says:
// 429, 500, 502, 503, 504.
std::optional<std::string> TransientStatus(const HttpResponse& response);

// The message for a service's error answer, the same for every service:
// "<operation>: <status> <code>: <message> (request id <id>, after <n> attempts)",
// with "; retry quota used up" after the attempts when that ended them.
// Without a code the reason phrase stands in for "<code>: <message>"; an empty
// message, request id or a single attempt is left out. What the answer said
// (code, message, reason, request id) has its control characters escaped
// (base::EscapeControls), as the text ends up on the operator's terminal.
std::string ServiceErrorText(std::string_view operation, const HttpResponse& response,
                             std::string_view code, std::string_view message,
                             std::string_view request_id);

// Connections the process has opened so far, over every request.
int64_t ConnectionsOpened();

}  // namespace aws
