"""A shell in a detached pane of a tmux server of its own, for tests that need
a real terminal: type into it, read the screen, wait for what should appear.
Standard library only; needs tmux."""

import os
import shutil
import signal
import subprocess
import time

TMUX = shutil.which("tmux")
WAIT_SECONDS = 30  # an upper bound for a frame or the end of a run to show up


class TmuxPane:
    """`command` is the shell the pane runs, given to tmux as one string. With
    `history`, screen() includes the scroll-back."""

    _serial = 0

    def __init__(self, workdir, command, width=100, history=True):
        TmuxPane._serial += 1
        self.socket = f"coursecarry-test-{os.getpid()}-{TmuxPane._serial}"
        self.history = history
        # An enclosing tmux session must not be taken for this one.
        self.env = {k: v for k, v in os.environ.items() if k not in ("TMUX", "TMUX_PANE")}
        self.tmux("new-session", "-d", "-s", "t", "-x", str(width), "-y", "30", "-c", workdir,
                  command)
        self.server_pid = int(self.tmux("display-message", "-p", "#{pid}").strip())
        self.socket_path = self.tmux("display-message", "-p", "#{socket_path}").strip()

    def tmux(self, *args):
        result = subprocess.run([TMUX, "-L", self.socket, "-f", "/dev/null", *args],
                                env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                                text=True, timeout=WAIT_SECONDS)
        if result.returncode != 0:
            raise RuntimeError(f"tmux {' '.join(args)}: {result.stderr}")
        return result.stdout

    def close(self):
        try:
            self.tmux("kill-server")
        except RuntimeError:
            pass  # already gone
        deadline = time.monotonic() + WAIT_SECONDS
        while _alive(self.server_pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        if _alive(self.server_pid):
            os.kill(self.server_pid, signal.SIGKILL)
        if self.socket_path.startswith("/") and os.path.exists(self.socket_path):
            os.remove(self.socket_path)  # the server leaves its socket behind

    def type_line(self, text):
        self.keys("-l", text)
        self.keys("Enter")

    def keys(self, *names):
        self.tmux("send-keys", "-t", "t", *names)

    def screen(self):
        """The pane (with its scroll-back if asked for), wrapped lines joined,
        trailing blanks dropped."""
        history = ["-S", "-"] if self.history else []
        text = self.tmux("capture-pane", "-p", "-J", *history, "-t", "t")
        return "\n".join(line.rstrip() for line in text.splitlines()).rstrip("\n")

    def wait_for(self, predicate, what):
        screen = self.screen()
        deadline = time.monotonic() + WAIT_SECONDS
        while not predicate(screen):
            if time.monotonic() > deadline:
                raise AssertionError(f"the pane never showed {what}; it shows:\n{screen}")
            time.sleep(0.05)
            screen = self.screen()
        return screen

    def cursor_visible(self):
        return self.tmux("display-message", "-p", "-t", "t", "#{cursor_flag}").strip() == "1"


def _alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False
