// Driver of bench/client_floor: the client CPU that one copied page costs in
// the engine's pattern (GET the source, PUT the copy, pause 20 ms), sent by
// four clients of decreasing weight, so that the tool's figure can be set
// beside what any client pays on the same machine:
//
//   aws                    the tool's transport: signed requests, libcurl
//   libcurl                one reused easy handle, curl_easy_perform
//   libcurl-socket-action  the same handle driven through curl_multi_socket_action
//                          with this program's own poll (fewer system calls)
//   socket                 no HTTP library: requests written by hand to one
//                          kept-alive TCP connection, answers read by Content-Length
//
// All but `aws` send unsigned requests, so the bucket must take anonymous
// reads and writes. Sources are src/00000 .. src/00049; copies go to dst/.
// Prints one JSON line with the process's CPU time (getrusage) per page.
//
// PAUSE_MS 0 sends the pages back to back instead: what the pause itself
// adds to the cost of each page.
//
// Usage: client_floor_driver MODE ENDPOINT BUCKET PAGES PAUSE_MS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "aws/config.h"
#include "aws/s3_service.h"

namespace {

constexpr int kSources = 50;
const std::string kBody(1000, 'x');
std::chrono::milliseconds page_pause{20};

double CpuSeconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "client_floor_driver: %s\n", what.c_str());
  std::exit(1);
}

std::string SourceKey(int page) { return fmt::format("src/{:05d}", page % kSources); }
std::string CopyKey(int page) { return fmt::format("dst/{:05d}", page); }

// One page: `get` reads the source, `put` writes the copy, then the pause.
void CopyPages(int pages, const std::function<void(int)>& get,
               const std::function<void(int)>& put) {
  for (int page = 0; page < pages; ++page) {
    get(page);
    put(page);
    if (page_pause.count() > 0) std::this_thread::sleep_for(page_pause);
  }
}

// --- socket -----------------------------------------------------------------

class PlainConnection {
 public:
  explicit PlainConnection(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      Die(fmt::format("connecting to port {}: {}", port, std::strerror(errno)));
    }
    const int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~PlainConnection() { close(fd_); }

  // Sends `request` and reads the whole answer; fails on anything but 200.
  void Exchange(const std::string& request) {
    if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
      Die("sending a request");
    }
    answer_.clear();
    size_t complete = std::string::npos;
    char chunk[65536];
    while (complete == std::string::npos || answer_.size() < complete) {
      const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) Die("the server closed the connection");
      answer_.append(chunk, static_cast<size_t>(n));
      const size_t head_end = answer_.find("\r\n\r\n");
      if (complete != std::string::npos || head_end == std::string::npos) continue;
      const size_t length_at = answer_.find("Content-Length: ");
      const size_t length =
          length_at < head_end ? std::strtoul(answer_.c_str() + length_at + 16, nullptr, 10) : 0;
      complete = head_end + 4 + length;
    }
    if (!answer_.starts_with("HTTP/1.1 200")) Die("answer: " + answer_.substr(0, 80));
  }

 private:
  int fd_;
  std::string answer_;
};

void RunSocket(int port, const std::string& bucket, int pages) {
  PlainConnection connection(port);
  const std::string host = fmt::format("127.0.0.1:{}", port);
  CopyPages(
      pages,
      [&](int page) {
        connection.Exchange(
            fmt::format("GET /{}/{} HTTP/1.1\r\nHost: {}\r\n\r\n", bucket, SourceKey(page), host));
      },
      [&](int page) {
        connection.Exchange(
            fmt::format("PUT /{}/{} HTTP/1.1\r\nHost: {}\r\nContent-Length: {}\r\n\r\n{}", bucket,
                        CopyKey(page), host, kBody.size(), kBody));
      });
}

// --- libcurl ----------------------------------------------------------------

size_t Collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// curl_multi_socket_action's side: the one socket libcurl wants watched, and
// its timer. One transfer at a time.
struct SocketActionLoop {
  CURLM* multi = curl_multi_init();
  curl_socket_t fd = CURL_SOCKET_BAD;
  int wanted = 0;
  long timeout_ms = -1;

  SocketActionLoop() {
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, OnSocket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, OnTimer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
  }
  ~SocketActionLoop() { curl_multi_cleanup(multi); }

  static int OnSocket(CURL*, curl_socket_t s, int what, void* user, void*) {
    auto* loop = static_cast<SocketActionLoop*>(user);
    loop->fd = what == CURL_POLL_REMOVE ? CURL_SOCKET_BAD : s;
    loop->wanted = what == CURL_POLL_REMOVE ? 0 : what;
    return 0;
  }
  static int OnTimer(CURLM*, long ms, void* user) {
    static_cast<SocketActionLoop*>(user)->timeout_ms = ms;
    return 0;
  }

  void Perform(CURL* easy) {
    curl_multi_add_handle(multi, easy);
    int running = 1;
    while (running > 0) {
      pollfd watched{fd, 0, 0};
      if (wanted & CURL_POLL_IN) watched.events |= POLLIN;
      if (wanted & CURL_POLL_OUT) watched.events |= POLLOUT;
      const int wait = timeout_ms < 0 ? 1000 : static_cast<int>(timeout_ms);
      const int ready = fd == CURL_SOCKET_BAD ? poll(nullptr, 0, wait) : poll(&watched, 1, wait);
      if (ready <= 0) {
        timeout_ms = -1;
        curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
        continue;
      }
      int events = 0;
      if (watched.revents & POLLIN) events |= CURL_CSELECT_IN;
      if (watched.revents & POLLOUT) events |= CURL_CSELECT_OUT;
      if (watched.revents & (POLLERR | POLLHUP)) events |= CURL_CSELECT_ERR;
      curl_multi_socket_action(multi, fd, events, &running);
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg == CURLMSG_DONE && message->data.result != CURLE_OK) {
        Die(curl_easy_strerror(message->data.result));
      }
    }
    curl_multi_remove_handle(multi, easy);
  }
};

void RunLibcurl(const std::string& endpoint, const std::string& bucket, int pages,
                bool socket_action) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* easy = curl_easy_init();
  SocketActionLoop loop;
  std::string answer;
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer);
  const auto perform = [&](const std::string& key) {
    answer.clear();
    curl_easy_setopt(easy, CURLOPT_URL, fmt::format("{}/{}/{}", endpoint, bucket, key).c_str());
    if (socket_action) {
      loop.Perform(easy);
    } else if (CURLcode done = curl_easy_perform(easy); done != CURLE_OK) {
      Die(curl_easy_strerror(done));
    }
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) Die(fmt::format("status {} for {}", status, key));
  };
  CopyPages(
      pages,
      [&](int page) {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        perform(SourceKey(page));
      },
      [&](int page) {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "PUT");
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, kBody.c_str());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(kBody.size()));
        perform(CopyKey(page));
      });
  curl_easy_cleanup(easy);
}

// --- aws --------------------------------------------------------------------

void RunAws(const std::string& bucket, int pages) {
  auto config = aws::LoadConfig("", "");
  if (!config) Die(config.error().message());
  auto s3 = aws::S3Service::New(*config);
  if (!s3) Die(s3.error().message());
  const std::vector<aws::Header> headers = {{"content-type", "text/html"}};
  std::string body;
  CopyPages(
      pages,
      [&](int page) {
        auto got = (*s3)->GetObject(bucket, SourceKey(page));
        if (!got) Die(got.error().message());
        body = std::move(got->body);
      },
      [&](int page) {
        if (auto put = (*s3)->PutObject(bucket, CopyKey(page), body, headers); !put) {
          Die(put.error().message());
        }
      });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr,
                 "usage: %s aws|libcurl|libcurl-socket-action|socket ENDPOINT BUCKET PAGES "
                 "PAUSE_MS\n",
                 argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const std::string endpoint = argv[2];
  const std::string bucket = argv[3];
  const int pages = std::atoi(argv[4]);
  page_pause = std::chrono::milliseconds(std::atoi(argv[5]));

  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  if (mode == "aws") {
    RunAws(bucket, pages);
  } else if (mode == "libcurl" || mode == "libcurl-socket-action") {
    RunLibcurl(endpoint, bucket, pages, mode == "libcurl-socket-action");
  } else if (mode == "socket") {
    const size_t colon = endpoint.rfind(':');
    RunSocket(std::atoi(endpoint.c_str() + colon + 1), bucket, pages);
  } else {
    Die("unknown mode " + mode);
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  getrusage(RUSAGE_SELF, &after);

  const double user = CpuSeconds(after.ru_utime) - CpuSeconds(before.ru_utime);
  const double sys = CpuSeconds(after.ru_stime) - CpuSeconds(before.ru_stime);
  std::printf("%s\n", fmt::format("{{\"mode\": \"{}\", \"pages\": {}, \"wall_s\": {:.3f}, "
                                  "\"user_s\": {:.3f}, \"sys_s\": {:.3f}, "
                                  "\"cpu_ms_per_page\": {:.3f}}}",
                                  mode, pages, wall, user, sys, (user + sys) / pages * 1e3)
                          .c_str());
  return 0;
}
