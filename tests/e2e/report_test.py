"""End-to-end tests of the HTML report of `coursecarry batch --report`: the
page agrees with the progress record folder by folder through an
interrupted run and its resume."""

import glob
import html
import json
import os
import re
import signal
import subprocess
import time
import unittest

from support import E2ETestCase, RUN_TIMEOUT_SECONDS, link
from fault_proxy import FaultProxy  # found through the path support sets up

# Pages per folder: the first is done while the others, started beside it,
# are still being copied.
PAGES = {"25R_01": 2, "25R_02": 12, "25R_03": 12, "25R_04": 12}

SECTION = re.compile(
    r'<section class="folder" id="f-\d+" data-status="([^"]*)">\n<details(?: open)?><summary>'
    r'<span class="st st-[^"]*">[^<]*</span> ([^ ]*) &#8594; ([^ ]*) <span class="counts">'
    r'copied (\d+), rewritten (\d+), errors (\d+)')


def read_page(path):
    """{source folder name: (status, copied, rewritten, errors)} and the
    page's summary."""
    with open(path, encoding="utf-8") as f:
        page = f.read()
    folders = {}
    for status, source, _dest, copied, rewritten, errors in SECTION.findall(page):
        folders[html.unescape(source).rstrip("/")] = (
            html.unescape(status), int(copied), int(rewritten), int(errors))
    summary = json.loads(re.search(
        r'<script type="application/json" id="summary">(.*?)</script>', page).group(1))
    return page, folders, summary


class ReportTruthTest(E2ETestCase):

    def setUp(self):
        super().setUp()
        for name, pages in PAGES.items():
            for n in range(pages):
                self.put(f"{name}/page-{n}.html", f'<a href="{link(123, f"{name}-{n}")}">{n}</a>',
                         "text/html")
            self.put(f"{name}/logo.png", "png", "image/png")
        # A course whose destination exists: skipped without --force.
        self.put("25RLIVE_01/index.html", "<p>last year</p>", "text/html")
        self.put("26RLIVE_01/index.html", "<p>live</p>", "text/html")
        self.write_id_map([("123", "456")])

    def argv(self, report, *args):
        return [self.binary, "batch", "25R", "--id-map", "ids.csv", "--all", "--execute",
                "--bucket", self.bucket, "--report", report, *args]

    def progress_files(self):
        return set(glob.glob(os.path.join(self.workdir, "batch_progress_*.json")))

    def any_folder_completed(self):
        for path in self.progress_files():
            with open(path) as f:
                if json.load(f)["completed"]:
                    return True
        return False

    def interrupted_run(self, report):
        """Two workers through a proxy that slows every request; SIGINT once
        the first folder is recorded complete."""
        with FaultProxy(self.server.endpoint, rate=1.0, kinds=("delay",),
                        delay_range=(0.02, 0.05)) as proxy:
            self.proxy_port = proxy.port  # a resume must come through the same endpoint
            env = self.server.env(self.home)
            env["AWS_ENDPOINT_URL_S3"] = proxy.endpoint
            proc = subprocess.Popen(self.argv(report, "--workers", "2"), cwd=self.workdir, env=env,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True)
            try:
                deadline = time.monotonic() + RUN_TIMEOUT_SECONDS
                while not self.any_folder_completed() and proc.poll() is None:
                    self.assertLess(time.monotonic(), deadline, "no folder completed")
                    time.sleep(0.01)
                self.assertIsNone(proc.poll(), "the run ended before the signal")
                os.kill(proc.pid, signal.SIGINT)
                stdout, stderr = proc.communicate(timeout=RUN_TIMEOUT_SECONDS)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
        return proc.returncode, stdout, stderr

    def assertPageAgrees(self, report, record):
        """Every folder's status and counts on the page are the record's."""
        page, folders, summary = read_page(os.path.join(self.workdir, report))
        for name in record["completed"]:
            self.assertIn(folders[name][0], ("completed", "earlier run"), name)
        for name, reason in record["failed"].items():
            want = "not finished" if reason in ("interrupted", "not finished") else "failed"
            self.assertEqual(folders[name][0], want, name)
        self.assertEqual(folders["25RLIVE_01"][0], "skipped")
        listed = set(record["completed"]) | set(record["failed"]) | {"25RLIVE_01"}
        for name, (status, *_counts) in folders.items():
            if name not in listed:
                self.assertEqual(status, "not finished", name)  # never started
        carried = [counts for counts in folders.values()
                   if counts[0] in ("completed", "earlier run")]
        self.assertEqual(sum(c[1] for c in carried), record["stats"]["files_copied"])
        self.assertEqual(sum(c[2] for c in carried), record["stats"]["replacements"])
        self.assertEqual(summary["completed"] + summary["earlier_run"], len(record["completed"]))
        in_record = [folders[name][0] for name in record["failed"]]
        self.assertEqual(summary["failed"], in_record.count("failed"))
        self.assertEqual(len(record["failed"]), record["stats"]["errors"])
        return page

    def test_page_agrees_with_the_record_through_an_interrupt_and_a_resume(self):
        status, stdout, stderr = self.interrupted_run("first.html")
        self.assertEqual(status, 130, f"stdout:\n{stdout}\nstderr:\n{stderr}")
        (first,) = self.progress_files()
        with open(first) as f:
            record = json.load(f)
        self.assertTrue(record["report_records"].endswith(".report.jsonl"), record)
        self.assertGreaterEqual(len(record["failed"]), 1, record)
        page = self.assertPageAgrees("first.html", record)
        self.assertIn('<p class="stopped" id="stopped">This run was stopped by SIGINT', page)

        # Resumed with one page of an unfinished folder refused: that folder
        # fails, the others complete, the earlier run's folders keep their
        # links on the new page.
        refused = sorted(set(PAGES) - set(record["completed"]))[0]
        self.server.deny_put_object(self.bucket, f"26{refused[2:]}/page-3.html")
        # Through a proxy on the interrupted run's port: a record names the
        # endpoint it was made against.
        with FaultProxy(self.server.endpoint, port=self.proxy_port) as proxy:
            env = self.server.env(self.home)
            env["AWS_ENDPOINT_URL_S3"] = proxy.endpoint
            done = subprocess.run(self.argv("second.html", "--resume", os.path.basename(first),
                                            "--continue-on-error"),
                                  cwd=self.workdir, env=env, stdin=subprocess.DEVNULL,
                                  capture_output=True, text=True, timeout=RUN_TIMEOUT_SECONDS)
        self.assertEqual(done.returncode, 1, f"stdout:\n{done.stdout}\nstderr:\n{done.stderr}")
        (second,) = self.progress_files() - {first}
        with open(second) as f:
            resumed = json.load(f)
        self.assertEqual(list(resumed["failed"]), [refused], resumed)
        page = self.assertPageAgrees("second.html", resumed)
        _, folders, _ = read_page(os.path.join(self.workdir, "second.html"))
        self.assertEqual(folders[refused][0], "failed")
        self.assertEqual(folders[refused][3], 1)
        self.assertIn("upload: ", page)  # the failed object's reason
        self.assertNotIn('id="stopped"', page)
        earlier = record["completed"][0]
        self.assertEqual(folders[earlier][0], "earlier run")
        self.assertIn(html.escape(link(123, f"{earlier}-1")[:-3]) + "<mark>456</mark>", page)


class ReportCommandsTest(E2ETestCase):
    """copy and audit write the same pages."""

    def setUp(self):
        super().setUp()
        self.put("25C_01/page.html", f'<a href="{link(123)}">a</a> <a href="{link(5)}">b</a>',
                 "text/html")
        self.write_id_map([("123", "456")])

    def test_copy_reports_its_folder(self):
        result = self.run_tool("copy", "25C_01", "--id-map", "ids.csv", "--execute",
                               "--report", "copy.html")
        self.assertExit(result, 0)
        page, folders, summary = read_page(os.path.join(self.workdir, "copy.html"))
        self.assertEqual(folders, {"25C_01": ("completed", 1, 1, 0)})
        self.assertEqual((summary["changed_links"], summary["attention_links"]), (1, 1))
        self.assertIn("<mark>456</mark>", page)
        self.assertIn("unmapped ID", page)

    def test_audit_reports_its_verdicts(self):
        self.put("26C_01/page.html", f'<a href="{link(123)}">left behind</a>', "text/html")
        result = self.run_tool("audit", "26C", "--id-map", "ids.csv", "--report", "audit/")
        self.assertExit(result, 1)  # an old ID is left
        self.assertEqual(sorted(os.listdir(os.path.join(self.workdir, "audit"))),
                         ["26C_01.html", "index.html"])
        page, folders, _ = read_page(os.path.join(self.workdir, "audit", "26C_01.html"))
        self.assertEqual(folders["26C_01"][0], "failed")
        self.assertIn("old (123)", page)

    def test_a_batch_stopped_by_a_failure_says_so(self):
        self.put("25C_02/page.html", "<p>no links</p>", "text/html")
        self.server.deny_put_object(self.bucket, "26C_01/page.html")
        result = self.run_tool("batch", "25C", "--id-map", "ids.csv", "--all", "--execute",
                               "--report", "stopped.html")
        self.assertExit(result, 1)
        page, folders, _ = read_page(os.path.join(self.workdir, "stopped.html"))
        self.assertEqual(folders["25C_01"][0], "failed")
        self.assertEqual(folders["25C_02"][0], "not finished")
        self.assertIn('<p class="stopped" id="stopped">This run stopped after a failure', page)
        self.assertIn("not started", page)

    def test_a_dry_run_has_nothing_to_report(self):
        result = self.run_tool("copy", "25C_01", "--id-map", "ids.csv", "--report", "copy.html")
        self.assertExit(result, 1)
        self.assertTrue(result.stderr.startswith(
            "Error: --report needs --execute: a dry run reads no object\n"), result.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.workdir, "copy.html")))


if __name__ == "__main__":
    unittest.main()
