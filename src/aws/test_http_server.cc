/*
 * Runs a loopback HTTP/1.1 server for tests that answers requests, over kept-alive connections,
 * with queued raw replies. The constructor binds an ephemeral port and starts an accept thread,
 * which spawns one Serve thread per connection. Each Serve thread parses requests from its socket,
 * records them and pops the next scripted reply under mu_. script_, received_, open_fds_ and
 * threads_ are shared between these threads and the test through mu_. The destructor stops
 * accepting, shuts down every connection, joins all threads and only then closes the sockets.
 */
#include "aws/test_http_server.h"

#include <cstdlib>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/ascii.h"

namespace aws {
namespace {

// Loops because send may write only part of the data. MSG_NOSIGNAL makes writing to a peer that
// has closed return an error instead of raising SIGPIPE in the test process. A zero or negative
// return counts as failure.
bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

// Linear scan where the first match wins. The comparison is exact, and Serve stores names
// lower-cased, so callers must pass a lower-case name.
std::string ReceivedRequest::Header(const std::string& name) const {
  for (const auto& [n, v] : headers) {
    if (n == name) return v;
  }
  return "";
}

// Port 0 lets the kernel choose a free port, which getsockname then reads back into port_. The
// accept thread starts last, once listen_fd_ and port_ are set.
TestHttpServer::TestHttpServer() {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 64) != 0) {
    std::abort();
  }
  socklen_t length = sizeof addr;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &length);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

// The acceptor is joined before threads_ is taken, so no new Serve thread can be added after the
// swap. Shutting down each connection makes a blocked recv return and its Serve thread exit. Joins
// happen outside mu_ because Serve takes mu_, and sockets are closed only after every thread has
// stopped using them.
TestHttpServer::~TestHttpServer() {
  stopping_ = true;
  shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  close(listen_fd_);
  std::vector<std::thread> threads;
  std::vector<int> fds;
  {
    base::MutexLock lock(&mu_);
    for (int fd : open_fds_) shutdown(fd, SHUT_RDWR);
    threads.swap(threads_);
    fds.swap(open_fds_);
  }
  for (auto& t : threads) t.join();
  for (int fd : fds) close(fd);
}

// Replies go to the back and Serve takes from the front, so the connections share one queue in the
// order their requests arrive.
void TestHttpServer::Script(Reply reply) {
  base::MutexLock lock(&mu_);
  script_.push_back(std::move(reply));
}

// The reason phrase is always "Status", and each extra header must end in CRLF. Response(200,
// "ok") gives "HTTP/1.1 200 Status\r\nContent-Length: 2\r\n\r\nok".
TestHttpServer::Reply TestHttpServer::Response(int status, std::string body,
                                               std::string extra_headers) {
  return {fmt::format("HTTP/1.1 {} Status\r\nContent-Length: {}\r\n{}\r\n{}", status, body.size(),
                      extra_headers, body)};
}

// Returns a copy taken under the lock, so the caller can read it while Serve threads keep
// appending.
std::vector<ReceivedRequest> TestHttpServer::requests() const {
  base::MutexLock lock(&mu_);
  return received_;
}

void TestHttpServer::AcceptLoop() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 100 ms timeout makes the loop recheck stopping_ regularly even if shutdown on the
    // listening socket does not wake poll.
    if (poll(&p, 1, 100) <= 0) continue;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    base::MutexLock lock(&mu_);
    open_fds_.push_back(fd);
    threads_.emplace_back([this, fd] { Serve(fd); });
  }
}

// buffer lives across loop iterations, so bytes of a pipelined next request that arrived with the
// current one are kept.
void TestHttpServer::Serve(int fd) {
  std::string buffer;
  for (;;) {
    // Read one request: head up to the blank line, then Content-Length bytes.
    size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      char chunk[8192];
      const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      buffer.append(chunk, static_cast<size_t>(n));
    }
    ReceivedRequest request;
    const std::string head = buffer.substr(0, head_end);
    size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    // The method is what comes before the first space and the target lies between the first and
    // last spaces, so the HTTP version is dropped.
    const size_t sp1 = request_line.find(' ');
    const size_t sp2 = request_line.rfind(' ');
    request.method = request_line.substr(0, sp1);
    request.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t content_length = 0;
    // Each header line starts two bytes after the previous CRLF. The last line has next == npos,
    // so substr runs to the end of head and the loop ends.
    while (line_end != std::string::npos && line_end < head.size()) {
      const size_t next = head.find("\r\n", line_end + 2);
      const std::string line = head.substr(line_end + 2, next - line_end - 2);
      const size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = base::AsciiLower(line.substr(0, colon));
        // Only leading spaces are stripped from the value. If Content-Length appears more than
        // once, the last one sets the body length.
        const size_t start = line.find_first_not_of(' ', colon + 1);
        std::string value = start == std::string::npos ? "" : line.substr(start);
        if (name == "content-length") content_length = std::stoul(value);
        request.headers.emplace_back(std::move(name), std::move(value));
      }
      line_end = next;
    }
    // The extra 4 removes the blank-line CRLFCRLF, which leaves buffer starting at the body.
    buffer.erase(0, head_end + 4);
    while (buffer.size() < content_length) {
      char chunk[8192];
      const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      buffer.append(chunk, static_cast<size_t>(n));
    }
    request.body = buffer.substr(0, content_length);
    buffer.erase(0, content_length);

    Reply reply;
    {
      base::MutexLock lock(&mu_);
      // The request is recorded before the reply is chosen, so an unscripted request still shows
      // up in requests().
      received_.push_back(std::move(request));
      if (script_.empty()) {
        reply = Response(500, "no reply scripted");
      } else {
        reply = std::move(script_.front());
        script_.pop_front();
      }
    }
    // After a failed send or a reply marked close, the socket is shut down but stays in open_fds_,
    // where the destructor closes it.
    if (!SendAll(fd, reply.raw) || reply.close) {
      shutdown(fd, SHUT_RDWR);
      return;
    }
  }
}

}  // namespace aws
