#include "tui/terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tui {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";
// How long the rest of a cut-off escape sequence may take to arrive before
// what came is taken as it is (a lone ESC then is the Esc key).
constexpr int kEscapeWaitMs = 50;

// What the signal handler restores; g_fd is -1 while no Terminal is open.
volatile sig_atomic_t g_fd = -1;
termios g_saved;
struct sigaction g_previous[std::size(kSignals)];
bool g_installed[std::size(kSignals)];

// Async-signal-safe: only tcsetattr, write, sigaction and raise.
void restoreAndReraise(int sig) {
  const int fd = g_fd;
  if (fd >= 0) {
    tcsetattr(fd, TCSANOW, &g_saved);
    if (write(fd, kShowCursor.data(), kShowCursor.size()) < 0) {
      // nothing more can be done from here
    }
  }
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    if (kSignals[i] == sig) sigaction(sig, &g_previous[i], nullptr);
  }
  raise(sig);  // delivered under the previous disposition once this returns
}

void installHandlers(int fd, const termios& saved) {
  g_saved = saved;
  g_fd = fd;
  struct sigaction action {};
  action.sa_handler = restoreAndReraise;
  sigemptyset(&action.sa_mask);
  for (int sig : kSignals) sigaddset(&action.sa_mask, sig);
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], nullptr, &g_previous[i]);
    g_installed[i] = g_previous[i].sa_handler != SIG_IGN;
    if (g_installed[i]) sigaction(kSignals[i], &action, nullptr);
  }
}

void removeHandlers() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    if (g_installed[i]) sigaction(kSignals[i], &g_previous[i], nullptr);
  }
  g_fd = -1;
}

base::Status writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(fmt::format("writing to the terminal: {}", std::strerror(errno)));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

base::Result<std::unique_ptr<Terminal>> Terminal::Open() {
  if (g_fd >= 0) return base::Fail("could not open a new TTY: a terminal loop is already running");
  std::cout.flush();
  std::fflush(stdout);

  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return base::Fail(
        fmt::format("could not open a new TTY: open /dev/tty: {}", std::strerror(errno)));
  }
  termios saved;
  if (tcgetattr(fd, &saved) != 0) {
    const int error = errno;
    close(fd);
    return base::Fail(
        fmt::format("could not open a new TTY: reading terminal modes: {}", std::strerror(error)));
  }
  // From here on the destructor puts the saved modes back.
  std::unique_ptr<Terminal> terminal(new Terminal(fd, saved));
  installHandlers(fd, saved);

  termios raw = saved;
  raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // c_oflag stays: with OPOST and ONLCR a view's "\n" starts a new line at column 0.
  if (tcsetattr(fd, TCSADRAIN, &raw) != 0) {
    return base::Fail(
        fmt::format("could not put the terminal into raw mode: {}", std::strerror(errno)));
  }
  if (base::Status hidden = writeAll(fd, kHideCursor); !hidden)
    return std::unexpected(hidden.error());
  return terminal;
}

Terminal::~Terminal() {
  (void)writeAll(fd_, kShowCursor);
  tcsetattr(fd_, TCSADRAIN, &saved_);
  removeHandlers();
  close(fd_);
}

base::Result<std::vector<KeyMsg>> Terminal::ReadKeys() {
  std::vector<KeyMsg> keys;
  while (keys.empty()) {
    bool final = false;
    if (!pending_.empty()) {
      pollfd input{fd_, POLLIN, 0};
      const int ready = poll(&input, 1, kEscapeWaitMs);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return base::Fail(fmt::format("reading from the terminal: {}", std::strerror(errno)));
      }
      final = ready == 0;
    }
    if (!final) {
      char buffer[256];
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        return base::Fail(fmt::format("reading from the terminal: {}", std::strerror(errno)));
      }
      if (n == 0) return base::Fail("reading from the terminal: end of input");
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
    DecodedKeys decoded = DecodeKeys(pending_, final);
    pending_.erase(0, decoded.consumed);
    keys = std::move(decoded.keys);
  }
  return keys;
}

base::Status Terminal::Draw(std::string_view view) {
  Size size;
  winsize window{};
  if (ioctl(fd_, TIOCGWINSZ, &window) == 0) size = Size{window.ws_col, window.ws_row};
  return writeAll(fd_, screen_.Draw(view, size));
}

}  // namespace tui
