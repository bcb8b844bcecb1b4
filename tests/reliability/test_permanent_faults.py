"""Permanent faults on single objects: each affected object is reported and
counted, never written short or wrong, its folder is recorded as failed, and
every other object and folder is complete. The exit status follows the mode:
copy 0, batch one at a time 1, batch with a pool 0."""

import itertools
import re
import unittest

from support import FaultProxy, ReliabilityCase, course_folder

GOOD_A, BAD, GOOD_C = "25PERMA_01", "25PERMB_01", "25PERMC_01"
FOLDERS = {name: course_folder(seed=100 + n, objects=10, big_html_kib=32)
           for n, name in enumerate((GOOD_A, BAD, GOOD_C))}

# Relative key in the bad folder -> (what the log says failed, proxy rule,
# requests the rule should see in one copy of the folder).
FAULTS = {
    "page-01.html": ("upload", "PUT:/*/26PERMB_01/page-01.html=403", 1),       # refused, not retried
    "page-00.html": ("download", "GET:/*/25PERMB_01/page-00.html=truncate", 3),  # body always cut short
    "media/file-01.bin": ("copy", "PUT:/*/26PERMB_01/media/file-01.bin=500", 3),  # server-side copy fails
    "guide.pdf": ("download", "GET:/*/25PERMB_01/guide.pdf=reset", None),     # connection reset
}
SUMMARY = f"{len(FAULTS)} files had errors during copy"
BUCKET_NUMBERS = itertools.count(1)


class PermanentFaultsTest(ReliabilityCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        _, cls.reference = cls.reference_copy("perm-ref.example.com", "25PERM", FOLDERS)

    def setUp(self):
        super().setUp()
        self.bucket = f"perm{next(BUCKET_NUMBERS)}.example.com"
        self.make_bucket(self.bucket, FOLDERS)

    def run_through_faults(self, *args):
        with FaultProxy(self.server.endpoint, permanent=[rule for _, rule, _ in FAULTS.values()]) as proxy:
            run = self.run_tool(*args, bucket=self.bucket, endpoint=proxy.endpoint)
            return run, proxy.counters()

    def expected(self, folder, copied=True):
        """The reference objects of `folder`'s destination, less the failed ones
        for the bad folder; none at all when the folder was never copied."""
        dest = "26" + folder[2:] + "/"
        if not copied:
            return {}
        skip = {dest + rel for rel in FAULTS} if folder == BAD else set()
        return {k: v for k, v in self.reference.items() if k.startswith(dest) and k not in skip}

    def assertFolders(self, copied):
        for folder in FOLDERS:
            dest = "26" + folder[2:] + "/"
            self.assertMatchesReference(self.snapshot(self.bucket, dest),
                                        self.expected(folder, folder in copied), dest)

    def assertBadFolderReported(self, run, counters):
        """One error line per affected object, the retry budget respected, and
        every upload that went through carried a correct Content-MD5."""
        errors = [line for line in run.stderr.splitlines() if "level=error" in line]
        for rel, (step, _, _) in FAULTS.items():
            pattern = re.compile(rf"\[\d+/{len(FOLDERS[BAD])}\] Failed to {step} {re.escape(rel)}: ")
            self.assertTrue(any(pattern.search(line) for line in errors),
                            f"no error line for {rel} ({step}):\n" + "\n".join(errors))
        for rel, (_, rule, requests) in FAULTS.items():
            if requests is not None:
                self.assertEqual(counters["permanent"].get(rule), requests, f"requests for {rule}: {counters}")
        self.assertEqual(counters["put_md5"]["missing"] + counters["put_md5"]["wrong"], 0, counters)

    def test_copy_reports_each_failed_file_and_exits_one(self):
        run, counters = self.run_through_faults("copy", BAD, "--execute")
        self.assertExit(run, 1)
        self.assertNotRegex(run.stderr, r"(?m)^Error:")
        self.assertRegex(run.stdout, rf"(?m)^  Errors: +{len(FAULTS)}$")
        self.assertRegex(run.stdout, rf"(?m)^  Files copied: +{len(FOLDERS[BAD]) - len(FAULTS)}$")
        self.assertRegex(run.stdout, r"(?m)^Done!$")
        self.assertRegex(run.stderr, rf'level=warning msg="{SUMMARY}"')
        self.assertBadFolderReported(run, counters)
        self.assertFolders(copied={BAD})

    def test_batch_one_at_a_time_stops_at_the_failed_folder(self):
        run, counters = self.run_through_faults("batch", "25PERM", "--all", "--execute")
        self.assertExit(run, 1)
        self.assertIn(f"Error: stopping at folder {BAD}: {SUMMARY}", run.stderr)
        self.assertBadFolderReported(run, counters)
        progress = self.read_progress()
        self.assertEqual(progress["completed"], [GOOD_A])
        self.assertEqual(progress["failed"], {BAD: SUMMARY})
        self.assertEqual(progress["stats"], {"files_copied": len(FOLDERS[GOOD_A]),
                                             "replacements": progress["stats"]["replacements"],
                                             "errors": 1})
        self.assertFolders(copied={GOOD_A, BAD})  # the third folder is never started

    def test_batch_pool_records_the_failed_folder_and_goes_on(self):
        run, counters = self.run_through_faults("batch", "25PERM", "--all", "--execute", "--workers", "3")
        self.assertExit(run, 1)
        self.assertNotRegex(run.stderr, r"(?m)^Error:")
        self.assertIn(f"    {BAD}: {SUMMARY}", run.stdout)
        self.assertBadFolderReported(run, counters)
        progress = self.read_progress()
        self.assertEqual(sorted(progress["completed"]), [GOOD_A, GOOD_C])
        self.assertEqual(progress["failed"], {BAD: SUMMARY})
        self.assertEqual(progress["stats"]["errors"], 1)
        self.assertEqual(progress["stats"]["files_copied"], len(FOLDERS[GOOD_A]) + len(FOLDERS[GOOD_C]))
        self.assertFolders(copied=set(FOLDERS))


if __name__ == "__main__":
    unittest.main()
