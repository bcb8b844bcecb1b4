// A scripted HTTP/1.1 server on a loopback port for transport and S3 tests:
// it answers each request with the next reply from its script (raw bytes, so
// tests can send broken answers) and records what it received. Connections
// are kept alive unless a reply says otherwise, and are counted.
//
// Thread-safe: the server runs one thread per connection; the accessors lock.
// The destructor closes every socket and joins the threads.
#pragma once

#include <atomic>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"

namespace aws {

struct ReceivedRequest {
  std::string method;
  std::string target;                                        // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  std::string Header(const std::string& name) const;  // "" when absent
};

class TestHttpServer {
 public:
  struct Reply {
    std::string raw;     // the whole answer, status line to body
    bool close = false;  // close the connection after sending it
  };

  TestHttpServer();
  ~TestHttpServer();

  // "http://127.0.0.1:PORT"
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Queues a reply; requests beyond the script get "500 no reply scripted".
  void Script(Reply reply);
  // A well-formed reply with Content-Length and optional extra header lines
  // ("Name: value\r\n" each).
  static Reply Response(int status, std::string body, std::string extra_headers = "");

  std::vector<ReceivedRequest> requests() const;
  int connections() const { return connections_.load(); }

 private:
  void AcceptLoop();
  void Serve(int fd);

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable base::Mutex mu_;
  std::deque<Reply> script_ GUARDED_BY(mu_);
  std::vector<ReceivedRequest> received_ GUARDED_BY(mu_);
  std::vector<int> open_fds_ GUARDED_BY(mu_);
  std::vector<std::thread> threads_ GUARDED_BY(mu_);
  std::thread acceptor_;
};

}  // namespace aws
