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
// A byte goes into the pipe at every SIGWINCH; the loop waits on its reading end.
int g_resize_pipe[2] = {-1, -1};
struct sigaction g_previous_winch;

// Async-signal-safe: only write.
void noteResize(int) {
  const int saved_errno = errno;
  if (write(g_resize_pipe[1], "w", 1) < 0) {
    // the pipe is full: a change is noted already
  }
  errno = saved_errno;
}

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

// Catches SIGWINCH into the resize pipe. Without a pipe, size changes are
// not reported (the drawing still fits the size read at each draw).
void installResizeHandler() {
  if (pipe2(g_resize_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    g_resize_pipe[0] = g_resize_pipe[1] = -1;
    return;
  }
  struct sigaction action {};
  action.sa_handler = noteResize;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &action, &g_previous_winch);
}

void removeResizeHandler() {
  if (g_resize_pipe[0] < 0) return;
  sigaction(SIGWINCH, &g_previous_winch, nullptr);
  close(g_resize_pipe[0]);
  close(g_resize_pipe[1]);
  g_resize_pipe[0] = g_resize_pipe[1] = -1;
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

base::Status CheckTerminal() {
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return base::Fail(
        fmt::format("could not open a new TTY: open /dev/tty: {}", std::strerror(errno)));
  }
  termios modes;
  const int read = tcgetattr(fd, &modes);
  const int error = errno;
  close(fd);
  if (read != 0) {
    return base::Fail(
        fmt::format("could not open a new TTY: reading terminal modes: {}", std::strerror(error)));
  }
  return {};
}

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
  installResizeHandler();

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
  removeResizeHandler();
  removeHandlers();
  close(fd_);
}

base::Result<Terminal::Woken> Terminal::Wait(int timeout_ms) {
  pollfd waits[2] = {{fd_, POLLIN, 0}, {g_resize_pipe[0], POLLIN, 0}};
  const nfds_t count = g_resize_pipe[0] >= 0 ? 2 : 1;
  const int ready = poll(waits, count, timeout_ms);
  Woken woken;
  if (ready < 0) {
    if (errno == EINTR) return woken;
    return base::Fail(fmt::format("reading from the terminal: {}", std::strerror(errno)));
  }
  woken.timed_out = ready == 0;
  woken.input = (waits[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  if (count == 2 && (waits[1].revents & POLLIN) != 0) {
    char drained[64];
    while (read(g_resize_pipe[0], drained, sizeof drained) > 0) {
    }
    woken.resized = true;
  }
  return woken;
}

base::Result<std::vector<Msg>> Terminal::ReadMessages() {
  std::vector<Msg> messages;
  while (messages.empty()) {
    // A cut-off escape sequence gets a moment to be completed.
    base::Result<Woken> woken = Wait(pending_.empty() ? -1 : kEscapeWaitMs);
    if (!woken) return std::unexpected(woken.error());
    if (woken->resized) messages.push_back(WindowSizeMsg{WindowSize()});
    bool final = false;
    if (woken->input) {
      char buffer[256];
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return base::Fail(fmt::format("reading from the terminal: {}", std::strerror(errno)));
      }
      if (n == 0) return base::Fail("reading from the terminal: end of input");
      pending_.append(buffer, static_cast<std::size_t>(n));
    } else if (woken->timed_out && !pending_.empty()) {
      final = true;  // what came is all there is: a lone ESC is the Esc key
    } else {
      continue;
    }
    DecodedKeys decoded = DecodeKeys(pending_, final);
    pending_.erase(0, decoded.consumed);
    for (KeyMsg& key : decoded.keys) messages.emplace_back(std::move(key));
  }
  return messages;
}

Size Terminal::WindowSize() const {
  winsize window{};
  if (ioctl(fd_, TIOCGWINSZ, &window) != 0) return Size{};
  return Size{window.ws_col, window.ws_row};
}

base::Status Terminal::Draw(std::string_view view) {
  return writeAll(fd_, screen_.Draw(view, WindowSize()));
}

}  // namespace tui
