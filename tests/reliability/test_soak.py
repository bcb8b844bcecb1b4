"""A batch of 200 folders with 200 workers against the local server: it ends
normally, its log lines stay whole, its progress file agrees with the bucket,
and its memory stays bounded."""

import unittest

from support import ID_MAP, ReliabilityCase, link, report

FOLDER_COUNT = 200
OLD_ID, NEW_ID = next(iter(ID_MAP.items()))
MEMORY_BOUND_KIB = 1024 * 1024


def folder_files(n):
    page = f'<html><body><a href="{link(OLD_ID, f"soak{n}")}">lesson</a></body></html>\n'
    return {
        "index.html": (page.encode(), "text/html"),
        "style.css": (f"/* folder {n} */ body {{ color: #{n:06x} }}\n".encode(), "text/css"),
        "logo.bin": (bytes((n + i) % 256 for i in range(2048)), "application/octet-stream"),
    }


def rewritten(n, rel, body):
    if rel == "index.html":
        return body.replace(link(OLD_ID, f"soak{n}").encode(), link(NEW_ID, f"soak{n}").encode())
    return body


class SoakTest(ReliabilityCase):
    def test_two_hundred_folders_with_two_hundred_workers(self):
        names = {f"25SOAK{n:03d}_01": n for n in range(FOLDER_COUNT)}
        folders = {name: folder_files(n) for name, n in names.items()}
        self.make_bucket("soak.example.com", folders)

        run = self.run_tool("batch", "25SOAK", "--all", "--execute", "--workers", "200",
                            bucket="soak.example.com")

        self.assertExit(run, 0)
        self.assertLogLines(run)
        levels = [line.split(" ")[1] for line in run.stderr.splitlines()]
        self.assertNotIn("level=error", levels)
        self.assertNotIn("level=warning", levels)
        self.assertEqual(run.stderr.count("] Completed: 25SOAK"),
                         FOLDER_COUNT)

        progress = self.read_progress()
        self.assertEqual(progress["total"], FOLDER_COUNT)
        self.assertEqual(sorted(progress["completed"]), sorted(names))
        self.assertEqual(progress["failed"], {})
        expected = {
            f"26{name[2:]}/{rel}": (rewritten(n, rel, body), content_type)
            for name, n in names.items() for rel, (body, content_type) in folders[name].items()
        }
        written = self.snapshot("soak.example.com", "26SOAK")
        self.assertMatchesReference(written, expected, "soak")
        self.assertEqual(progress["stats"], {"files_copied": len(written), "replacements": FOLDER_COUNT,
                                             "errors": 0})

        self.assertLess(run.peak_rss_kib, MEMORY_BOUND_KIB)
        report(f"soak: {FOLDER_COUNT} folders, {len(written)} objects, 200 workers: "
               f"{run.seconds:.1f} s, peak RSS {run.peak_rss_kib / 1024:.1f} MiB")


if __name__ == "__main__":
    unittest.main()
