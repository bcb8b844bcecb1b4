// The controlling terminal (/dev/tty) set up for a terminal loop: raw input
// (no echo, no line editing, Ctrl+C as a key rather than a signal) with
// output post-processing kept, the cursor hidden, and key and draw
// operations. The previous modes and the cursor come back when the Terminal
// is destroyed, and also when SIGINT, SIGTERM or SIGHUP arrives meanwhile:
// the handler restores them and re-raises the signal under its previous
// disposition (signals the process ignores stay ignored). While it is open,
// SIGWINCH is caught so that a change of window size reaches the loop.
//
// At most one Terminal exists at a time (the signal handler restores that
// one). Not safe to share between threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <termios.h>

#include "base/error.h"
#include "tui/keys.h"
#include "tui/screen.h"

namespace tui {

// Whether a Terminal could be opened now: fails, as Open would, with "could
// not open a new TTY: ..." when the process has no usable terminal. Leaves
// the terminal's modes as they are.
base::Status CheckTerminal();

class Terminal {
 public:
  // Opens /dev/tty and puts it into raw mode. Output the process wrote to
  // standard output before is flushed first, so it stays above the drawing.
  // Fails with "could not open a new TTY: ..." without a usable terminal.
  static base::Result<std::unique_ptr<Terminal>> Open();

  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Blocks until at least one key press arrives or the window changes size,
  // and returns the keys read and, for a change of size, a WindowSizeMsg.
  base::Result<std::vector<Msg>> ReadMessages();

  // The window's size now; zeros when the terminal does not tell.
  Size WindowSize() const;

  // Draws `view` in place of the previously drawn one (see Screen).
  base::Status Draw(std::string_view view);

 private:
  Terminal(int fd, const termios& saved) : fd_(fd), saved_(saved) {}

  // What a wait for input saw; all false when a signal cut it short.
  struct Woken {
    bool input = false;      // the terminal has bytes to read
    bool resized = false;    // the window changed size
    bool timed_out = false;  // neither came within the time
  };
  // Waits until the terminal has input or the window changed size, at most
  // `timeout_ms` (-1: no limit).
  base::Result<Woken> Wait(int timeout_ms);

  int fd_;
  termios saved_;        // modes to restore
  std::string pending_;  // input read but not yet decoded (a cut-off sequence)
  Screen screen_;
};

}  // namespace tui
