/*
 * Runs the Python S3 harness as a child process and talks to it over two pipes, one JSON object
 * per line. Start spawns python3 with the pipes as its standard input and output, reads the first
 * line, and keeps the endpoint, keys and process ids it announces. Call writes one command line
 * and reads one reply line through ReadLine; bytes read past a newline wait in buffered_ for the
 * next read. The destructor stops the child in escalating steps. Every call shares buffered_ and
 * the pipes, so only one call may run at a time.
 */
#include "s3_test_server.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Needed both to pass the current environment to posix_spawnp and to scan it in SetEnvironment.
extern char** environ;

namespace harness {
namespace {

// Start and every Call each allow up to two minutes for the harness's line.
constexpr int kStartTimeoutMs = 120'000;
constexpr int kCallTimeoutMs = 120'000;

// Loops because write may accept only part of the data, and retries after EINTR; returns false on
// an error or a zero-byte write.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Waits up to `timeout` for `pid` to end; true when it has (and is reaped).
bool WaitFor(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    // ECHILD means there is no such child left to wait for, so it counts as ended.
    if (done == pid || (done < 0 && errno == ECHILD)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // WNOHANG never blocks, so the exit is polled every 20 ms until the deadline.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

base::Result<std::unique_ptr<TestS3Server>> TestS3Server::Start(const Options& options) {
  int in[2], out[2];
  // O_CLOEXEC keeps all four pipe ends out of python3. Only the dup2 copies on 0 and 1 survive
  // exec, because dup2 clears the flag. If the child also held in[1], closing to_child_ would
  // never give it end of input.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    return base::Fail(fmt::format("creating pipes: {}", std::strerror(errno)));
  }
  std::vector<std::string> args = {"python3", COURSECARRY_SOURCE_DIR "/tests/harness/s3server.py"};
  if (options.sts) args.push_back("--sts");
  for (const std::string& bucket : options.buckets) {
    args.push_back("--bucket");
    args.push_back(bucket);
  }
  std::vector<char*> argv;
  // argv points into the strings in args, so args must outlive posix_spawnp.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // Created before spawning so that the pid is written into it and its destructor cleans up on
  // every early return below.
  std::unique_ptr<TestS3Server> server(new TestS3Server);
  const int spawned =
      posix_spawnp(&server->child_pid_, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends, so the child is the only writer of out[1]; its exit then
  // shows up as a zero-byte read in ReadLine.
  close(in[0]);
  close(out[1]);
  server->to_child_ = in[1];
  server->from_child_ = out[0];
  if (spawned != 0) {
    // Nothing to wait for; the destructor still closes both pipes.
    server->child_pid_ = -1;
    return base::Fail(fmt::format("starting python3: {}", std::strerror(spawned)));
  }

  // The harness's first line is a JSON greeting carrying the endpoint, keys and pids read below.
  auto line = server->ReadLine(kStartTimeoutMs);
  if (!line) return base::FailWrap("starting the S3 test server", std::move(line.error()));
  const auto json = nlohmann::json::parse(*line, nullptr, false);
  if (json.is_discarded() || !json.contains("endpoint")) {
    return base::Fail("starting the S3 test server: unexpected first line " + *line);
  }
  server->kind_ = json["server"];
  server->endpoint_ = json["endpoint"];
  server->access_key_id_ = json["access_key_id"];
  server->secret_access_key_ = json["secret_access_key"];
  server->server_pid_ = json["pid"];
  server->harness_pid_ = json["harness_pid"];
  return server;
}

TestS3Server::~TestS3Server() {
  if (to_child_ >= 0) close(to_child_);  // end of input: the harness stops the server and exits
  // Waits 30 s for the harness to exit on its own, then sends SIGTERM to the pid it reported (a
  // wrapper may have exec'd, so it can differ from child_pid_), and after another 10 s kills the
  // spawned process.
  if (child_pid_ > 0 && !WaitFor(child_pid_, std::chrono::seconds(30))) {
    if (harness_pid_ > 0) kill(harness_pid_, SIGTERM);
    if (!WaitFor(child_pid_, std::chrono::seconds(10))) {
      kill(child_pid_, SIGKILL);
      WaitFor(child_pid_, std::chrono::seconds(10));
    }
  }
  if (from_child_ >= 0) close(from_child_);
}

base::Result<std::string> TestS3Server::ReadLine(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Example: with 1 MB buffered and no newline, the next 64 KB chunk is searched from offset 1 MB.
  size_t scanned = 0;  // answers may be megabytes long: look at each byte once
  for (;;) {
    if (const size_t end = buffered_.find('\n', scanned); end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      // Anything after the newline stays in buffered_ for the next ReadLine.
      buffered_.erase(0, end + 1);
      return line;
    }
    // Recomputed on each pass, so EINTR and partial chunks never push the wait past the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return base::Fail("no answer from the harness in time");
    pollfd p{from_child_, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char chunk[65536];
    const ssize_t n = read(from_child_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte read is end of file: the harness closed its standard output.
    if (n <= 0) return base::Fail("the harness exited (its error is on standard error)");
    // Set before appending, so the next search starts at the new bytes.
    scanned = buffered_.size();
    buffered_.append(chunk, static_cast<size_t>(n));
  }
}

base::Result<nlohmann::json> TestS3Server::Call(std::string_view op, const nlohmann::json& params) {
  const nlohmann::json command = {{"op", op}, {"params", params}};
  if (!WriteAll(to_child_, command.dump() + "\n")) return base::Fail("the harness is gone");
  auto line = ReadLine(kCallTimeoutMs);
  if (!line) return base::Fail(std::move(line.error()));
  const auto reply = nlohmann::json::parse(*line, nullptr, false);
  if (reply.is_discarded()) return base::Fail("unexpected answer from the harness: " + *line);
  // A reply without "ok", or with it false, is a failure, and its "error" text is used.
  if (!reply.value("ok", false))
    return base::Fail(reply.value("error", std::string("unknown error")));
  return reply["result"];
}

void TestS3Server::SetEnvironment(const std::string& home) const {
  // Names are collected first and removed afterwards because unsetenv changes environ while it is
  // being walked.
  std::vector<std::string> names;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    // The variable's name is everything before the first '='.
    if (entry.starts_with("AWS_")) names.emplace_back(entry.substr(0, entry.find('=')));
  }
  for (const std::string& name : names) unsetenv(name.c_str());
  setenv("HOME", home.c_str(), 1);
  setenv("AWS_ENDPOINT_URL_S3", endpoint_.c_str(), 1);
  setenv("AWS_ACCESS_KEY_ID", access_key_id_.c_str(), 1);
  setenv("AWS_SECRET_ACCESS_KEY", secret_access_key_.c_str(), 1);
  setenv("AWS_REGION", "us-east-1", 1);
  setenv("AWS_CONFIG_FILE", (home + "/.aws/config").c_str(), 1);
  setenv("AWS_SHARED_CREDENTIALS_FILE", (home + "/.aws/credentials").c_str(), 1);
  // Stops the SDK from looking for credentials in instance metadata.
  setenv("AWS_EC2_METADATA_DISABLED", "true", 1);
}

}  // namespace harness
