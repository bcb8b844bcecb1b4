"""Memory that cannot be had fails one object, never the run: a server that
declares gigabytes for a body of a few bytes, answered to a tool whose address
space is limited, costs that object alone and everything else is copied. And
a memory budget far smaller than the objects slows a batch or an audit down
but changes nothing it writes or reports."""

import gzip
import json
import os
import re
import signal
import time
import unittest

from support import (BINARY, ID_MAP, FaultProxy, ReliabilityCase, course_folder, link,
                     run_binary)

FOLDER = "25MEM_01"
FILES = course_folder(seed=500, objects=10)
OVERSTATED = "page-01.html"
# Far above what the tool needs for this folder, far below what the declared
# length would take.
ADDRESS_SPACE = 1536 << 20
CRASH_STATUSES = (-6, -9, -11, 134, 137, 139)


@unittest.skipIf(os.environ.get("COURSECARRY_SANITIZE"),
                 "sanitizer runtimes reserve more address space than the limit allows")
class OverstatedLengthTest(ReliabilityCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        _, cls.reference = cls.reference_copy("mem-ref.example.com", "25MEM", {FOLDER: FILES})

    def test_overstated_length_fails_the_object_under_an_address_space_limit(self):
        bucket = "mem1.example.com"
        self.make_bucket(bucket, {FOLDER: FILES})
        rule = f"GET:/*/{FOLDER}/{OVERSTATED}=overstate"
        with FaultProxy(self.server.endpoint, permanent=[rule]) as proxy:
            argv = ["prlimit", f"--as={ADDRESS_SPACE}", "--", BINARY, "copy", FOLDER, "--execute",
                    "--id-map", "ids.csv", "--bucket", bucket]
            run = run_binary(argv, self.env(proxy.endpoint), self.workdir)
            counters = proxy.counters()

        self.assertNotIn(run.returncode, CRASH_STATUSES, run.describe())
        self.assertNotIn("bad_alloc", run.stderr, run.describe())
        self.assertExit(run, 1)
        self.assertGreaterEqual(counters["permanent"].get(rule, 0), 1, counters)
        self.assertRegex(run.stderr, rf"Failed to download {re.escape(OVERSTATED)}: ")
        self.assertRegex(run.stdout, r"(?m)^  Errors: +1$")
        dest = "26MEM_01/"
        expected = {k: v for k, v in self.reference.items()
                    if k.startswith(dest) and k != dest + OVERSTATED}
        self.assertMatchesReference(self.snapshot(bucket, dest), expected, dest)


def budget_folders():
    """Six folders whose text objects are large beside a budget of 512 KiB:
    a padded page of 600 KiB in each, and a gzip page that is 30 KiB stored
    but 3 MiB decoded, so that decoding must grow the object's hold far past
    what its listed size asked for, and past the whole budget."""
    ids = list(ID_MAP)
    folders = {}
    for n in range(6):
        files = course_folder(seed=600 + n, objects=10, big_html_kib=600)
        row = f'<p><a href="{link(ids[n], "zipped")}">lesson</a> ' + "filler " * 40 + "</p>\n"
        html = "<html><body>\n" + row * (3 * 1024 * 1024 // len(row)) + "</body></html>\n"
        files["zipped.html"] = (gzip.compress(html.encode(), mtime=0), "text/html")
        folders[f"25BUDGET{n:02d}_01"] = files
    return folders


class SmallBudgetTest(ReliabilityCase):
    FOLDERS = budget_folders()

    def make_encoded_bucket(self, bucket):
        self.make_bucket(bucket, self.FOLDERS)
        # The zipped pages are stored gzip-encoded, as a website serves them.
        for folder, files in self.FOLDERS.items():
            body, content_type = files["zipped.html"]
            self.s3.put_object(Bucket=bucket, Key=f"{folder}/zipped.html", Body=body,
                               ContentType=content_type, ContentEncoding="gzip")

    def copy_all(self, bucket, *extra):
        run = self.run_tool("batch", "25BUDGET", "--all", "--execute", "--workers", "6", *extra,
                            bucket=bucket)
        self.assertExit(run, 0)
        return self.snapshot(bucket, "26BUDGET")

    def test_a_batch_within_a_small_budget_writes_what_an_unlimited_one_does(self):
        self.make_encoded_bucket("budget-ref.example.com")
        reference = self.copy_all("budget-ref.example.com", "--memory-limit", "64GiB")
        self.make_encoded_bucket("budget-small.example.com")
        written = self.copy_all("budget-small.example.com", "--memory-limit", "512KiB")

        self.assertEqual(len(written), sum(len(f) for f in self.FOLDERS.values()))
        self.assertMatchesReference(written, reference, "512KiB budget")
        for folder in self.FOLDERS:
            key = "26" + folder[2:] + "/zipped.html"
            head = self.s3.head_object(Bucket="budget-small.example.com", Key=key)
            self.assertEqual(head.get("ContentEncoding"), "gzip", key)
            page = gzip.decompress(written[key][0]).decode()
            self.assertIn(ID_MAP[list(ID_MAP)[int(folder[8:10])]], page)
            self.assertNotIn(f'/{list(ID_MAP)[int(folder[8:10])]}"', page)

    def test_an_audit_within_a_small_budget_reports_what_an_unlimited_one_does(self):
        bucket = "budget-audit.example.com"
        self.make_encoded_bucket(bucket)
        reports = {}
        for limit in ("64GiB", "512KiB"):
            run = self.run_tool("audit", "25BUDGET", "--json", "--workers", "6",
                                "--memory-limit", limit, "--verbose", bucket=bucket)
            self.assertExit(run, 1)  # the source folders hold old links
            # Folders are reported in the order they finish.
            reports[limit] = sorted(run.stdout.splitlines())
            # Only the small budget made decoded pages wait for a larger hold.
            self.assertEqual("waiting for" in run.stderr, limit == "512KiB", limit)
        self.assertEqual(reports["512KiB"], reports["64GiB"])
        # Every decoded page was read, each beyond the budget, and nothing failed.
        zipped = {json.loads(line)["folder"] for line in reports["512KiB"]
                  if '"type":"link"' in line and "/zipped.html" in line}
        self.assertEqual(zipped, {folder + "/" for folder in self.FOLDERS})
        self.assertFalse([line for line in reports["512KiB"] if '"error"' in line])

    def test_sigint_ends_a_run_whose_workers_wait_for_memory(self):
        # A budget of one byte: every object is larger than all of it, so one
        # runs at a time and the other workers wait for their turn.
        bucket = "budget-stop.example.com"
        self.make_encoded_bucket(bucket)
        sent = {}

        def interrupt(pid, finished):
            deadline = time.monotonic() + 60
            while not self.progress_files() and time.monotonic() < deadline:
                if finished.wait(0.02):
                    return
            if finished.wait(1.0):
                return
            sent["at"] = time.monotonic()
            os.kill(pid, signal.SIGINT)

        with FaultProxy(self.server.endpoint, rate=1.0, kinds=("delay",),
                        delay_range=(0.2, 0.3)) as proxy:
            run = self.run_tool("batch", "25BUDGET", "--all", "--execute", "--workers", "6",
                                "--memory-limit", "1", bucket=bucket, endpoint=proxy.endpoint,
                                while_running=interrupt, timeout=120)
        self.assertIn("at", sent, f"the run ended before the signal\n{run.describe()}")
        self.assertExit(run, 130)
        self.assertLess(run.ended - sent["at"], 10, "the waiting workers did not stop")
        progress = self.read_progress()
        self.assertGreaterEqual(list(progress["failed"].values()).count("interrupted"), 4, progress)


if __name__ == "__main__":
    unittest.main()
