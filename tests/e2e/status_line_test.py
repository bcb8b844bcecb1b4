"""End-to-end tests of the status line that an executed `copy` or `batch`
keeps at the bottom of a terminal: the built binary runs in a pane of a
private tmux server against the local S3 server, the pane is read while the
run goes on and once it has ended. Standard output and standard error both
go to the pane unless a test sends standard error to a file.
"""

import os
import re
import shlex
import signal
import time
import unittest

from support import E2ETestCase
from fault_proxy import FaultProxy, RequestHold  # found through the path support sets up
from tmux_pane import TMUX, WAIT_SECONDS, TmuxPane

OBJECTS = 24  # per folder: enough to see the line move
# The whole status line, and its start, which is all a narrow pane shows.
STATUS = re.compile(r"^\[\d+/\d+ folders?(?:, \d+ failed)?\] \d+ objects? copied, "
                    r"\d+ failed, \d+:\d\d elapsed, (?:--:--|\d+:\d\d) left$")
COUNTS = re.compile(r"^\[(\d+)/(\d+) folders?(?:, \d+ failed)?\] (\d+) objects? copied, "
                    r"(\d+) failed")
TIME = re.compile(r'^time="[^"]+" ')
LOG_LINE = re.compile(r'^time="\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:Z|[+-]\d\d:\d\d)" '
                      r'level=(?:error|warning|info|debug) (?:folder=\S+ )?msg=\S.*$')


def files():
    return ["index.html"] + [f"img{i:02d}.png" for i in range(1, OBJECTS)]


def object_lines(n=OBJECTS):
    """The log messages of one folder's objects, in listing order."""
    return [f'"[{i}/{n}] Copied (binary): {name}"' if name.endswith(".png") else
            f'"[{i}/{n}] Copied (no URLs to replace): {name}"'
            for i, name in enumerate(sorted(files()), 1)]


def without_time(line):
    return TIME.sub('time=T ', line)


@unittest.skipUnless(TMUX, "tmux is not installed")
class StatusLineTest(E2ETestCase):

    def setUp(self):
        super().setUp()
        for folder in ("25A_01", "25A_02", "25A_03"):
            for name in files():
                body, kind = ("<p>lesson</p>", "text/html") if name.endswith(".html") \
                    else ("png", "image/png")
                self.put(f"{folder}/{name}", body, kind)
        self.write_id_map([("123", "456")])

    def run_in_pane(self, args, width=100, stderr_to=None, signal_once_copying=None,
                    endpoint=None, before_signal=None):
        """Runs the binary in a new pane through run.sh, which prints its exit
        status, optionally sending it a signal (or each of a tuple of
        signals, a tenth of a second apart) once the line shows an object
        copied. Returns the status lines seen on the pane's last line while
        it ran, and the whole pane once it ended."""
        self.pane = TmuxPane(self.workdir, "env PS1='$ ' sh")
        self.addCleanup(self.pane.close)
        self.pane.tmux("resize-window", "-t", "t", "-x", str(width), "-y", "30")
        env = {k: v for k, v in self.server.env(self.home).items()
               if k not in ("TERM", "COLUMNS", "LINES")}
        if endpoint:
            env["AWS_ENDPOINT_URL_S3"] = endpoint
        command = " ".join(shlex.quote(part) for part in [
            self.binary, *args, "--id-map", "ids.csv", "--bucket", self.bucket, "--execute"])
        redirect = f" 2> {stderr_to}" if stderr_to else ""
        with open(os.path.join(self.workdir, "run.sh"), "w") as f:
            # The binary's pid goes to a file, for the signal.
            f.write("exec_with_pid() { sh -c 'echo $$ > pid; exec \"$0\" \"$@\"' \"$@\"; }\n"
                    'exec_with_pid env -i TERM="$TERM" ' +
                    " ".join(shlex.quote(f"{k}={v}") for k, v in sorted(env.items())) +
                    f" {command}{redirect}\n"
                    'echo "exit=$?"\n')
        self.pane.wait_for(lambda s: s == "$", "the prompt")
        self.pane.type_line("sh run.sh")
        seen = []
        deadline = time.monotonic() + WAIT_SECONDS * 4
        while True:
            screen = self.pane.screen()
            if screen.endswith("\nexit=0\n$") or "\nexit=" in screen:
                break
            last = screen.rsplit("\n", 1)[-1]
            if COUNTS.match(last) and (not seen or seen[-1] != last):
                seen.append(last)
                if signal_once_copying and int(COUNTS.match(last).group(3)) > 0:
                    if before_signal:
                        before_signal()
                    with open(os.path.join(self.workdir, "pid")) as f:
                        pid = int(f.read())
                    signals = signal_once_copying
                    for n, signum in enumerate(signals if isinstance(signals, tuple)
                                               else (signals,)):
                        if n:
                            time.sleep(0.1)
                        os.kill(pid, signum)
                    signal_once_copying = None
            self.assertLess(time.monotonic(), deadline, f"the run never ended:\n{screen}")
            time.sleep(0.02)
        self.pane.wait_for(lambda s: s.endswith("\n$"), "the prompt after the run")
        return seen, self.pane.screen()

    def assert_line_moved(self, seen, width, folders):
        """The line was drawn, fit the pane (whole where it is wide enough)
        and was redrawn with counts that only grow."""
        self.assertGreaterEqual(len(seen), 2, seen)
        for line in seen:
            self.assertLess(len(line), width, line)
            if width >= 80:
                self.assertRegex(line, STATUS)
        counts = [[int(g) for g in COUNTS.match(line).groups()] for line in seen]
        for before, after in zip(counts, counts[1:]):
            self.assertTrue(all(a >= b for a, b in zip(after, before)), seen)
        for done, total, copied, failed in counts:
            self.assertEqual(total, folders)
            self.assertEqual(failed, 0)
        return counts

    def test_copy_draws_the_line_below_its_log_and_erases_it(self):
        seen, screen = self.run_in_pane(["copy", "25A_01"])
        counts = self.assert_line_moved(seen, 100, 1)
        self.assertTrue(any(0 < copied < OBJECTS for _, _, copied, _ in counts), seen)
        lines = screen.splitlines()
        executing = lines.index("--- Executing ---")
        logged = lines[executing + 1:executing + 1 + OBJECTS]
        for line in logged:
            self.assertRegex(line, LOG_LINE)
        self.assertEqual([without_time(line) for line in logged],
                         [f"time=T level=info folder=25A_01 msg={m}" for m in object_lines()])
        self.assertEqual(lines[executing + 1 + OBJECTS:],
                         ["", "--- Summary ---",
                          f"  Files copied:           {OBJECTS}",
                          "  Files with URL updates: 0",
                          "  Errors:                 0",
                          "  Source:  25A_01/",
                          "  Target:  26A_01/",
                          "", "Done!", "exit=0", "$"])

    def test_copy_ended_by_a_signal_erases_the_line(self):
        seen, screen = self.run_in_pane(["copy", "25A_01"], signal_once_copying=signal.SIGTERM)
        self.assertTrue(seen)
        lines = screen.splitlines()
        # The copy stops between objects, says so and exits 128 + SIGTERM;
        # the status line is gone before that warning.
        self.assertEqual([without_time(line) for line in lines[-3:]],
                         ['time=T level=warning msg="Stopped by SIGTERM before every object was '
                          'copied; to finish, run again with --force"', "exit=143", "$"])
        executing = lines.index("--- Executing ---")
        logged = lines[executing + 1:-3]
        self.assertTrue(logged)
        self.assertEqual([without_time(line) for line in logged],
                         [f"time=T level=info folder=25A_01 msg={m}" for m in object_lines()[:len(logged)]])

    def test_batch_ended_at_once_by_a_second_signal_erases_the_line(self):
        # Once copying is under way the proxy holds the next request until
        # the run has ended, and both Ctrl-Cs come while it is held: the
        # first has a request in flight to wait for, whenever it comes.
        hold = RequestHold(WAIT_SECONDS)
        with FaultProxy(self.server.endpoint, rate=1.0, kinds=("delay",),
                        delay_range=(0.1, 0.2), screen=hold) as proxy:
            try:
                seen, screen = self.run_in_pane(
                    ["batch", "25A", "--all", "--workers", "2"],
                    signal_once_copying=(signal.SIGINT, signal.SIGINT), endpoint=proxy.endpoint,
                    before_signal=lambda: self.assertTrue(hold.hold_next(), "nothing was held"))
            finally:
                hold.release()
        self.assertTrue(seen)
        lines = screen.splitlines()
        self.assertNotIn("--- Batch Summary ---", lines)
        # The shell's line lands where the status line was, on a clean line.
        self.assertEqual(lines[-2:], ["exit=130", "$"])
        self.assertEqual([line for line in lines if COUNTS.search(line)], [], screen)

    def test_copy_with_standard_error_in_a_file_logs_plain_lines(self):
        seen, screen = self.run_in_pane(["copy", "25A_01"], stderr_to="stderr.txt")
        self.assertEqual(seen, [])
        self.assertTrue(screen.endswith("--- Executing ---\n\n--- Summary ---\n"
                                        f"  Files copied:           {OBJECTS}\n"
                                        "  Files with URL updates: 0\n"
                                        "  Errors:                 0\n"
                                        "  Source:  25A_01/\n"
                                        "  Target:  26A_01/\n"
                                        "\nDone!\nexit=0\n$"), screen)
        with open(os.path.join(self.workdir, "stderr.txt"), "rb") as f:
            stderr = f.read().decode()
        self.assertNotIn("\x1b", stderr)
        self.assertNotIn("\r", stderr)
        self.assertTrue(stderr.endswith("\n"))
        self.assertEqual([without_time(line) for line in stderr.splitlines()],
                         [f"time=T level=info folder=25A_01 msg={m}" for m in object_lines()])

    def test_batch_with_one_worker_keeps_report_and_log_in_order(self):
        seen, screen = self.run_in_pane(["batch", "25A", "--all"])
        self.assert_line_moved(seen, 100, 3)
        lines = screen.splitlines()
        executing = lines.index("--- Executing ---")
        want = []
        for n, folder in enumerate(("25A_01", "25A_02", "25A_03"), 1):
            want += [f"[{n}/3] Processing {folder}...",
                     f'time=T level=info msg="  {folder}: copying with 1 ID mappings"']
            want += [f"time=T level=info folder={folder} msg={m}" for m in object_lines()]
            want += [f'time=T level=info msg="  {folder}: copied={OBJECTS}, replaced=0, errors=0"',
                     f"[{n}/3] Completed: {folder}"]
        got = lines[executing + 3:executing + 3 + len(want)]
        for line in got:
            if line.startswith("time="):
                self.assertRegex(line, LOG_LINE)
        self.assertEqual([without_time(line) for line in got], want)
        self.assertEqual(lines[executing + 3 + len(want):executing + 6 + len(want)],
                         ["", "--- Batch Summary ---", "  Total entries:  3"])
        self.assertEqual(lines[-3:], ["Done!", "exit=0", "$"])

    def test_batch_with_several_workers_keeps_every_line_whole(self):
        # A narrow pane: the status line is cut to fit, log lines wrap.
        seen, screen = self.run_in_pane(["batch", "25A", "--all", "--workers", "3"], width=50)
        self.assert_line_moved(seen, 50, 3)
        lines = screen.splitlines()
        executing = lines.index("--- Executing ---")
        summary = lines.index("--- Batch Summary ---")
        self.assertEqual(lines[summary - 1], "")
        logged = lines[executing + 3:summary - 1]
        for line in logged:
            self.assertRegex(line, LOG_LINE)
        messages = [line.split(" msg=", 1)[1] for line in logged]
        for n, folder in enumerate(("25A_01", "25A_02", "25A_03"), 1):
            mine = [m for m in messages if folder in m]
            self.assertEqual(mine, [f'"[{n}/3] Processing {folder}..."',
                                    f'"  {folder}: copying with 1 ID mappings"',
                                    f'"  {folder}: copied={OBJECTS}, replaced=0, errors=0"',
                                    f'"[{n}/3] Completed: {folder}"'])
        objects = [m for m in messages if "Copied" in m]
        self.assertEqual(sorted(objects), sorted(object_lines() * 3))
        self.assertEqual(len(messages), 3 * (OBJECTS + 4))
        self.assertEqual(lines[-3:], ["Done!", "exit=0", "$"])


if __name__ == "__main__":
    unittest.main()
