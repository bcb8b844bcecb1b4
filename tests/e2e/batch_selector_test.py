"""End-to-end tests of `coursecarry batch` choosing its folders in the
interactive selector: the built binary runs in a pane of a private tmux
server against the local S3 server, keys go in with send-keys and the whole
pane, scroll-back included, comes back with capture-pane.
"""

import glob
import json
import os
import shlex
import unittest

from support import ACL_PLAN, E2ETestCase
from tmux_pane import TMUX, TmuxPane


NAMES = ["25A_01", "25A_02", "25A_03"]
FILES = ["index.html", "logo.png"]
DRY_RUN = "DRY RUN (use --execute to make changes)"


def before_list(bucket, mode):
    """What the run prints above the selector."""
    return ("\n=== COURSECARRY - BATCH MODE ===\n"
            f"Mode:     {mode}\n"
            f"Bucket:   {bucket}\n"
            "Prefix:   25A\n"
            "ID Map:   ids.csv (1 mappings)\n"
            "Workers:  1\n"
            "\n"
            "--- Searching for folders ---\n"
            '  Listing folders matching "25A"...\n'
            "  Found 4 folder(s)\n"
            "\n"
            "  Skipped 1 non-matching folder(s)\n"
            "\n")


def selector(ticked, cursor, names=NAMES):
    """The drawn list of `names`: `ticked` holds the ticked row numbers."""
    rows = "".join(f"{'>' if i == cursor else ' '} [{'x' if i in ticked else ' '}] "
                   f"{name} -> 26{name[2:]}\n" for i, name in enumerate(names))
    return ("Select folders to process (space=toggle, a=all, enter=confirm, q=quit):\n\n"
            f"{rows}\nrows 1-{len(names)} of {len(names)}, {len(ticked)} selected\n"
            "pgup/pgdn=page, home/end or g/G=first/last, /=filter")


def plan(names):
    return ("\n--- Batch Plan ---\n" +
            "".join(f"  {name}/ -> 26{name[2:]}/\n" for name in names) + "\n" +
            "--- Bucket Access ---\n"
            f"  Object ACLs: {ACL_PLAN}\n\n")


@unittest.skipUnless(TMUX, "tmux is not installed")
class BatchSelectorTest(E2ETestCase):

    def setUp(self):
        super().setUp()
        for name in NAMES:
            self.put(f"{name}/index.html", "<p>lesson</p>", "text/html")
            self.put(f"{name}/logo.png", "png", "image/png")
        self.put("25A-old/readme.txt", "not a course folder", "text/plain")
        self.write_id_map([("123", "456")])

    def start(self, *args, rows=len(NAMES)):
        """Runs the binary through run.sh in a new pane; the script keeps the
        terminal modes from before and after the run and prints its exit
        status. Returns once the list of `rows` rows is drawn."""
        self.pane = TmuxPane(self.workdir, "env PS1='$ ' sh")
        self.addCleanup(self.pane.close)
        env = {k: v for k, v in self.server.env(self.home).items()
               if k not in ("TERM", "COLUMNS", "LINES")}
        command = " ".join(shlex.quote(part) for part in [
            self.binary, "batch", "25A", "--id-map", "ids.csv", "--bucket", self.bucket, *args])
        with open(os.path.join(self.workdir, "run.sh"), "w") as f:
            f.write("stty -g > modes.before\n"
                    'env -i TERM="$TERM" ' +
                    " ".join(shlex.quote(f"{k}={v}") for k, v in sorted(env.items())) +
                    f" {command} 2> stderr.txt\n"
                    'echo "exit=$?"\n'
                    "stty -g > modes.after\n")
        # Typed before the prompt, the command would be echoed above it.
        self.pane.wait_for(lambda s: s == "$", "the prompt")
        self.pane.type_line("sh run.sh")
        self.pane.wait_for(lambda s: f"of {rows}, {rows} selected" in s, "the selector")

    def expect_pane(self, want):
        """Waits until the pane holds exactly `want` and no more."""
        try:
            self.pane.wait_for(lambda s: s == want, repr(want))
        except AssertionError:
            self.assertEqual(self.pane.screen(), want, self.stderr())

    def stderr(self):
        path = os.path.join(self.workdir, "stderr.txt")
        if not os.path.exists(path):
            return ""
        with open(path) as f:
            return "stderr:\n" + f.read()

    def expect_terminal_restored(self):
        with open(os.path.join(self.workdir, "modes.before")) as f:
            before = f.read()
        with open(os.path.join(self.workdir, "modes.after")) as f:
            after = f.read()
        self.assertTrue(before.strip())
        self.assertEqual(after, before)
        self.assertTrue(self.pane.cursor_visible())

    def test_dry_run_plans_the_ticked_folders(self):
        self.start()
        above = "$ sh run.sh\n" + before_list(self.bucket, DRY_RUN)
        self.expect_pane(above + selector({0, 1, 2}, 0))
        self.pane.keys("Down", "Space")
        self.expect_pane(above + selector({0, 2}, 1))
        self.pane.keys("Enter")
        # The list is erased and the plan goes on where it began.
        self.expect_pane(above + plan(["25A_01", "25A_03"]) +
                         "--- DRY RUN ---\n"
                         "No changes were made. To execute, run again with --execute\n"
                         "exit=0\n$")
        self.expect_terminal_restored()
        self.assertEqual(self.keys("26"), [])
        self.assertEqual(glob.glob(os.path.join(self.workdir, "batch_progress_*")), [])

    def test_execute_copies_only_the_ticked_folders(self):
        self.start("--execute")
        above = "$ sh run.sh\n" + before_list(self.bucket, "LIVE")
        steps = [
            (["Down", "Space"], selector({0, 2}, 1)),
            (["a"], selector({0, 1, 2}, 1)),
            (["a"], selector(set(), 1)),
            (["Space", "j", "Space"], selector({1, 2}, 2)),
        ]
        for keys, drawn in steps:
            with self.subTest(keys=keys):
                self.pane.keys(*keys)
                # One frame below the output: every redraw replaced the last.
                self.expect_pane(above + drawn)
        self.pane.keys("Enter")
        screen = self.pane.wait_for(lambda s: s.endswith("\n$") and "exit=" in s, "the end of the run")
        names = glob.glob(os.path.join(self.workdir, "batch_progress_*.json"))
        self.assertEqual(len(names), 1, screen + self.stderr())
        progress_file = os.path.basename(names[0])
        self.assertEqual(screen,
                         above + plan(["25A_02", "25A_03"]) +
                         "--- Executing ---\n"
                         f"Progress file: {progress_file}\n"
                         "\n"
                         "[1/2] Processing 25A_02...\n"
                         "[1/2] Completed: 25A_02\n"
                         "[2/2] Processing 25A_03...\n"
                         "[2/2] Completed: 25A_03\n"
                         "\n"
                         "--- Batch Summary ---\n"
                         "  Total entries:  2\n"
                         "  Completed:      2\n"
                         "  Failed:         0\n"
                         f"  Progress file:  {progress_file}\n"
                         "\n"
                         "Done!\n"
                         "exit=0\n$", self.stderr())
        self.expect_terminal_restored()
        self.assertEqual(sorted(self.keys("26")),
                         [f"26{name[2:]}/{file}" for name in ("25A_02", "25A_03") for file in FILES])
        with open(names[0]) as f:
            self.assertEqual(json.load(f)["completed"], ["25A_02", "25A_03"])

    def test_quitting_or_confirming_nothing_selects_nothing(self):
        above = "$ sh run.sh\n" + before_list(self.bucket, "LIVE")
        # Quitting ends the run whatever was ticked; "a" on a fully ticked
        # list unticks every row.
        for keys in (["Down", "Space", "q"], ["C-c"], ["a", "Enter"]):
            with self.subTest(keys=keys):
                self.start("--execute")
                self.pane.keys(*keys)
                self.expect_pane(above + "No folders selected. Exiting.\nexit=0\n$")
                self.expect_terminal_restored()
                self.assertEqual(self.keys("26"), [])
                self.assertEqual(glob.glob(os.path.join(self.workdir, "batch_progress_*")), [])


    def test_existing_destination_is_offered_only_with_force(self):
        self.put("26A_02/index.html", "<p>this year's live page</p>", "text/html")
        above = "$ sh run.sh\n" + before_list(self.bucket, "LIVE")
        offered = ["25A_01", "25A_03"]
        self.start("--execute", rows=2)
        self.expect_pane(above +
                         "--- Destination exists (use --force to overwrite) ---\n"
                         "  25A_02/ -> 26A_02/\n"
                         "\n" + selector({0, 1}, 0, offered))
        self.pane.keys("Enter")
        screen = self.pane.wait_for(lambda s: s.endswith("exit=0\n$"), "the end of the run")
        self.assertIn(plan(offered), screen)
        self.expect_terminal_restored()
        self.assertEqual(sorted(self.keys("26")),
                         ["26A_01/index.html", "26A_01/logo.png", "26A_02/index.html",
                          "26A_03/index.html", "26A_03/logo.png"])
        self.assertEqual(self.get("26A_02/index.html")[0], b"<p>this year's live page</p>")

        # With --force every folder is offered again.
        self.pane.close()
        self.start("--force")
        self.expect_pane("$ sh run.sh\n" + before_list(self.bucket, DRY_RUN) +
                         selector({0, 1, 2}, 0))
        self.pane.keys("q")
        self.expect_pane("$ sh run.sh\n" + before_list(self.bucket, DRY_RUN) +
                         "No folders selected. Exiting.\nexit=0\n$")


if __name__ == "__main__":
    unittest.main()
