"""End-to-end test of `coursecarry batch` when a listed source folder is
removed from the bucket while the run works on an earlier folder."""

import glob
import json
import os
import signal
import subprocess
import unittest

from support import RUN_TIMEOUT_SECONDS, E2ETestCase, log_messages

FIRST, SECOND, GONE = "25C_01", "25C_02", "25C_03"
# The first folder is long enough to work on (every write is followed by a
# 20 ms pause) that the third is surely gone before its turn.
FIRST_FILES = [f"f{i:02d}.png" for i in range(40)]
OTHER_FILES = ["index.html", "logo.png"]
GONE_ERROR = f'source folder "{GONE}/" does not exist'


class RemovedSourceFolderTest(E2ETestCase):

    def setUp(self):
        super().setUp()
        for file in FIRST_FILES:
            self.put(f"{FIRST}/{file}", "png", "image/png")
        for file in OTHER_FILES:
            self.put(f"{SECOND}/{file}", "<p>x</p>", "text/html")
        self.write_id_map([("123", "456")])

    def run_removing_third_folder(self, *extra):
        """Runs the batch one folder at a time and, once the first folder's
        turn has come, deletes every object of the third. Returns (exit
        status, standard output, standard error)."""
        for file in OTHER_FILES:
            self.put(f"{GONE}/{file}", "<p>x</p>", "text/html")
        argv = [self.binary, "batch", "25C", "--id-map", "ids.csv", "--all", "--execute",
                "--bucket", self.bucket, *extra]
        stderr_path = os.path.join(self.workdir, "stderr.txt")
        with open(stderr_path, "w+") as stderr:
            process = subprocess.Popen(argv, cwd=self.workdir, env=self.server.env(self.home),
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=stderr, text=True)
            try:
                lines = []
                for line in process.stdout:
                    lines.append(line)
                    if line == f"[1/3] Processing {FIRST}...\n":
                        # Held still while the folder goes, so that how fast
                        # this process gets to the deletion does not matter.
                        os.kill(process.pid, signal.SIGSTOP)
                        try:
                            self.delete_folder(GONE)
                        finally:
                            os.kill(process.pid, signal.SIGCONT)
                        break
                lines.append(process.stdout.read())
                status = process.wait(RUN_TIMEOUT_SECONDS)
            finally:
                if process.poll() is None:
                    os.kill(process.pid, signal.SIGCONT)
                    os.kill(process.pid, signal.SIGKILL)
                    process.wait()
                process.stdout.close()
            stderr.seek(0)
            return status, "".join(lines), stderr.read()

    def delete_folder(self, folder):
        keys = self.keys(folder + "/")
        self.assertEqual(len(keys), len(OTHER_FILES))
        self.s3.delete_objects(Bucket=self.bucket,
                               Delete={"Objects": [{"Key": key} for key in keys]})

    def test_removed_folder_fails_and_the_others_are_copied(self):
        cases = [
            # (extra arguments, exit status, how standard output ends)
            (["--continue-on-error"], 1,
             "[3/3] Processing 25C_03...\n"
             "\n"
             "--- Batch Summary ---\n"
             "  Total entries:  3\n"
             "  Completed:      2\n"
             "  Failed:         1\n"
             "  Progress file:  {name}\n"
             "\n"
             "  Failed folders:\n"
             f"    {GONE}: {GONE_ERROR}\n"
             "\n"
             "Done!\n"),
            ([], 1, "[3/3] Processing 25C_03...\n"),
        ]
        for extra, want_status, stdout_end in cases:
            with self.subTest(extra=extra):
                self.delete_under("26")
                for old in glob.glob(os.path.join(self.workdir, "batch_progress_*.json")):
                    os.remove(old)
                status, stdout, stderr = self.run_removing_third_folder(*extra)
                self.assertEqual(status, want_status, f"stdout:\n{stdout}\nstderr:\n{stderr}")
                names = glob.glob(os.path.join(self.workdir, "batch_progress_*.json"))
                self.assertEqual(len(names), 1, names)
                self.assertTrue(stdout.endswith(
                    f"[1/3] Completed: {FIRST}\n"
                    f"[2/3] Processing {SECOND}...\n"
                    f"[2/3] Completed: {SECOND}\n" +
                    stdout_end.format(name=os.path.basename(names[0]))), stdout)
                self.assertIn(("error", f"[3/3] Failed: {GONE}: {GONE_ERROR}"),
                              log_messages(stderr))
                # Only a stop at the failed folder is an error; the other run
                # reports the failure in its summary and exits 1 all the same.
                if extra:
                    self.assertNotRegex(stderr, r"(?m)^Error:")
                else:
                    self.assertIn(f"Error: stopping at folder {GONE}: {GONE_ERROR}\n", stderr)
                with open(names[0]) as f:
                    progress = json.load(f)
                progress.pop("started_at")
                for key in ("bucket", "endpoint", "prefix", "id_map_sha256", "rewrite_also",
                            "force", "rewrite_folder_links", "journal"):
                    progress.pop(key)  # the run it names and its journal (batch_resume_test)
                self.assertEqual(progress, {
                    "total": 3, "completed": [FIRST, SECOND], "failed": {GONE: GONE_ERROR},
                    "stats": {"files_copied": len(FIRST_FILES) + len(OTHER_FILES),
                              "replacements": 0, "errors": 1}})
                self.assertEqual(len(self.keys("26C_01/")), len(FIRST_FILES))
                self.assertEqual(self.keys("26C_02/"), [f"26C_02/{f}" for f in OTHER_FILES])
                self.assertEqual(self.keys("26C_03/"), [])


if __name__ == "__main__":
    unittest.main()
