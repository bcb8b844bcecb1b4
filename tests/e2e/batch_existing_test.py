"""End-to-end tests of `coursecarry batch` on a bucket that already holds
next year's folders: such destinations are left alone unless --force is
given, and a run that would copy a folder while writing into it is refused.
"""

import glob
import os
import unittest

from support import E2ETestCase, link
from fault_proxy import FaultProxy  # found through the path support sets up

# Last year's and this year's folder of one course, as every bucket holds
# them after its first carry-over, and a course not carried over yet.
LIVE_PAGE = f'<a href="{link(456)}">live</a>'
BUCKET_FOLDERS = {
    "de25X_01/": {"index.html": f'<a href="{link(123)}">old</a>', "logo.png": "png25"},
    "de26X_01/": {"index.html": LIVE_PAGE, "notes.txt": "only in this year's folder"},
    "de25Y_01/": {"index.html": f'<a href="{link(123)}">y</a>'},
}

EXISTS = ("--- Destination exists (use --force to overwrite) ---\n"
          "  de25X_01/ -> de26X_01/\n"
          "\n")


def search(prefix, found):
    return ("--- Searching for folders ---\n"
            f'  Listing folders matching "{prefix}"...\n'
            f"  Found {found} folder(s)\n"
            "\n")


class BatchExistingDestinationTest(E2ETestCase):

    def setUp(self):
        super().setUp()
        for folder, files in BUCKET_FOLDERS.items():
            for rel, body in files.items():
                self.put(folder + rel, body, "text/html" if rel.endswith(".html") else "text/plain")
        self.write_id_map([("123", "456"), ("456", "789")])

    def batch(self, prefix, *args):
        return self.run_tool("batch", prefix, "--id-map", "ids.csv", *args)

    def progress_files(self):
        return glob.glob(os.path.join(self.workdir, "batch_progress_*"))

    def assertLiveFolderUntouched(self):
        self.assertEqual(sorted(self.keys("de26X_01/")),
                         ["de26X_01/index.html", "de26X_01/notes.txt"])
        self.assertEqual(self.get("de26X_01/index.html")[0], LIVE_PAGE.encode())

    def test_existing_destination_is_left_out_of_plan_and_run(self):
        # The prefix finds last year's and this year's folder: only this
        # year's is carried over, to a destination that does not exist yet.
        for args in ([], ["--execute", "--workers", "4"]):
            with self.subTest(args=args):
                result = self.batch("de", "--all", *args)
                self.assertExit(result, 0)
                self.assertIn(search("de", 3) + EXISTS +
                              "  Processing all 2 folder(s) (--all)\n"
                              "\n"
                              "--- Batch Plan ---\n"
                              "  de25Y_01/ -> de26Y_01/\n"
                              "  de26X_01/ -> de27X_01/\n"
                              "\n", result.stdout)
                self.assertLiveFolderUntouched()
        self.assertEqual(self.get("de27X_01/index.html")[0],
                         f'<a href="{link(789)}">live</a>'.encode())
        self.assertEqual(self.get("de26Y_01/index.html")[0],
                         f'<a href="{link(456)}">y</a>'.encode())

    def test_nothing_left_to_copy(self):
        self.put("de26Y_01/index.html", "live y", "text/html")
        for args in ([], ["--execute"]):
            with self.subTest(args=args):
                result = self.batch("de25", "--all", *args)
                self.assertExit(result, 0)
                self.assertTrue(result.stdout.endswith(
                    search("de25", 2) +
                    "--- Destination exists (use --force to overwrite) ---\n"
                    "  de25X_01/ -> de26X_01/\n"
                    "  de25Y_01/ -> de26Y_01/\n"
                    "\n"
                    "No folders to copy.\n"), result.stdout)
                self.assertEqual(self.progress_files(), [])
                self.assertLiveFolderUntouched()

    def test_force_copies_into_an_existing_destination(self):
        result = self.batch("de25X", "--all", "--execute", "--force")
        self.assertExit(result, 0)
        self.assertNotIn("Destination exists", result.stdout)
        self.assertIn("--- Batch Plan ---\n  de25X_01/ -> de26X_01/\n\n", result.stdout)
        # Same keys are replaced, others stay.
        self.assertEqual(self.get("de26X_01/index.html")[0],
                         f'<a href="{link(456)}">old</a>'.encode())
        self.assertEqual(self.get("de26X_01/logo.png")[0], b"png25")
        self.assertEqual(self.get("de26X_01/notes.txt")[0], b"only in this year's folder")

    def test_chain_is_refused_before_anything_is_read_or_written(self):
        for args in ([], ["--execute"], ["--execute", "--workers", "8"]):
            with self.subTest(args=args):
                result = self.batch("de", "--all", "--force", *args)
                self.assertExit(result, 1)
                self.assertIn('Error: folder "de26X_01/" is both a source and a destination in '
                              "this run; carry over one year at a time\n", result.stderr)
                self.assertTrue(result.stdout.endswith(
                    search("de", 3) + "  Processing all 3 folder(s) (--all)\n\n"), result.stdout)
                self.assertEqual(self.progress_files(), [])
                self.assertLiveFolderUntouched()
                self.assertEqual(self.keys("de27"), [])


    def test_destinations_are_listed_again_only_outside_the_search(self):
        # "de" holds the destinations too, and its listing answers for them;
        # "de25" does not, so "de26X_01" is listed for the check.
        for prefix, listings in (("de", 1), ("de25", 2)):
            with self.subTest(prefix=prefix):
                with FaultProxy(self.server.endpoint) as proxy:
                    result = self.run_tool("batch", prefix, "--id-map", "ids.csv", "--all",
                                           env={"AWS_ENDPOINT_URL_S3": proxy.endpoint})
                    operations = proxy.counters()["operations"]
                self.assertExit(result, 0)
                self.assertIn(EXISTS, result.stdout)
                # Besides, the permission checks look at one object of the
                # first selected folder (one listing of one key).
                self.assertEqual(operations, {"ListObjectsV2": listings + 1,
                                              "GetBucketOwnershipControls": 1,
                                              "GetObjectTagging": 1, "GetObjectAcl": 1})

if __name__ == "__main__":
    unittest.main()
