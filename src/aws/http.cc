#include "aws/http.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>

#include "aws/rate_limiter.h"
#include "base/ascii.h"
#include "base/large_buffer.h"
#include "base/log.h"
#include "base/quote.h"

namespace aws {
namespace {

// The share object that lets every thread's handle use one DNS cache and one
// TLS session cache. Made once and never freed: handles of threads that
// outlive main's statics may still point at it.
struct CurlShared {
  CURLSH* share = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];
};

void LockShare(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<CurlShared*>(user)->locks[data].lock();
}

void UnlockShare(CURL*, curl_lock_data data, void* user) {
  static_cast<CurlShared*>(user)->locks[data].unlock();
}

CurlShared& Shared() {
  static CurlShared* shared = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    auto* s = new CurlShared;
    s->share = curl_share_init();
    curl_share_setopt(s->share, CURLSHOPT_LOCKFUNC, LockShare);
    curl_share_setopt(s->share, CURLSHOPT_UNLOCKFUNC, UnlockShare);
    curl_share_setopt(s->share, CURLSHOPT_USERDATA, s);
    curl_share_setopt(s->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(s->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    return s;
  }();
  return *shared;
}

// Easy handles, each with its connection cache, kept between requests. A
// request checks one out and gives it back when done, so the connections a
// handle keeps alive serve whichever thread sends next: a worker that starts
// a new folder (on a new thread) finds the connections of finished folders
// open. Handles are taken last in, first out, so the busiest stay warm; no
// more handles exist than requests ever ran at once, and at most
// kMaxIdleHandles wait idle.
class HandlePool {
 public:
  CURL* Take() {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        CURL* handle = idle_.back();
        idle_.pop_back();
        return handle;
      }
    }
    CURL* handle = curl_easy_init();
    if (handle != nullptr) curl_easy_setopt(handle, CURLOPT_SHARE, Shared().share);
    return handle;
  }

  void Give(CURL* handle) {
    {
      std::lock_guard lock(mu_);
      if (idle_.size() < kMaxIdleHandles) {
        idle_.push_back(handle);
        return;
      }
    }
    curl_easy_cleanup(handle);
  }

 private:
  static constexpr size_t kMaxIdleHandles = 512;
  std::mutex mu_;
  std::vector<CURL*> idle_;  // guarded by mu_
};

// Made once and never freed, like the share its handles point at: threads
// that outlive main's statics may still send requests.
HandlePool& Handles() {
  static HandlePool* pool = [] {
    Shared();  // global initialisation before the first handle
    return new HandlePool;
  }();
  return *pool;
}

// One request's handle, given back to the pool at the end of the request.
class CheckedOutHandle {
 public:
  CheckedOutHandle() : handle_(Handles().Take()) {}
  ~CheckedOutHandle() {
    if (handle_ != nullptr) Handles().Give(handle_);
  }
  CheckedOutHandle(const CheckedOutHandle&) = delete;
  CheckedOutHandle& operator=(const CheckedOutHandle&) = delete;
  CURL* get() const { return handle_; }

 private:
  CURL* handle_;
};

// Connections opened by every request of the process.
std::atomic<int64_t> g_connections_opened{0};

std::string_view TrimView(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

std::optional<int64_t> ParseLength(std::string_view text) {
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// One answer as it arrives, with what its body may grow to.
struct Incoming {
  HttpResponse response;
  int64_t max_body = 0;                    // for a 2xx answer
  std::optional<int64_t> declared_length;  // Content-Length of the final answer
  bool refused = false;                    // the body passed its limit
  bool out_of_memory = false;              // no room could be had for what arrived
  const BodyHold* hold_body = nullptr;     // asked before a 2xx body grows
  bool over_budget = false;                // hold_body refused the room
  int64_t room_refused = 0;
};

// Room for a body grows with what has arrived: by as much again, at least
// kFirstBodyStep and at most kMaxBodyStep at a time, and never past a
// declared length. A header alone reserves nothing, so an answer that
// declares gigabytes and sends a few bytes holds a few bytes.
constexpr size_t kFirstBodyStep = size_t{1} << 20;
constexpr size_t kMaxBodyStep = size_t{64} << 20;

size_t BodyRoom(size_t arrived, size_t capacity, std::optional<int64_t> declared) {
  if (declared) {
    const size_t step = std::clamp(arrived, kFirstBodyStep, kMaxBodyStep);
    return std::max(arrived, std::min(static_cast<size_t>(*declared), arrived + step));
  }
  return std::max(arrived, std::min(capacity * 2, arrived + kMaxBodyStep));
}

// An exception must not cross libcurl's frames: a failed allocation aborts
// the transfer instead.
size_t OnHeader(char* data, size_t size, size_t count, void* user) try {
  auto* in = static_cast<Incoming*>(user);
  HttpResponse& response = in->response;
  const std::string_view line = TrimView(std::string_view(data, size * count));
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim response (100 Continue) came before.
    response.headers.clear();
    response.reason.clear();
    in->declared_length.reset();
    const size_t first = line.find(' ');
    const size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (first != std::string_view::npos) {
      const std::string_view code = line.substr(first + 1, second - first - 1);
      int status = 0;
      std::from_chars(code.data(), code.data() + code.size(), status);
      response.status = status;
    }
    if (second != std::string_view::npos) response.reason = std::string(line.substr(second + 1));
    return size * count;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return size * count;
  std::string name = base::AsciiLower(TrimView(line.substr(0, colon)));
  const std::string_view value = TrimView(line.substr(colon + 1));
  if (name == "content-length") in->declared_length = ParseLength(value);
  response.headers.push_back({std::move(name), std::string(value)});
  return size * count;
} catch (const std::bad_alloc&) {
  static_cast<Incoming*>(user)->out_of_memory = true;
  return 0;
}

// The largest body an answer with `status` may have. An error document is
// read up to the default whatever the request allows a 2xx body (a range
// of a few bytes still gets its error read, so that it is retried or
// reported as S3 said).
int64_t BodyLimit(int status, int64_t max_body) {
  return status >= 200 && status <= 299 ? max_body : kDefaultMaxResponseBody;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* in = static_cast<Incoming*>(user);
  std::string& body = in->response.body;
  const size_t n = size * count;
  const bool success = in->response.status >= 200 && in->response.status <= 299;
  const uint64_t limit = static_cast<uint64_t>(BodyLimit(in->response.status, in->max_body));
  if ((in->declared_length && static_cast<uint64_t>(*in->declared_length) > limit) ||
      body.size() + n > limit) {
    in->refused = true;
    return 0;  // aborts the transfer
  }
  // An exception must not cross libcurl's frames: a failed allocation fails
  // this exchange alone.
  try {
    if (body.size() + n > body.capacity()) {
      const size_t room = BodyRoom(body.size() + n, body.capacity(), in->declared_length);
      if (success && in->hold_body != nullptr && *in->hold_body &&
          !(*in->hold_body)(static_cast<int64_t>(room))) {
        in->over_budget = true;
        in->room_refused = static_cast<int64_t>(room);
        return 0;  // aborts the transfer
      }
      base::ReserveLarge(body, room);
    }
    body.append(data, n);
  } catch (const std::bad_alloc&) {
    in->out_of_memory = true;
    return 0;  // aborts the transfer
  }
  return n;
}

// Transport failures worth another attempt: the request may not have reached
// the server, or the answer was lost on the way.
bool Transient(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    default:
      return false;
  }
}

// A failure after the status line arrived broke the body: it carries the
// answer's status and request id, so callers can tell it from a request that
// never got an answer.
base::Error BodyOrTransportError(const HttpResponse& partial, std::string message) {
  if (partial.status == 0) return base::Error(std::move(message));
  const std::string* id = partial.FindHeader("x-amz-request-id");
  return base::Error::FromService(std::move(message),
                                  {partial.status, "", id != nullptr ? *id : ""});
}

struct ExchangeError {
  base::Error error;
  bool transient = false;
  bool timeout = false;
};

std::expected<HttpResponse, ExchangeError> Exchange(const TransportOptions& options,
                                                    const HttpRequest& request) {
  const CheckedOutHandle checked_out;
  CURL* curl = checked_out.get();
  if (curl == nullptr) return std::unexpected(ExchangeError{base::Error("curl_easy_init failed")});
  curl_easy_reset(curl);

  curl_slist* headers = nullptr;
  for (const Header& h : request.headers) {
    // "Name:" alone would tell libcurl to leave the header out; "Name;"
    // sends it with an empty value.
    const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    headers = curl_slist_append(headers, line.c_str());
  }
  // No "Expect: 100-continue" round trip before large bodies.
  headers = curl_slist_append(headers, "Expect:");
  // Nor libcurl's own form Content-Type on a body that names none (PUT and
  // POST bodies go as form data): S3 would store it as the object's type.
  const bool has_type = std::any_of(request.headers.begin(), request.headers.end(), [](auto& h) {
    return base::AsciiLower(h.name) == "content-type";
  });
  if (!has_type) headers = curl_slist_append(headers, "Content-Type:");
  struct FreeHeaders {
    curl_slist* list;
    ~FreeHeaders() { curl_slist_free_all(list); }
  } free_headers{headers};

  Incoming in;
  in.max_body = request.max_body;
  in.hold_body = &request.hold_body;
  HttpResponse& response = in.response;
  char error_text[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);  // keys may hold "./" and "../"
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, options.reuse_connections ? 0L : 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_bundle.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_bundle.c_str());
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &in);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &in);

  const bool head = request.method == "HEAD";
  if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (head) {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (request.method == "DELETE") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
  } else if (request.method == "PUT" || request.method == "POST") {
    // The body is sent from memory: libcurl puts a small one in the same
    // write as the headers (a read callback costs a write and a poll more)
    // and sends it again from the start when a kept-alive connection dies
    // under the request. A null pointer would make libcurl read stdin.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS,
                     request.body.data() != nullptr ? request.body.data() : "");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    if (request.method == "PUT") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
  } else {
    return std::unexpected(ExchangeError{base::Error("unsupported HTTP method " + request.method)});
  }

  const CURLcode code = curl_easy_perform(curl);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);  // the handle outlives this frame
  long connects = 0;
  if (curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK) {
    g_connections_opened.fetch_add(connects, std::memory_order_relaxed);
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  if (in.out_of_memory) {
    return std::unexpected(ExchangeError{BodyOrTransportError(
        response, fmt::format("out of memory receiving the response ({} bytes had arrived)",
                              response.body.size()))});
  }
  if (in.over_budget) {
    return std::unexpected(ExchangeError{BodyOrTransportError(
        response,
        fmt::format("{} for {} bytes of response body", kNoMemoryBudget, in.room_refused))});
  }
  if (in.refused) {
    return std::unexpected(ExchangeError{
        BodyOrTransportError(response, fmt::format("refusing a response body of more than {} bytes",
                                                   BodyLimit(response.status, request.max_body)))});
  }
  if (code != CURLE_OK) {
    const std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
    return std::unexpected(ExchangeError{BodyOrTransportError(response, detail), Transient(code),
                                         code == CURLE_OPERATION_TIMEDOUT});
  }
  if (in.declared_length && !head) {
    const int64_t expected = *in.declared_length;
    if (static_cast<int64_t>(response.body.size()) != expected) {
      return std::unexpected(ExchangeError{
          BodyOrTransportError(response, fmt::format("response body cut short: {} of {} bytes",
                                                     response.body.size(), expected)),
          true});
    }
  }
  return response;
}

// The standard mode's retry quota: each retry spends from it, each success
// earns a little back, so a service that fails most requests is not hit with
// three times the load.
constexpr int kQuotaMax = 500;
constexpr int kRetryCost = 5;
constexpr int kTimeoutRetryCost = 10;

bool Spend(std::atomic<int>& quota, int cost) {
  int current = quota.load();
  while (current >= cost) {
    if (quota.compare_exchange_weak(current, current - cost)) return true;
  }
  return false;
}

void Earn(std::atomic<int>& quota, int amount) {
  int current = quota.load();
  while (!quota.compare_exchange_weak(current, std::min(kQuotaMax, current + amount))) {
  }
}

std::atomic<int> g_retry_quota{kQuotaMax};

std::chrono::milliseconds Backoff(std::chrono::milliseconds base,
                                  std::chrono::milliseconds max_backoff, int attempt) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  const double ceiling =
      std::min<double>(static_cast<double>(max_backoff.count()),
                       static_cast<double>(base.count()) * std::ldexp(1.0, attempt - 1));
  std::uniform_real_distribution<double> jitter(0.0, ceiling);
  return std::chrono::milliseconds(static_cast<int64_t>(jitter(random)));
}

// The longest a server's x-amz-retry-after may add to the pause the
// back-off chose.
constexpr std::chrono::milliseconds kRetryAfterSlack{5'000};

// The pause the server asked for, within [pause, pause + slack]: it may
// lengthen a pause, never shorten it below the back-off nor stall a worker
// for long.
std::chrono::milliseconds HonourRetryAfter(const HttpResponse& response,
                                           std::chrono::milliseconds pause) {
  const std::string* header = response.FindHeader("x-amz-retry-after");
  if (header == nullptr) return pause;
  int64_t asked = 0;
  const auto [end, ec] = std::from_chars(header->data(), header->data() + header->size(), asked);
  if (ec != std::errc() || end != header->data() + header->size() || asked < 0) return pause;
  return std::clamp(std::chrono::milliseconds(asked), pause, pause + kRetryAfterSlack);
}

}  // namespace

const std::string* HttpResponse::FindHeader(std::string_view name) const {
  for (const auto& h : headers) {
    if (h.name == name) return &h.value;
  }
  return nullptr;
}

Transport::Transport(TransportOptions options)
    : options_(std::move(options)),
      rate_limiter_(options_.retry_mode == RetryMode::kAdaptive
                        ? std::make_shared<ClientRateLimiter>()
                        : nullptr) {
  Shared();  // curl_global_init while the caller is (usually) still single-threaded
}

base::Result<HttpResponse> Transport::Send(const HttpRequest& request) const {
  auto response = Exchange(options_, request);
  if (!response) return base::Fail(std::move(response.error().error));
  return std::move(*response);
}

std::optional<std::string> TransientStatus(const HttpResponse& response) {
  switch (response.status) {
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
      return fmt::format("HTTP {}", response.status);
    default:
      return std::nullopt;
  }
}

std::string ServiceErrorText(std::string_view operation, const HttpResponse& response,
                             std::string_view code, std::string_view message,
                             std::string_view request_id) {
  using base::EscapeControls;
  std::string text = fmt::format("{}: {}", operation, response.status);
  if (!code.empty()) {
    text += fmt::format(" {}", EscapeControls(code));
    if (!message.empty()) text += fmt::format(": {}", EscapeControls(message));
  } else if (!response.reason.empty()) {
    text += " " + EscapeControls(response.reason);
  }
  std::string notes;
  if (!request_id.empty()) notes = fmt::format("request id {}", EscapeControls(request_id));
  if (response.attempts > 1) {
    if (!notes.empty()) notes += ", ";
    notes += fmt::format("after {} attempts", response.attempts);
  }
  if (response.quota_exhausted) {
    if (!notes.empty()) notes += "; ";
    notes += "retry quota used up";
  }
  if (!notes.empty()) text += " (" + notes + ")";
  return text;
}

base::Result<HttpResponse> Transport::Call(std::string_view operation,
                                           const std::function<base::Result<HttpRequest>()>& build,
                                           const Classifier& classify) const {
  int spent = 0;  // quota spent on this call's retries
  for (int attempt = 1;; ++attempt) {
    // Waits for the limiter before signing, so a long wait never ages the
    // signature.
    if (rate_limiter_) rate_limiter_->Acquire();
    auto request = build();
    if (!request) return base::Fail(std::move(request.error()));

    auto response = Exchange(options_, *request);
    if (response) response->attempts = attempt;
    std::string reason;
    bool throttling = false;
    int cost = kRetryCost;
    if (response) {
      std::optional<Retry> retry = classify(*response);
      throttling = retry && (retry->throttling || response->status == 429);
      if (rate_limiter_) rate_limiter_->OnResponse(throttling);
      if (!retry) {
        Earn(g_retry_quota, spent > 0 ? spent : 1);
        return std::move(*response);
      }
      reason = std::move(retry->reason);
    } else {
      if (!response.error().transient) return base::Fail(std::move(response.error().error));
      reason = response.error().error.message();
      if (response.error().timeout) cost = kTimeoutRetryCost;
    }

    const int limit = throttling ? std::max(options_.max_attempts, options_.max_throttled_attempts)
                                 : options_.max_attempts;
    const bool out_of_attempts = attempt >= limit;
    const bool out_of_quota = !out_of_attempts && !Spend(g_retry_quota, cost);
    if (out_of_attempts || out_of_quota) {
      if (response) {
        response->quota_exhausted = out_of_quota;
        return std::move(*response);
      }
      base::Error& error = response.error().error;
      if (attempt == 1 && !out_of_quota) return base::Fail(std::move(error));
      std::string message =
          out_of_quota ? fmt::format("{} (after {} attempts; retry quota used up)", reason, attempt)
                       : fmt::format("{} (after {} attempts)", reason, attempt);
      if (const base::ServiceDetails* details = error.service()) {
        return base::Fail(base::Error::FromService(std::move(message), *details));
      }
      return base::Fail(std::move(message));
    }
    spent += cost;
    auto pause = Backoff(throttling ? options_.throttle_backoff_base : options_.backoff_base,
                         options_.max_backoff, attempt);
    if (response) pause = HonourRetryAfter(*response, pause);
    base::LogDebug("{}: attempt {} of {} failed ({}); retrying in {} ms", operation, attempt, limit,
                   reason, pause.count());
    std::this_thread::sleep_for(pause);
  }
}

int64_t ConnectionsOpened() { return g_connections_opened.load(std::memory_order_relaxed); }

}  // namespace aws
