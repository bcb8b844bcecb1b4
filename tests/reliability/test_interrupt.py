"""SIGINT or SIGTERM in the middle of an executed batch: the run stops with
128 + the signal, the progress file on disk is whole JSON that tells the
truth, and no object is left half-written."""

import json
import os
import signal
import time
import unittest

from support import FaultProxy, ReliabilityCase, course_folder, report

FOLDERS = {f"25STOP{n}_01": course_folder(seed=300 + n, objects=12, big_html_kib=16) for n in range(6)}
FIRST_SAVE_TIMEOUT_SECONDS = 60
STOP_TIMEOUT_SECONDS = 30
CRASH_SIGNALS = (signal.SIGSEGV, signal.SIGABRT, signal.SIGBUS, signal.SIGILL, signal.SIGFPE)


class InterruptTest(ReliabilityCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        _, cls.reference = cls.reference_copy("stop-ref.example.com", "25STOP", FOLDERS)

    def test_signal_mid_batch_leaves_consistent_state(self):
        # (signal, workers, seconds after the first save): one at a time and
        # with a pool, a moment after a save and a while into the next folders.
        cases = [(signal.SIGINT, 1, 0.0), (signal.SIGTERM, 3, 0.7), (signal.SIGINT, 3, 0.2)]
        for n, (signum, workers, pause) in enumerate(cases):
            with self.subTest(signal=signum.name, workers=workers):
                for path in self.progress_files():
                    os.remove(path)
                self.check_interrupted_run(f"stop{n}.example.com", signum, workers, pause)

    def check_interrupted_run(self, bucket, signum, workers, pause):
        self.make_bucket(bucket, FOLDERS)
        sent = {}

        def interrupt(pid, finished):
            deadline = time.monotonic() + FIRST_SAVE_TIMEOUT_SECONDS
            while not self.progress_files() and time.monotonic() < deadline:
                if finished.wait(0.02):
                    return
            if finished.wait(pause):
                return
            sent["at"] = time.monotonic()
            os.kill(pid, signum)

        # Every request is slowed down, so that the run is still going when
        # the signal comes.
        with FaultProxy(self.server.endpoint, rate=1.0, kinds=("delay",), delay_range=(0.03, 0.1)) as proxy:
            run = self.run_tool("batch", "25STOP", "--all", "--execute", "--workers", str(workers),
                                bucket=bucket, endpoint=proxy.endpoint, while_running=interrupt,
                                timeout=FIRST_SAVE_TIMEOUT_SECONDS + STOP_TIMEOUT_SECONDS)
        self.assertIn("at", sent, f"the run ended before the signal\n{run.describe()}")
        self.assertLess(run.ended - sent["at"], STOP_TIMEOUT_SECONDS, "the tool did not stop")
        self.assertNotIn(-run.returncode, [int(s) for s in CRASH_SIGNALS], run.describe())
        self.assertNotIn("Sanitizer", run.stderr, run.describe())
        # It stopped on its own, after saving the record, with 128 + the signal.
        self.assertEqual(run.returncode, 128 + signum, run.describe())

        files = self.progress_files()
        self.assertEqual(len(files), 1, f"progress files: {files}\n{run.describe()}")
        with open(files[0], "rb") as f:
            text = f.read()
        try:
            progress = json.loads(text)
        except ValueError as err:
            self.fail(f"the progress file is not whole JSON ({err}):\n{text[-500:]!r}")
        self.assertEqual(list(progress), ["started_at", "total", "completed", "failed", "stats",
                                          "bucket", "endpoint", "prefix", "id_map_sha256",
                                          "rewrite_also", "force", "rewrite_folder_links",
                                          "journal"])
        self.assertEqual(progress["total"], len(FOLDERS))
        # Folders in flight are recorded as interrupted; the record is whole.
        self.assertEqual(set(progress["failed"].values()) - {"interrupted"}, set(), progress)
        self.assertEqual(progress["stats"]["errors"], len(progress["failed"]))
        # A kill between writing a save's temporary file and renaming it may
        # leave that file behind; it is reported, not failed.
        leftovers = sorted(set(os.listdir(self.workdir))
                           - {"ids.csv", os.path.basename(files[0]), progress["journal"]})

        # Every object is whole or absent; every folder the file calls
        # completed is complete, and its counts are those of those folders.
        written = self.snapshot(bucket, "26STOP")
        for key, (body, _) in written.items():
            self.assertIn(key, self.reference)
            self.assertTrue(body == self.reference[key][0], f"{key}: {len(body)} bytes, "
                            f"expected {len(self.reference[key][0])} bytes as the reference run wrote")
        for folder in progress["completed"]:
            dest = "26" + folder[2:] + "/"
            self.assertMatchesReference({k: v for k, v in written.items() if k.startswith(dest)},
                                        {k: v for k, v in self.reference.items() if k.startswith(dest)},
                                        f"completed folder {folder}")
        self.assertEqual(progress["stats"]["files_copied"], sum(len(FOLDERS[f]) for f in progress["completed"]))
        report(f"{signum.name} with {workers} worker(s): exit {run.returncode} "
               f"{run.ended - sent['at']:.2f} s after the signal, "
               f"{len(progress['completed'])} of {len(FOLDERS)} folders recorded completed, "
               f"{len(written)} of {len(self.reference)} objects written, files left beside: {leftovers}")


if __name__ == "__main__":
    unittest.main()
