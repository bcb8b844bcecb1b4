/*
 * Runs an external command through /bin/sh -c with the tool's environment, captures its standard
 * output through a pipe under a time limit, and decodes the JSON it prints into Credentials.
 * RunCredentialProcess reads until end of output, the deadline, or more than kMaxOutput bytes. It
 * then hands the child to Reap, which waits for it or kills it at the deadline. Only after the
 * child is reaped are its end and then its output judged, so output from a command that failed is
 * never decoded.
 */
#include "aws/credential_process.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "aws/timestamp.h"

// posix_spawn takes the environment block explicitly, and the tool's own is passed.
extern char** environ;

namespace aws {
namespace {

// Reading stops as soon as the output grows past this many bytes.
constexpr size_t kMaxOutput = 1 << 20;

using Clock = std::chrono::steady_clock;

// Waits for `pid` until `deadline`; kills it when the deadline passes.
// Returns the wait status, or nullopt after a kill.
std::optional<int> Reap(pid_t pid, Clock::time_point deadline) {
  // Polls with WNOHANG every 5 ms instead of blocking, so the deadline can be enforced.
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return status;
    if (Clock::now() >= deadline) {
      // After SIGKILL the blocking wait reaps the child, so no zombie is left.
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

base::Result<Credentials> RunCredentialProcess(const std::string& command,
                                               std::chrono::milliseconds timeout) {
  int fds[2];
  // Close-on-exec keeps both ends out of other spawned processes; dup2 gives the child's standard
  // output a copy without the flag.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    return base::Fail(fmt::format("creating a pipe: {}", std::strerror(errno)));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  char sh[] = "/bin/sh";
  char dash_c[] = "-c";
  // argv needs non-const char*, so the command is copied into a mutable string.
  std::string command_copy = command;
  char* argv[] = {sh, dash_c, command_copy.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, sh, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end so that read sees end of file once the child closes its
  // standard output.
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return base::Fail(fmt::format("starting /bin/sh: {}", std::strerror(spawned)));
  }

  const auto deadline = Clock::now() + timeout;
  std::string output;
  bool too_long = false;
  for (;;) {
    // Time left is recomputed each round so that poll never waits past the deadline.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[4096];
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buffer, static_cast<size_t>(n));
    if (output.size() > kMaxOutput) {
      too_long = true;
      break;
    }
  }
  close(fds[0]);
  // After too much output the deadline is now, so a child still running is killed at once;
  // otherwise Reap may wait until the original deadline.
  const auto status = Reap(pid, too_long ? Clock::now() : deadline);

  // Checked first, so oversized output is reported even if the child also failed.
  if (too_long) return base::Fail("its output is larger than 1 MiB");
  if (!status) {
    return base::Fail(fmt::format("it did not finish within {:g} s; killed it",
                                  std::chrono::duration<double>(timeout).count()));
  }
  if (WIFSIGNALED(*status)) {
    return base::Fail(fmt::format("it was ended by signal {}", WTERMSIG(*status)));
  }
  if (WIFEXITED(*status) && WEXITSTATUS(*status) != 0) {
    return base::Fail(fmt::format("it exited with status {}", WEXITSTATUS(*status)));
  }
  return DecodeCredentialProcessOutput(output);
}

base::Result<Credentials> DecodeCredentialProcessOutput(std::string_view output) {
  const auto json = nlohmann::json::parse(output, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded() || !json.is_object()) {
    return base::Fail("its output is not a JSON object");
  }
  const auto version = json.find("Version");
  // Version must be the JSON integer 1; 1.0 or "1" are refused.
  if (version == json.end() || !version->is_number_integer() || version->get<int64_t>() != 1) {
    return base::Fail("its output does not have \"Version\": 1");
  }
  const auto text = [&](const char* name) -> std::optional<std::string> {
    const auto it = json.find(name);
    if (it == json.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  Credentials credentials;
  auto access_key_id = text("AccessKeyId");
  auto secret = text("SecretAccessKey");
  if (!access_key_id || access_key_id->empty()) return base::Fail("its output has no AccessKeyId");
  if (!secret || secret->empty()) return base::Fail("its output has no SecretAccessKey");
  credentials.access_key_id = std::move(*access_key_id);
  credentials.secret_access_key = std::move(*secret);
  credentials.session_token = text("SessionToken").value_or("");
  // A null Expiration counts as absent; any other value must be a string that parses as a time.
  if (json.contains("Expiration") && !json["Expiration"].is_null()) {
    const auto expiration = text("Expiration");
    const auto time = expiration ? ParseIso8601(*expiration) : std::nullopt;
    if (!time) return base::Fail("its output has an Expiration that is not an RFC 3339 time");
    credentials.expiration = *time;
  }
  return credentials;
}

}  // namespace aws
