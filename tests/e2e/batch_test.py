"""End-to-end tests of `coursecarry batch` against a local S3 server."""

import glob
import json
import os
import re
import resource
import subprocess
import unittest

from support import ACL_PLAN, E2ETestCase, link, log_messages
from fault_proxy import FaultProxy  # found through the path support sets up
from server_model_proxy import ServerModelProxy

ID_ROWS = [("123", "456"), ("200", "2001"), ("77", "78")]

# Three course folders under the prefix 25MOLD and one that is no course folder.
FOLDERS = {
    "25MOLDPE02_01/": {"index.html": f'<a href="{link(123)}">', "logo.png": "png"},
    "25MOLDPE02_02/": {"page.html": "<p>no links</p>", "logo.png": "png"},
    "25MOLDPE03_01/": {"a.html": f'<a href="{link(200)}">', "b.css": "body {}"},
    "25MOLD-archive/": {"readme.txt": "old"},
}
NAMES = ["25MOLDPE02_01", "25MOLDPE02_02", "25MOLDPE03_01"]


def header(bucket, workers=1, mode="DRY RUN (use --execute to make changes)"):
    return ("\n=== COURSECARRY - BATCH MODE ===\n"
            f"Mode:     {mode}\n"
            f"Bucket:   {bucket}\n"
            "Prefix:   25MOLD\n"
            "ID Map:   ids.csv (3 mappings)\n"
            f"Workers:  {workers}\n"
            "\n")


SEARCH = ("--- Searching for folders ---\n"
          '  Listing folders matching "25MOLD"...\n'
          "  Found 4 folder(s)\n"
          "\n"
          "  Skipped 1 non-matching folder(s)\n")

PLAN = ("  Processing all 3 folder(s) (--all)\n"
        "\n"
        "--- Batch Plan ---\n"
        "  25MOLDPE02_01/ -> 26MOLDPE02_01/\n"
        "  25MOLDPE02_02/ -> 26MOLDPE02_02/\n"
        "  25MOLDPE03_01/ -> 26MOLDPE03_01/\n"
        "\n"
        "--- Bucket Access ---\n"
        f"  Object ACLs: {ACL_PLAN}\n"
        "\n")


def all_completed_summary(progress_file):
    """The end of standard output when all three folders were copied."""
    return ("\n--- Batch Summary ---\n"
            "  Total entries:  3\n"
            "  Completed:      3\n"
            "  Failed:         0\n"
            f"  Progress file:  {progress_file}\n"
            "\n"
            "Done!\n")


FAILED_FOLDER = "25MOLDPE02_02"
FAILED_ERROR = "1 files had errors during copy"


RUN_KEYS = ("bucket", "endpoint", "prefix", "id_map_sha256", "rewrite_also", "force",
            "rewrite_folder_links", "journal")


class BatchCommandTest(E2ETestCase):

    def setUp(self):
        super().setUp()
        for folder, files in FOLDERS.items():
            for rel, body in files.items():
                content_type = "text/html" if rel.endswith(".html") else "text/plain"
                self.put(folder + rel, body, content_type)
        self.write_id_map(ID_ROWS)

    def progress_file(self):
        """The name and parsed contents of the one progress file written."""
        names = glob.glob(os.path.join(self.workdir, "batch_progress_*.json"))
        self.assertEqual(len(names), 1, names)
        self.assertRegex(os.path.basename(names[0]), r"^batch_progress_\d{8}_\d{6}\.json$")
        with open(names[0]) as f:
            progress = json.load(f)
        # The keys that name the run and its journal follow the others
        # (batch_resume_test checks their values); the rest is what these
        # tests compare.
        self.assertEqual(list(progress)[5:5 + len(RUN_KEYS)], list(RUN_KEYS))
        self.assertEqual((progress["bucket"], progress["prefix"]), (self.bucket, "25MOLD"))
        for key in RUN_KEYS:
            progress.pop(key)
        return os.path.basename(names[0]), progress

    def raw_progress(self):
        """The one progress file written, every key kept."""
        names = glob.glob(os.path.join(self.workdir, "batch_progress_*.json"))
        self.assertEqual(len(names), 1, names)
        with open(names[0]) as f:
            return json.load(f)

    def fail_one_folder(self):
        # One file of the second folder is refused at its destination.
        self.server.deny_put_object(self.bucket, "26MOLDPE02_02/page.html")

    def test_dry_run_plans_every_folder_and_writes_nothing(self):
        result = self.run_tool("batch", "25MOLD", "--id-map", "ids.csv", "--all",
                               "--workers", "200")
        self.assertExit(result, 0)
        self.assertEqual(result.stdout,
                         header(self.bucket, workers=200) + SEARCH + "\n" + PLAN +
                         "--- DRY RUN ---\n"
                         "No changes were made. To execute, run again with --execute\n")
        self.assertEqual(self.keys("26"), [])
        self.assertEqual(glob.glob(os.path.join(self.workdir, "batch_progress_*")), [])

        # --verbose names the skipped folder and logs why it was skipped.
        result = self.run_tool("batch", "25MOLD", "--id-map", "ids.csv", "--all", "--verbose")
        self.assertExit(result, 0)
        self.assertIn("  Skipped 1 non-matching folder(s)\n    - 25MOLD-archive\n\n", result.stdout)
        self.assertIn(("debug", 'Skipping "25MOLD-archive": invalid folder name "25MOLD-archive": '
                                "must match pattern [lang]YY<CourseCode>_VV\n"
                                "  Examples: 25MOLDPE02_01, de25CastingMoldsPE04_01"),
                      log_messages(result.stderr))

    def test_execute_one_at_a_time(self):
        with FaultProxy(self.server.endpoint) as proxy:
            result = self.run_tool("batch", "25MOLD", "--id-map", "ids.csv", "--all", "--execute",
                                   env={"AWS_ENDPOINT_URL_S3": proxy.endpoint})
            listings = proxy.counters()["operations"]["ListObjectsV2"]
        self.assertExit(result, 0)
        # The search, the destinations' check and the permission check list
        # once each; a folder's own listing is its existence check too.
        self.assertEqual(listings, 3 + len(NAMES))
        name, progress = self.progress_file()
        self.assertEqual(result.stdout,
                         header(self.bucket, mode="LIVE") + SEARCH + "\n" + PLAN +
                         "--- Executing ---\n"
                         f"Progress file: {name}\n"
                         "\n"
                         "[1/3] Processing 25MOLDPE02_01...\n"
                         "[1/3] Completed: 25MOLDPE02_01\n"
                         "[2/3] Processing 25MOLDPE02_02...\n"
                         "[2/3] Completed: 25MOLDPE02_02\n"
                         "[3/3] Processing 25MOLDPE03_01...\n"
                         "[3/3] Completed: 25MOLDPE03_01\n" +
                         all_completed_summary(name))
        self.assertRegex(progress.pop("started_at"), r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)$")
        self.assertEqual(progress, {
            "total": 3, "completed": NAMES, "failed": {},
            "stats": {"files_copied": 6, "replacements": 2, "errors": 0}})
        self.assertIn(("info", "  25MOLDPE02_01: copying with 3 ID mappings"),
                      log_messages(result.stderr))
        self.assertIn(("info", "  25MOLDPE02_01: copied=2, replaced=1, errors=0"),
                      log_messages(result.stderr))
        self.assertEqual(self.get("26MOLDPE03_01/a.html")[0], f'<a href="{link(2001)}">'.encode())
        self.assertEqual(sorted(self.keys("26")), sorted(
            "26" + f[2:] + rel for f in FOLDERS if f != "25MOLD-archive/" for rel in FOLDERS[f]))

    def test_links_into_source_folders_are_counted_or_rewritten_per_folder(self):
        for folder in ("25MOLDPE02_01", "25MOLDPE03_01"):
            self.put(f"{folder}/back.html", f'<a href="/{folder}/a.html">', "text/html")

        result = self.run_tool("batch", "25MOLD", "--id-map", "ids.csv", "--all", "--execute",
                               "--workers", "2")
        self.assertExit(result, 0)
        self.assertIn("  Links into the source folder left as they are: 2\n", result.stdout)
        self.assertEqual(self.get("26MOLDPE03_01/back.html")[0], b'<a href="/25MOLDPE03_01/a.html">')
        self.assertIs(self.raw_progress()["rewrite_folder_links"], False)

        self.delete_under("26MOLD")
        for name in glob.glob(os.path.join(self.workdir, "batch_progress_*.json")):
            os.remove(name)
        result = self.run_tool("batch", "25MOLD", "--id-map", "ids.csv", "--all", "--execute",
                               "--rewrite-folder-links")
        self.assertExit(result, 0)
        self.assertNotIn("Links into the source folder", result.stdout)
        for folder in ("MOLDPE02_01", "MOLDPE03_01"):
            self.assertEqual(self.get(f"26{folder}/back.html")[0],
                             f'<a href="/26{folder}/a.html">'.encode())
        self.assertIs(self.raw_progress()["rewrite_folder_links"], True)

    def test_execute_with_worker_pool(self):
        for workers in ("2", "16"):
            with self.subTest(workers=workers):
                # Each run starts where the first did: no destination exists.
                self.delete_under("26")
                for old in glob.glob(os.path.join(self.workdir, "batch_progress_*.json")):
                    os.remove(old)
                result = self.run_tool("batch", "25MOLD", "--id-map", "ids.csv", "--all",
                                       "--execute", "--workers", workers)
                self.assertExit(result, 0)
                name, progress = self.progress_file()
                # The tasks only log; standard output has no per-folder lines.
                self.assertTrue(result.stdout.endswith(
                    "--- Executing ---\n"
                    f"Progress file: {name}\n"
                    "\n" +
                    all_completed_summary(name)), result.stdout)
                messages = [m for level, m in log_messages(result.stderr) if level == "info"]
                for i, folder in enumerate(NAMES, start=1):
                    self.assertIn(f"[{i}/3] Processing {folder}...", messages)
                    self.assertIn(f"[{i}/3] Completed: {folder}", messages)
                # Lines about objects say whose folder they belong to.
                copied = re.findall(r' level=info folder=(\S+) msg="\[\d/2\] Copied[^:]*: (.*)"$',
                                    result.stderr, re.M)
                self.assertCountEqual(copied, [(folder[:-1], rel) for folder, files in FOLDERS.items()
                                               for rel in files if folder[:-1] in NAMES])
                self.assertCountEqual(progress.pop("completed"), NAMES)
                progress.pop("started_at")
                self.assertEqual(progress, {
                    "total": 3, "failed": {},
                    "stats": {"files_copied": 6, "replacements": 2, "errors": 0}})

    def test_failing_folder_stops_a_one_at_a_time_run(self):
        self.fail_one_folder()
        result = self.run_tool("batch", "25MOLD", "--id-map", "ids.csv", "--all", "--execute")
        self.assertExit(result, 1)
        self.assertTrue(result.stdout.endswith(
            "[1/3] Completed: 25MOLDPE02_01\n"
            "[2/3] Processing 25MOLDPE02_02...\n"), result.stdout)
        self.assertIn(f"Error: stopping at folder {FAILED_FOLDER}: {FAILED_ERROR}\n", result.stderr)
        self.assertIn(("error", f"[2/3] Failed: {FAILED_FOLDER}: {FAILED_ERROR}"),
                      log_messages(result.stderr))
        _, progress = self.progress_file()
        progress.pop("started_at")
        self.assertEqual(progress, {
            "total": 3, "completed": ["25MOLDPE02_01"], "failed": {FAILED_FOLDER: FAILED_ERROR},
            "stats": {"files_copied": 2, "replacements": 1, "errors": 1}})
        # The failed folder's other file was written; the third was never touched.
        self.assertEqual(self.keys("26MOLDPE02_02/"), ["26MOLDPE02_02/logo.png"])
        self.assertEqual(self.keys("26MOLDPE03_01/"), [])

    def test_failing_folder_with_continue_on_error_or_pool_exits_1_after_the_summary(self):
        self.fail_one_folder()
        for extra in (["--continue-on-error"], ["--workers", "3"],
                      ["--workers", "3", "--continue-on-error"]):
            with self.subTest(extra=extra):
                self.delete_under("26")
                for old in glob.glob(os.path.join(self.workdir, "batch_progress_*.json")):
                    os.remove(old)
                result = self.run_tool("batch", "25MOLD", "--id-map", "ids.csv", "--all",
                                       "--execute", *extra)
                # The whole report, then status 1 without an error line or usage.
                self.assertExit(result, 1)
                self.assertNotRegex(result.stderr, r"(?m)^Error:")
                self.assertNotRegex(result.stderr, r"(?m)^Usage:")
                name, progress = self.progress_file()
                self.assertTrue(result.stdout.endswith(
                    "\n--- Batch Summary ---\n"
                    "  Total entries:  3\n"
                    "  Completed:      2\n"
                    "  Failed:         1\n"
                    f"  Progress file:  {name}\n"
                    "\n"
                    "  Failed folders:\n"
                    f"    {FAILED_FOLDER}: {FAILED_ERROR}\n"
                    "\n"
                    "Done!\n"), result.stdout)
                self.assertCountEqual(progress["completed"], ["25MOLDPE02_01", "25MOLDPE03_01"])
                self.assertEqual(progress["failed"], {FAILED_FOLDER: FAILED_ERROR})
                self.assertEqual(progress["stats"],
                                 {"files_copied": 4, "replacements": 2, "errors": 1})
                self.assertEqual(self.keys("26MOLDPE03_01/"),
                                 ["26MOLDPE03_01/a.html", "26MOLDPE03_01/b.css"])

    def test_errors_that_end_the_run(self):
        empty_header = header(self.bucket).replace("Prefix:   25MOLD", "Prefix:   zz")
        cases = [
            # (arguments, error, standard output before it)
            (["25MOLD", "--workers", "0"], "--id-map is required", ""),
            (["25MOLD", "--id-map", "ids.csv", "--workers", "0"],
             "workers must be between 1 and 200, got 0", ""),
            (["25MOLD", "--id-map", "ids.csv", "--workers", "201"],
             "workers must be between 1 and 200, got 201", ""),
            (["25MOLD", "--id-map", "ids.csv", "--workers=-3"],
             "workers must be between 1 and 200, got -3", ""),
            (["25MOLD", "--id-map", "missing.csv", "--workers", "0"],
             "workers must be between 1 and 200, got 0", ""),
            (["zz", "--id-map", "ids.csv", "--all"], 'no folders found matching prefix "zz"',
             empty_header + '--- Searching for folders ---\n  Listing folders matching "zz"...\n'),
            (["25MOLD-", "--id-map", "ids.csv", "--all"],
             'no valid folders found matching prefix "25MOLD-"',
             header(self.bucket).replace("Prefix:   25MOLD", "Prefix:   25MOLD-") +
             '--- Searching for folders ---\n  Listing folders matching "25MOLD-"...\n'
             "  Found 1 folder(s)\n\n  Skipped 1 non-matching folder(s)\n\n"),
        ]
        for args, message, stdout in cases:
            with self.subTest(args=args):
                result = self.run_tool("batch", *args)
                self.assertExit(result, 1)
                self.assertIn(f"Error: {message}\n", result.stderr)
                self.assertEqual(result.stdout, stdout)

    def test_a_listing_cut_short_without_a_token_fails_rather_than_ends(self):
        cut = "ListObjectsV2: a page marked truncated names no continuation token"

        def run(cut_listings):
            with ServerModelProxy(self.server.endpoint, cut_listings=cut_listings) as proxy:
                return self.run_tool("batch", "25MOLD", "--id-map", "ids.csv", "--all",
                                     "--execute", "--workers", "3",
                                     env={"AWS_ENDPOINT_URL_S3": proxy.endpoint})

        # The search and the destinations' check stop the run before it copies.
        stops = [
            (lambda q: "delimiter" in q and q["prefix"] == "25MOLD",
             f'listing folders: listing folders with prefix "25MOLD": {cut}'),
            (lambda q: "delimiter" in q and q["prefix"].startswith("26"),
             'checking destination folders: listing folders with prefix "26MOLDPE0": ' + cut),
        ]
        for cut_listings, message in stops:
            with self.subTest(message=message):
                result = run(cut_listings)
                self.assertExit(result, 1)
                self.assertIn(f"Error: {message}\n", result.stderr)
                self.assertNotIn("--- Executing ---", result.stdout)
                self.assertEqual(self.keys("26"), [])
                self.assertEqual(glob.glob(os.path.join(self.workdir, "batch_progress_*")), [])

        # A folder's own listing fails that folder alone; it is not completed.
        result = run(lambda q: "delimiter" not in q and q["prefix"] == "25MOLDPE02_02/")
        self.assertExit(result, 1)
        _, progress = self.progress_file()
        self.assertCountEqual(progress["completed"], ["25MOLDPE02_01", "25MOLDPE03_01"])
        self.assertEqual(list(progress["failed"]), ["25MOLDPE02_02"])
        self.assertIn(cut, progress["failed"]["25MOLDPE02_02"])
        self.assertEqual(self.keys("26MOLDPE02_02/"), [])

    def test_workers_fit_the_open_file_limit(self):
        cases = [
            # (soft limit, hard limit, --workers, workers run, warned)
            (64, 4096, 200, 200, False),  # the soft limit is raised to the hard one
            (256, 256, 200, 18, True),
            (256, 256, 18, 18, False),
            (40, 40, 2, 1, True),
        ]
        for soft, hard, asked, run, warned in cases:
            with self.subTest(soft=soft, hard=hard, workers=asked):
                self.delete_under("26MOLD")
                for name in glob.glob(os.path.join(self.workdir, "batch_progress_*.json")):
                    os.remove(name)

                def lower_limit(soft=soft, hard=hard):
                    resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))

                result = subprocess.run(
                    [self.binary, "batch", "25MOLD", "--id-map", "ids.csv", "--all", "--execute",
                     "--workers", str(asked), "--bucket", self.bucket],
                    cwd=self.workdir, env=self.server.env(self.home), stdin=subprocess.DEVNULL,
                    capture_output=True, text=True, timeout=300, preexec_fn=lower_limit)
                self.assertExit(result, 0)
                self.assertIn(f"Workers:  {run}\n", result.stdout)
                warning = (f"The open-file limit of {hard} (ulimit -n, raised as far as the hard "
                           f"limit lets it) is too low for {asked} workers; running {run} worker(s)")
                self.assertEqual(("warning", warning) in log_messages(result.stderr), warned,
                                 result.stderr)
                self.assertEqual(len(self.keys("26MOLD")), 6)

    def test_selection_without_a_terminal_fails_before_the_search(self):
        result = self.run_tool("batch", "25MOLD", "--id-map", "ids.csv")
        self.assertExit(result, 1)
        self.assertRegex(result.stderr, re.compile(
            r"^Error: folder selection needs a terminal \(could not open a new TTY: .*\); "
            r"use --all to process every matching folder\n", re.M))
        self.assertEqual(result.stdout, "")


if __name__ == "__main__":
    unittest.main()
