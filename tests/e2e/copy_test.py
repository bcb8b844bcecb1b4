"""End-to-end tests of `coursecarry copy` against a local S3 server."""

import json
import os
import random
import unittest

from support import (ACL_PLAN, SERVER_WARNINGS, E2ETestCase, link, log_messages, make_pdf,
                     needs)

SOURCE = "25MOLDPE02_01/"
DEST = "26MOLDPE02_01/"
ID_ROWS = [("123", "456"), ("200", "2001"), ("77", "78")]

GUIDE_PDF = make_pdf(f"Lesson: {link(200, 'intro')}", annotation_uri=link(123))
NOTES_PDF = make_pdf(f"Read {link(77, 'notes')} first")
INDEX_HTML = (f'<a href="{link(123, "intro")}">Intro</a>\n'
              f'<a href="http://LEARN.example.com/tutorials/next/200?autoplay=1">Next</a>\n')
MANIFEST_XML = (f"<manifest><item href=\"{link(123)}\"/><item href=\"{link(200)}\"/>"
                f"<item href=\"{link(77)}\"/></manifest>")
STYLE_CSS = f'.hero {{ background: url("{link(999, "img")}"); }}\n'
APP_JS = f'const next = "{link(5)}";\n'

# key (relative) -> (body, content type, metadata); the empty name is the
# zero-byte folder marker. Listing order is the sorted order of the keys.
COURSE = {
    "": (b"", "application/x-directory", {}),
    "css/style.css": (STYLE_CSS, "text/css", {}),
    "docs/NOTES.PDF": (NOTES_PDF, "application/pdf", {}),
    "docs/guide.pdf": (GUIDE_PDF, "application/pdf", {}),
    "images/logo.png": (b"\x89PNG\r\n\x1a\nnot really", "image/png", {"owner": "media-team"}),
    "imsmanifest.xml": (MANIFEST_XML, "application/xml", {}),
    "index.html": (INDEX_HTML, "text/html; charset=utf-8", {"owner": "web-team"}),
    "js/app.js": (APP_JS, "application/javascript", {}),
}


def header(bucket, mode="DRY RUN (use --execute to make changes)", source=SOURCE, dest=DEST,
           language="English", years="25 -> 26", code="MOLDPE02", variant="01", mappings=3):
    return (f"\n=== COURSECARRY ===\n"
            f"Mode:    {mode}\n"
            f"Bucket:  {bucket}\n"
            f"Source:  {source}\n"
            f"Target:  {dest}\n"
            f"\n--- Folder Validation ---\n"
            f"  Language:    {language}\n"
            f"  Year:        {years}\n"
            f"  Course Code: {code}\n"
            f"  Variant:     {variant}\n"
            f"\n--- ID Map ---\n"
            f"  File:     ids.csv\n"
            f"  Mappings: {mappings}\n")


ACCESS = ("--- Bucket Access ---\n"
          f"  Object ACLs: {ACL_PLAN}\n"
          "\n")

PLAN = ("\n--- Copy Plan ---\n"
        "  Total files:                  8\n"
        "  Text/PDF files (URL replace): 6\n"
        "  Binary files (direct copy):   2\n"
        "\n") + ACCESS

DRY_RUN_END = "--- DRY RUN ---\nNo changes were made. To execute, run again with --execute\n"


class CopyCommandTest(E2ETestCase):

    def seed_course(self, prefix=SOURCE, course=COURSE):
        for rel, (body, content_type, metadata) in course.items():
            self.put(prefix + rel, body, content_type, metadata)

    def test_dry_run_prints_the_plan_and_writes_nothing(self):
        self.seed_course()
        self.write_id_map(ID_ROWS)

        result = self.run_tool("copy", "25MOLDPE02_01", "--id-map", "ids.csv")
        self.assertExit(result, 0)
        self.assertEqual(result.stdout, header(self.bucket) + PLAN + DRY_RUN_END)
        self.assertEqual(self.keys(DEST), [])

        # --verbose adds the map entries (in no fixed order) and the text/PDF
        # objects in listing order; a trailing slash on the name is accepted.
        result = self.run_tool("copy", "25MOLDPE02_01/", "--id-map", "ids.csv", "--verbose")
        self.assertExit(result, 0)
        head = header(self.bucket)
        self.assertTrue(result.stdout.startswith(head), result.stdout)
        rest = result.stdout[len(head):].split("\n")
        self.assertCountEqual(rest[:3], ["    123 -> 456", "    200 -> 2001", "    77 -> 78"])
        self.assertEqual("\n".join(rest[3:]),
                         "\n--- Copy Plan ---\n"
                         "  Total files:                  8\n"
                         "  Text/PDF files (URL replace): 6\n"
                         "  Binary files (direct copy):   2\n"
                         "\n"
                         "  Text/PDF files:\n"
                         "    - css/style.css\n"
                         "    - docs/NOTES.PDF\n"
                         "    - docs/guide.pdf\n"
                         "    - imsmanifest.xml\n"
                         "    - index.html\n"
                         "    - js/app.js\n"
                         "\n" + ACCESS + DRY_RUN_END)
        self.assertEqual(self.keys(DEST), [])

    def test_execute_copies_every_object(self):
        self.seed_course()
        self.write_id_map(ID_ROWS)

        result = self.run_tool("copy", "25MOLDPE02_01", "--id-map", "ids.csv", "--execute")
        self.assertExit(result, 0)
        self.assertEqual(result.stdout,
                         header(self.bucket, mode="LIVE") + PLAN +
                         "--- Executing ---\n"
                         "\n--- Summary ---\n"
                         "  Files copied:           8\n"
                         "  Files with URL updates: 4\n"
                         "  Errors:                 0\n"
                         "  Source:  25MOLDPE02_01/\n"
                         "  Target:  26MOLDPE02_01/\n"
                         "\nDone!\n")
        self.assertEqual(log_messages(result.stderr), SERVER_WARNINGS + [
            ("info", "[1/8] Copied (binary): "),
            ("info", "[2/8] Copied (no URLs to replace): css/style.css"),
            ("info", "[3/8] Copied with 1 replacement(s): docs/NOTES.PDF"),
            ("info", "[4/8] Copied with 2 replacement(s): docs/guide.pdf"),
            ("info", "[5/8] Copied (binary): images/logo.png"),
            ("info", "[6/8] Copied with 3 replacement(s): imsmanifest.xml"),
            ("info", "[7/8] Copied with 2 replacement(s): index.html"),
            ("info", "[8/8] Copied (no URLs to replace): js/app.js"),
        ])

        rewritten = {
            "index.html": INDEX_HTML.replace("/intro/123", "/intro/456")
                                    .replace("/next/200?", "/next/2001?"),
            "imsmanifest.xml": MANIFEST_XML.replace("/x/123", "/x/456").replace("/x/200", "/x/2001")
                                           .replace("/x/77", "/x/78"),
        }
        # PDFs: the links named here are rewritten and the file is still whole
        # (how the rewriter keeps its offsets is its own business).
        pdf_links = {
            "docs/guide.pdf": [(b"/x/123)", b"/x/456)"), (b"/intro/200)", b"/intro/2001)")],
            "docs/NOTES.PDF": [(b"/notes/77 ", b"/notes/78 ")],
        }
        self.assertEqual(self.keys(DEST), [DEST + rel for rel in COURSE])
        for rel, (body, content_type, metadata) in COURSE.items():
            with self.subTest(object=rel):
                got_body, got_type, got_metadata = self.get(DEST + rel)
                if rel in pdf_links:
                    self.assertTrue(got_body.startswith(b"%PDF-1.4\n"))
                    self.assertTrue(got_body.endswith(b"%%EOF\n"))
                    for old, new in pdf_links[rel]:
                        self.assertIn(old, body)
                        self.assertNotIn(old, got_body)
                        self.assertIn(new, got_body)
                else:
                    want = rewritten.get(rel, body)
                    self.assertEqual(got_body, want.encode() if isinstance(want, str) else want)
                # Rewritten or copied server-side, every object keeps its
                # content type and user metadata.
                self.assertEqual(got_type, content_type)
                self.assertEqual(got_metadata, metadata)
        # The source is left as it was.
        self.assertEqual(self.get(SOURCE + "index.html")[0], INDEX_HTML.encode())

    def test_existing_destination_needs_force(self):
        self.seed_course()
        self.write_id_map(ID_ROWS)
        self.put(DEST + "index.html", "old page", "text/html")
        self.put(DEST + "extra.txt", "kept", "text/plain")

        for args in ([], ["--execute"]):
            with self.subTest(args=args):
                result = self.run_tool("copy", "25MOLDPE02_01", "--id-map", "ids.csv", *args)
                self.assertExit(result, 1)
                self.assertIn('Error: destination folder "26MOLDPE02_01/" already exists. '
                              "Use --force to overwrite\n", result.stderr)
                self.assertEqual(result.stdout, header(
                    self.bucket, mode="LIVE" if args else
                    "DRY RUN (use --execute to make changes)") + "\n")
        self.assertEqual(self.get(DEST + "index.html")[0], b"old page")

        result = self.run_tool("copy", "25MOLDPE02_01", "--id-map", "ids.csv", "--execute",
                               "--force")
        self.assertExit(result, 0)
        self.assertIn("  Files copied:           8\n", result.stdout)
        self.assertIn(b"/intro/456", self.get(DEST + "index.html")[0])
        self.assertEqual(self.get(DEST + "extra.txt")[0], b"kept")

    @needs("multipart uploads (CreateMultipartUpload, AbortMultipartUpload)", "s3rver")
    def test_a_forced_copy_after_a_killed_one_aborts_exactly_its_uploads(self):
        # A killed copy left its journal, naming the upload it had begun
        # (its part stored) and one aborted since. A colleague's upload
        # under the same destination is not the copy's and stays. The
        # journal goes once every object is written.
        self.seed_course()
        self.write_id_map(ID_ROWS)
        uploads = {}
        for key in (DEST + "media/big.bin", DEST + "media/theirs.bin"):
            upload = self.s3.create_multipart_upload(Bucket=self.bucket, Key=key)["UploadId"]
            self.s3.upload_part(Bucket=self.bucket, Key=key, UploadId=upload, PartNumber=1,
                                Body=b"x" * 1024)
            uploads[key] = upload
        state = os.path.join(self.home, "state")
        journal = os.path.join(state, "coursecarry",
                               f"copy_{self.bucket}__{DEST.rstrip('/')}.journal")
        os.makedirs(os.path.dirname(journal))
        with open(journal, "w") as f:
            f.write(json.dumps({"upload": uploads[DEST + "media/big.bin"],
                                "key": DEST + "media/big.bin"}) + "\n")
            f.write(json.dumps({"upload": "gone-since", "key": DEST + "media/old.bin"}) + "\n")

        result = self.run_tool("copy", "25MOLDPE02_01", "--id-map", "ids.csv", "--execute",
                               "--force", env={"XDG_STATE_HOME": state})
        self.assertExit(result, 0)
        self.assertIn(("info", "aborted 1 unfinished multipart upload(s) of an earlier copy"),
                      log_messages(result.stderr))
        left = self.s3.list_multipart_uploads(Bucket=self.bucket).get("Uploads", [])
        self.assertEqual([(u["Key"], u["UploadId"]) for u in left],
                         [(DEST + "media/theirs.bin", uploads[DEST + "media/theirs.bin"])])
        self.assertFalse(os.path.exists(journal))

    def test_year_99_becomes_00(self):
        self.put("de99Kurs_02/seite.html", f'<a href="{link(123)}">', "text/html")
        self.write_id_map(ID_ROWS)

        result = self.run_tool("copy", "de99Kurs_02", "--id-map", "ids.csv", "--execute")
        self.assertExit(result, 0)
        self.assertTrue(result.stdout.startswith(header(
            self.bucket, mode="LIVE", source="de99Kurs_02/", dest="de00Kurs_02/",
            language="German", years="99 -> 00", code="Kurs", variant="02")), result.stdout)
        self.assertEqual(self.get("de00Kurs_02/seite.html")[0], f'<a href="{link(456)}">'.encode())

    def test_failed_objects_are_counted_and_the_run_goes_on_to_exit_1(self):
        # A rewritten PDF whose end marker lies more than 1024 bytes before
        # its end fails validation; two destination keys are refused by IAM,
        # one for an upload and one for a server-side copy.
        course = {
            "a-bad.pdf": (make_pdf(f"See {link(123)} now", trailing_bytes=b"%" * 2000),
                          "application/pdf", {}),
            "b-denied.html": (f'<a href="{link(123)}">', "text/html", {}),
            "c-denied.png": (b"png", "image/png", {}),
            "d-good.html": (f'<a href="{link(77)}">', "text/html", {}),
            "e-good.png": (b"png", "image/png", {}),
        }
        self.seed_course(course=course)
        self.server.deny_put_object(self.bucket, DEST + "b-denied.html")
        self.server.deny_put_object(self.bucket, DEST + "c-denied.png")
        self.write_id_map(ID_ROWS)

        result = self.run_tool("copy", "25MOLDPE02_01", "--id-map", "ids.csv", "--execute")
        # The whole report, then status 1 without an error line or usage.
        self.assertExit(result, 1)
        self.assertNotRegex(result.stderr, r"(?m)^Error:")
        self.assertNotRegex(result.stderr, r"(?m)^Usage:")
        self.assertTrue(result.stdout.endswith(
            "\n--- Summary ---\n"
            "  Files copied:           2\n"
            "  Files with URL updates: 1\n"
            "  Errors:                 3\n"
            "  Source:  25MOLDPE02_01/\n"
            "  Target:  26MOLDPE02_01/\n"
            "\nDone!\n"), result.stdout)
        messages = log_messages(result.stderr)
        self.assertEqual(messages[0], ("warning", "PDF validation: EOF marker not found near end of file"))
        self.assertEqual(messages[1], ("error", "[1/5] Failed to process a-bad.pdf: "
                                                "modified PDF failed validation, skipping"))
        self.assertEqual(messages[2][0], "error")
        self.assertRegex(messages[2][1], r'^\[2/5\] Failed to upload b-denied\.html: uploading '
                                         r'"26MOLDPE02_01/b-denied\.html": .*AccessDenied')
        self.assertEqual(messages[3][0], "error")
        self.assertRegex(messages[3][1], r'^\[3/5\] Failed to copy c-denied\.png: copying '
                                         r'"25MOLDPE02_01/c-denied\.png" to '
                                         r'"26MOLDPE02_01/c-denied\.png": .*AccessDenied')
        self.assertEqual(messages[4:], [
            ("info", "[4/5] Copied with 1 replacement(s): d-good.html"),
            ("info", "[5/5] Copied (binary): e-good.png"),
            ("warning", "3 files had errors during copy"),
        ])
        self.assertEqual(self.keys(DEST), [DEST + "d-good.html", DEST + "e-good.png"])

    def write_profile(self, s3_lines):
        os.makedirs(os.path.join(self.home, ".aws"), exist_ok=True)
        with open(os.path.join(self.home, ".aws", "config"), "w") as f:
            f.write("[default]\ns3 =\n" + s3_lines)

    @needs("multipart server-side copy (UploadPartCopy)", "s3rver")
    def test_profile_multipart_settings_split_large_server_side_copies(self):
        # Above the 5 MiB threshold a server-side copy goes in 5 MiB parts; a
        # rewritten page of the same size is uploaded whole all the same.
        video = random.Random(3).randbytes(11 << 20)
        page = (f'<a href="{link(123)}">x</a>\n' * ((6 << 20) // 40)).encode()
        self.put(SOURCE + "media/talk.mp4", video, "video/mp4", {"owner": "media-team"})
        self.put(SOURCE + "big.html", page, "text/html")
        self.write_id_map(ID_ROWS)
        self.write_profile("  multipart_threshold = 5MB\n  multipart_chunksize = 5MB\n")

        result = self.run_tool("copy", "25MOLDPE02_01", "--id-map", "ids.csv", "--execute")
        self.assertExit(result, 0)
        self.assertEqual(self.get(DEST + "media/talk.mp4"), (video, "video/mp4",
                                                             {"owner": "media-team"}))
        self.assertEqual(self.get(DEST + "big.html")[0], page.replace(b"/x/123", b"/x/456"))
        etag = {rel: self.s3.head_object(Bucket=self.bucket, Key=DEST + rel)["ETag"].strip('"')
                for rel in ("media/talk.mp4", "big.html")}
        self.assertTrue(etag["media/talk.mp4"].endswith("-3"), etag)
        self.assertNotIn("-", etag["big.html"], etag)
        uploads = self.s3.list_multipart_uploads(Bucket=self.bucket, Prefix=DEST)
        self.assertEqual(uploads.get("Uploads", []), [])

        # A size no part may have stops the run before anything is read.
        self.write_profile("  multipart_chunksize = 4MB\n")
        result = self.run_tool("copy", "25MOLDPE02_01", "--id-map", "ids.csv", "--execute",
                               "--force")
        self.assertExit(result, 1)
        self.assertIn('profile "default": s3 multipart_chunksize must be a size from 5MB to 5GB '
                      '(bytes, or a number with KB, MB, GB or TB), not "4MB"', result.stderr)

    def test_input_and_bucket_errors(self):
        self.seed_course()
        self.write_id_map(ID_ROWS)
        with open(f"{self.workdir}/bad.csv", "w") as f:
            f.write("old_id,new_id\n12a,5\n")
        pattern_error = ('invalid folder name "25X-01": must match pattern '
                         "[lang]YY<CourseCode>_VV\n  Examples: 25MOLDPE02_01, de25CastingMoldsPE04_01")
        # (arguments, error message, whether the header is printed first)
        cases = [
            (["copy", "25X-01"], "--id-map is required", False),
            (["copy", "25X-01", "--id-map", "missing.csv"],
             "reading ID map: opening ID map file: ", False),
            (["copy", "25X-01", "--id-map", "bad.csv"],
             'reading ID map: line 2: old_id "12a" must be numeric', False),
            (["copy", "25X-01", "--id-map", "ids.csv"], pattern_error, False),
            (["copy", "25NOPE01_01", "--id-map", "ids.csv"],
             f'source folder "25NOPE01_01/" does not exist in bucket "{self.bucket}"', True),
        ]
        for args, message, prints_header in cases:
            with self.subTest(args=args):
                result = self.run_tool(*args)
                self.assertExit(result, 1)
                self.assertIn("Error: " + message, result.stderr)
                if prints_header:
                    self.assertTrue(result.stdout.startswith("\n=== COURSECARRY ===\n"))
                    self.assertNotIn("--- Copy Plan ---", result.stdout)
                else:
                    self.assertEqual(result.stdout, "")

    def test_verbose_error_and_usage_end_the_output(self):
        self.write_id_map(ID_ROWS)
        result = self.run_tool("copy", "25NOPE01_01", "--id-map", "ids.csv", "--verbose")
        self.assertExit(result, 1)
        lines = result.stderr.splitlines()
        error = next(i for i, line in enumerate(lines) if line.startswith("Error: "))
        self.assertIn("does not exist", lines[error])
        # The end-of-run debug line comes ahead of the error; the usage follows
        # the error and nothing else does.
        self.assertTrue(any(line.startswith("time=") and "connection(s) opened" in line
                            for line in lines[:error]), result.stderr)
        self.assertEqual(lines[error + 1], "Usage:")
        self.assertEqual([line for line in lines[error:] if line.startswith("time=")], [],
                         result.stderr)
        self.assertTrue(result.stderr.endswith("      --verbose          Enable debug logging\n\n"),
                        result.stderr)


if __name__ == "__main__":
    unittest.main()
