"""End-to-end tests of `coursecarry audit` against a local S3 server: every
verdict in every kind of file the copy rewrites, the same folder after a
carry-over, the comparison with last year's folder, several folders with
workers, exit statuses and the JSON Lines."""

import fcntl
import gzip
import io
import json
import os
import pty
import struct
import subprocess
import termios
import threading
import unittest
import zlib
import zipfile

from support import HOST, RUN_TIMEOUT_SECONDS, E2ETestCase, link, log_messages, make_pdf
from fault_proxy import FaultProxy  # noqa: E402  (tests/harness, on the path that support sets)

TESTDATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "replacer",
                        "pdf", "testdata")
# 101 -> 202 -> 303 makes 202 both old and new. The PDF fixtures link to intro/99.
ID_ROWS = [("123", "456"), ("101", "202"), ("202", "303"), ("77", "78"), ("99", "100")]
SOURCE = "25AUD_01/"
DEST = "26AUD_01/"


def fixture(name):
    with open(os.path.join(TESTDATA, name), "rb") as f:
        return f.read()


def course():
    """relative key -> (body, content type, content encoding)."""
    files = {
        "index.html": (f'<a href="{link(123)}">old</a>\n<a href="{link(456)}">new</a>\n'
                       f'<a href="{link(202)}">chained</a>\n<a href="{link(555)}">unmapped</a>\n'
                       f'<a href="https://{HOST}/tutorials/intro">no id</a>\n', "text/html", None),
        "css/style.css": (f'.hero {{ background: url("{link(77, "img")}"); }}\n', "text/css", None),
        "js/app.js": (f'const a = "{link(101)}";\nconst b = `{link(123)}`;\n'
                      f'const c = "See {link(123)}\\n";\n', "application/javascript",
                      None),
        "data.xml": (f"<item><![CDATA[{link(123)}]]></item>\n", "application/xml", None),
        # windows-1252: the no-break space after the ID is byte 0xA0.
        "legacy.htm": (b"<p>Lesson " + link(77).encode() + b"\xa0next</p>\n",
                       "text/html; charset=windows-1252", None),
        "js/bundle.js": (gzip.compress(f'fetch("{link(123)}");\n'.encode(), mtime=0),
                         "application/javascript", "gzip"),
        "docs/guide.pdf": (make_pdf("See the lesson", annotation_uri=link(99, "intro")),
                           "application/pdf", None),
        "images/logo.png": (b"\x89PNG\r\n\x1a\n" + b"x" * 100, "image/png", None),
    }
    if HOST == "learn.example.com":  # the fixtures' host
        files["docs/streams.pdf"] = (fixture("object-streams.pdf"), "application/pdf", None)
        files["docs/locked.pdf"] = (fixture("rc4.pdf"), "application/pdf", None)
    return files


def object_stream_pdf(uri, padding):
    """A PDF whose link annotation lives in a compressed object stream padded
    with `padding` spaces (a few KiB of file for megabytes of data), with an
    uncompressed cross-reference stream."""
    inner = b"3 0 << /Type /Annot /Subtype /Link /Rect [0 0 1 1] /A << /S /URI /URI (" \
        + uri.encode() + b") >> >>" + b" " * padding
    packed = zlib.compress(inner, 1)
    out = bytearray(b"%PDF-1.5\n")
    at = {}

    def obj(number, body):
        at[number] = len(out)
        out.extend(b"%d 0 obj\n%s\nendobj\n" % (number, body))

    def stream(number, entries, data):
        obj(number, b"<< %s /Length %d >>\nstream\n%s\nendstream" % (entries, len(data), data))

    obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    obj(2, b"<< /Type /Pages /Kids [] /Count 0 >>")
    stream(4, b"/Type /ObjStm /N 1 /First 4 /Filter /FlateDecode", packed)
    xref = len(out)
    rows = [(0, 0, 0xFFFF), (1, at[1], 0), (1, at[2], 0), (2, 4, 0), (1, at[4], 0), (1, xref, 0)]
    stream(5, b"/Type /XRef /Size 6 /W [1 4 2] /Root 1 0 R",
           b"".join(struct.pack(">BIH", *row) for row in rows))
    out.extend(b"startxref\n%d\n%%%%EOF\n" % xref)
    return bytes(out)


def make_zip(entries, first_stored=None):
    """A ZIP container; `first_stored` is an entry written first, uncompressed (EPUB's mimetype)."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        if first_stored:
            z.writestr(zipfile.ZipInfo(first_stored[0]), first_stored[1], zipfile.ZIP_STORED)
        for name, body in entries.items():
            z.writestr(name, body)
    return out.getvalue()


def json_lines(stdout):
    return [json.loads(line) for line in stdout.splitlines()]


class AuditCommandTest(E2ETestCase):

    def seed(self, prefix=SOURCE, files=None):
        for rel, (body, content_type, coding) in (files or course()).items():
            extra = {"ContentEncoding": coding} if coding else {}
            if isinstance(body, str):
                body = body.encode()
            self.s3.put_object(Bucket=self.bucket, Key=prefix + rel, Body=body,
                               ContentType=content_type, **extra)

    def audit(self, *args):
        return self.run_tool("audit", *args, "--id-map", "ids.csv")

    def links_by_key(self, stdout):
        """(relative key, verdict) -> ids, from --json output."""
        found = {}
        for line in json_lines(stdout):
            if line["type"] == "link":
                rel = line["key"].split("/", 1)[1]
                found.setdefault((rel, line["verdict"]), []).append(line["id"])
        return found

    def test_every_verdict_before_and_after_a_carry_over(self):
        self.seed()
        self.write_id_map(ID_ROWS)
        pdfs = 2 if HOST == "learn.example.com" else 0

        result = self.audit("25AUD_01", "--json")
        self.assertExit(result, 1)
        found = self.links_by_key(result.stdout)
        expected = {
            ("index.html", "old"): ["123"], ("index.html", "new"): ["456"],
            ("index.html", "chained"): ["202"], ("index.html", "unmapped"): ["555"],
            ("index.html", "no-id"): [""],
            ("css/style.css", "old"): ["77"],
            ("js/app.js", "old"): ["101", "123"], ("js/app.js", "unreachable"): ["123"],
            ("data.xml", "old"): ["123"],
            ("legacy.htm", "old"): ["77"],
            ("js/bundle.js", "old"): ["123"],
            ("docs/guide.pdf", "old"): ["99"],
        }
        if pdfs:
            expected[("docs/streams.pdf", "old")] = ["99"]
            expected[("docs/locked.pdf", "old")] = ["99"]
        self.assertEqual(found, expected)
        reasons = {line["key"]: line["reason"] for line in json_lines(result.stdout)
                   if line.get("verdict") == "unreachable"}
        self.assertEqual(reasons, {SOURCE + "js/app.js": "backslash"})
        summary = json_lines(result.stdout)[-1]
        self.assertEqual(summary, {
            "type": "summary", "folder": SOURCE, "objects_read": 7 + pdfs, "old": 8 + pdfs,
            "new": 1, "chained": 1, "unmapped": 1, "unreachable": 1, "no-id": 1,
            "not-carried": 0, "source-folder": 0, "unreadable": 0, "failed": True})

        # The report lists what needs attention, grouped by object in key order.
        result = self.audit("25AUD_01")
        self.assertExit(result, 1)
        out = result.stdout
        self.assertNotIn("Error:", result.stderr)
        self.assertIn(f"--- {SOURCE} ---\n  Objects read: {7 + pdfs}\n"
                      f"  Summary: {8 + pdfs} old, 1 new, 1 chained, 1 unmapped, 1 unreachable, "
                      f"1 no-id, 0 not-carried, 0 source-folder, 0 unreadable\n", out)
        self.assertIn(f"  {SOURCE}index.html\n"
                      f"    line 1, column 10: old (123) {link(123)}\n"
                      f"    line 4, column 10: unmapped (555) {link(555)}\n", out)
        self.assertIn(f"  {SOURCE}js/app.js\n"
                      f"    line 1, column 12: old (101) {link(101)}\n"
                      f"    line 2, column 12: old (123) {link(123)}\n"
                      f"    line 3, column 16: unreachable (123, backslash) {link(123)}\\n\n",
                      out)
        self.assertIn(f"  {SOURCE}legacy.htm\n"
                      f"    line 1, column 11: old (77) {link(77)}\n", out)
        self.assertIn(f"  {SOURCE}docs/guide.pdf\n"
                      f"    object 5: old (99) {link(99, 'intro')}\n", out)
        self.assertNotIn("(456)", out)  # new, chained and no-id need --verbose
        keys = [line.strip() for line in out.splitlines() if line.startswith(f"  {SOURCE}")]
        self.assertEqual(keys, sorted(keys))
        self.assertTrue(out.endswith("Problems found in 1 of 1 folder(s).\n"), out)
        verbose = self.audit("25AUD_01", "--verbose").stdout
        self.assertIn(f"line 2, column 10: new (456) {link(456)}\n", verbose)
        self.assertIn(f"line 5, column 10: no-id https://{HOST}/tutorials/intro\n", verbose)

        # After the carry-over every old link is gone; the unreachable one stays.
        self.assertExit(self.run_tool("copy", "25AUD_01", "--id-map", "ids.csv", "--execute"), 0)
        result = self.audit("26AUD_01", "--json")
        self.assertExit(result, 1)
        found = self.links_by_key(result.stdout)
        self.assertFalse([k for k in found if k[1] == "old"], found)
        self.assertEqual(sorted(k[0] for k in found if k[1] == "unreachable"),
                         ["js/app.js"])
        self.assertEqual(found[("index.html", "new")], ["456", "456", "303"])
        self.assertEqual(found[("js/bundle.js", "new")], ["456"])
        self.assertEqual(found[("js/app.js", "chained")], ["202"])
        self.assertEqual(found[("js/app.js", "new")], ["456"])
        self.assertEqual(found[("data.xml", "new")], ["456"])
        self.assertEqual(found[("legacy.htm", "new")], ["78"])
        if pdfs:
            self.assertEqual(found[("docs/locked.pdf", "new")], ["100"])
            self.assertEqual(found[("docs/streams.pdf", "new")], ["100"])

    def test_links_that_close_after_their_id_are_carried_and_audited(self):
        def escaped(lesson_id):
            return link(lesson_id).replace("/", "\\/")

        # key -> (content type, body for the IDs (a, b)); 123 -> 456, 101 -> 202.
        forms = {
            "min.css": ("text/css", lambda a, b: (
                f"a{{background:url({link(a)})}}b{{background:url({link(b)})}}").encode()),
            "min.js": ("application/javascript", lambda a, b: (
                f"fetch({link(a)}).then(r=>r);u=[{link(b)}];x={{l:{link(a)}}}").encode()),
            "template.js": ("application/javascript", lambda a, b: (
                f"const u = `${{base}}`+`{link(a)}`;\nh(`<a href=${{q}}>{link(b)}`)").encode()),
            "cdata.xml": ("application/xml", lambda a, b: (
                f"<r><![CDATA[{link(a)}]]></r><s><![CDATA[{link(b)}]]></s>").encode()),
            "bundle.js": ("application/javascript", lambda a, b: (
                f'var c={{"u":"{escaped(a)}","v":"{escaped(b)}?t=1"}};').encode()),
            "legacy.htm": ("text/html; charset=windows-1252", lambda a, b: (
                b"<p>" + link(a).encode() + b"\xa0and\xa0" + link(b).encode() + b"\xa0</p>")),
            "utf8.html": ("text/html; charset=utf-8", lambda a, b: (
                f"<p>{link(a)}\u00a0and {link(b)}\u00a0next</p>").encode()),
            "control.js": ("application/javascript", lambda a, b: (
                f"{link(a)}\x01{link(b)}\x7f").encode()),
            # HTML in script strings: the escaped quote closes the link.
            "script-html.js": ("application/javascript", lambda a, b: (
                f'var s = "<a href=\\"{link(a)}\\">go</a>";\n'
                f"var t = '<a href=\\'{link(b)}\\'>';").encode()),
            # JSON with escaped slashes inside a script string: escaped twice.
            "script-json.js": ("application/javascript", lambda a, b: (
                f'var j = JSON.parse("{{\\"h\\":\\"<a href=\\\\\\"{escaped(a)}\\\\\\">\\"}}");\n'
                f'var k = "<a href=\\"{escaped(b)}\\">";').encode()),
            # HTML in JSON with escaped slashes, as H5P content holds it
            # (--rewrite-also json).
            "content.json": ("application/json", lambda a, b: (
                f'{{"text":"<p><a href=\\"{escaped(a)}\\">go<\\/a><\\/p>",'
                f'"more":"<a href=\\"{escaped(b)}\\" target=\\"_blank\\">"}}').encode()),
        }
        files = {key: (body("123", "101"), ctype, None) for key, (ctype, body) in forms.items()}
        self.seed("25FORM_01/", files)
        self.write_id_map([("123", "456"), ("101", "202")])

        result = self.audit("25FORM_01", "--json", "--rewrite-also", "json")
        self.assertExit(result, 1)
        found = self.links_by_key(result.stdout)
        expected = {(key, "old"): sorted(["123", "101", "123"] if key == "min.js" else ["123", "101"])
                    for key in forms}
        self.assertEqual({k: sorted(v) for k, v in found.items()}, expected)

        self.assertExit(self.run_tool("copy", "25FORM_01", "--id-map", "ids.csv", "--execute",
                                      "--rewrite-also", "json"), 0)
        for key, (_, body) in forms.items():
            self.assertEqual(self.get("26FORM_01/" + key)[0], body("456", "202"), key)

        result = self.audit("26FORM_01", "--json", "--rewrite-also", "json")
        self.assertExit(result, 0)
        found = self.links_by_key(result.stdout)
        self.assertEqual(sorted({k[1] for k in found}), ["new"], found)
        self.assertEqual(len(found), len(forms))

    def test_links_into_the_source_folder(self):
        bucket = self.bucket

        # key -> (content type, body for the folder name f).
        forms = {
            "root.html": ("text/html", lambda f: f'<a href="/{f}/p2.html">'),
            "relative.html": ("text/html", lambda f: f'<a href="../{f}/p2.html"><a href="p2.html">'),
            "sub/deep.css": ("text/css", lambda f: f"a{{background:url(../../{f}/i.png)}}"),
            "bucket-host.html": ("text/html", lambda f: f'<a href="https://{bucket}/{f}/p">'),
            "virtual.js": ("application/javascript",
                           lambda f: f'u="https://{bucket}.s3.us-west-1.amazonaws.com/{f}/p";'),
            "path-style.js": ("application/javascript",
                              lambda f: f'u="https://s3.us-west-1.amazonaws.com/{bucket}/{f}/p";'),
            "website-dash.html": ("text/html", lambda f: (
                f'<a href="http://{bucket}.s3-website-us-west-1.amazonaws.com/{f}/">')),
            "website-dot.html": ("text/html", lambda f: (
                f'<a href="http://{bucket}.s3-website.eu-west-1.amazonaws.com/{f}/p">')),
            "content.json": ("application/json", lambda f: (
                f'{{"u":"https:\\/\\/{bucket}\\/{f}\\/p"}}')),
        }
        elsewhere = "<a href=\"https://other.example.com/25FL_01/p\"><a href=\"/x/25FL_01/p\">"
        files = {key: (body("25FL_01"), ctype, None) for key, (ctype, body) in forms.items()}
        files["elsewhere.html"] = (elsewhere, "text/html", None)
        self.seed("25FL_01/", files)
        self.write_id_map([("123", "456")])

        # Without the option: left as they are, counted, exit status unchanged.
        result = self.run_tool("copy", "25FL_01", "--id-map", "ids.csv", "--execute",
                               "--rewrite-also", "json")
        self.assertExit(result, 0)
        self.assertIn(f"Links into the source folder left as they are: {len(forms)}\n",
                      result.stdout)
        for key, (_, body) in forms.items():
            self.assertEqual(self.get("26FL_01/" + key)[0], body("25FL_01").encode(), key)

        result = self.audit("26FL_01", "--json", "--rewrite-also", "json")
        self.assertExit(result, 1)
        found = self.links_by_key(result.stdout)
        self.assertEqual(sorted(k for k, _ in found), sorted(forms), found)
        self.assertEqual({v for _, v in found}, {"source-folder"})
        summary = [line for line in json_lines(result.stdout) if line["type"] == "summary"][0]
        self.assertEqual(summary["source-folder"], len(forms))

        # With it: only the folder segment changes, and the audit passes.
        result = self.run_tool("copy", "25FL_01", "--id-map", "ids.csv", "--execute", "--force",
                               "--rewrite-also", "json", "--rewrite-folder-links")
        self.assertExit(result, 0)
        self.assertNotIn("Links into the source folder", result.stdout)
        for key, (_, body) in forms.items():
            self.assertEqual(self.get("26FL_01/" + key)[0], body("26FL_01").encode(), key)
        self.assertEqual(self.get("26FL_01/elsewhere.html")[0], elsewhere.encode())
        self.assertExit(self.audit("26FL_01", "--rewrite-also", "json"), 0)

    def test_text_the_copy_does_not_rewrite_is_read_and_not_carried(self):
        old, new = link(123), link(456)
        files = {
            "exercise/content.json": ('{"next":"' + old.replace("/", "\\/") + '"}',
                                      "application/json", None),
            "diagram.svg": (f'<svg><a xlink:href="{new}"><text>go</text></a></svg>',
                            "image/svg+xml", None),
            "captions/en.vtt": (f"WEBVTT\n\n00:01.000 --> 00:04.000\nSee {new}\n", "text/vtt",
                                None),
            "notes/README.md": (f"Read [the lesson]({link(303)}) first.\n", "text/markdown", None),
            "LESSON": (f"{link(555)}\n", "text/plain; charset=utf-8", None),
            "blob": (f"{old}\n", "application/octet-stream", None),
            "images/photo.jpg": (old, "image/jpeg", None),
            "index.html": (f'<a href="{new}">x</a>', "text/html", None),
            "handout.docx": (make_zip({
                "[Content_Types].xml": "<Types/>",
                "word/document.xml": '<w:document><w:hyperlink r:id="rId4"/></w:document>',
                "word/_rels/document.xml.rels":
                    f'<Relationships><Relationship Id="rId4" Target="{new}" '
                    'TargetMode="External"/></Relationships>',
                "word/media/image1.png": b"\x89PNG" + bytes(500)}),
                "application/vnd.openxmlformats-officedocument.wordprocessingml.document", None),
            "book.epub": (make_zip({
                "META-INF/container.xml": "<container/>",
                "OEBPS/chapter1.xhtml": f'<html><body><a href="{link(555)}">x</a></body></html>'},
                first_stored=("mimetype", "application/epub+zip")), "application/epub+zip", None),
        }
        self.seed("25KIND_01/", files)
        self.write_id_map(ID_ROWS)

        result = self.run_tool("audit", "25KIND_01", "--id-map", "ids.csv", "--json", "--verbose")
        self.assertExit(result, 1)  # the old ID in the JSON
        lines = json_lines(result.stdout)
        found = sorted((line["key"].split("/", 1)[1], line.get("kind"), line["id"])
                       for line in lines
                       if line["type"] == "link" and line["verdict"] == "not-carried")
        self.assertEqual(found, [("LESSON", "txt", "555"), ("book.epub", "epub", "555"),
                                 ("captions/en.vtt", "vtt", "456"),
                                 ("diagram.svg", "svg", "456"),
                                 ("exercise/content.json", "json", "123"),
                                 ("handout.docx", "docx", "456"),
                                 ("notes/README.md", "md", "303")])
        entries = {line["key"].split("/", 1)[1]: line.get("entry") for line in lines
                   if line["type"] == "link"}
        self.assertEqual(entries["handout.docx"], "word/_rels/document.xml.rels")
        self.assertEqual(entries["book.epub"], "OEBPS/chapter1.xhtml")
        self.assertEqual((lines[-1]["objects_read"], lines[-1]["not-carried"]), (8, 7))
        read = [m for _, m in log_messages(result.stderr) if m.startswith("Reading ")]
        self.assertEqual(len(read), 8, read)
        self.assertFalse([m for m in read if "photo.jpg" in m or "blob" in m], read)

        # Without an old ID among them, not-carried links are reported only.
        self.delete_under("25KIND_01/exercise/")
        result = self.audit("25KIND_01")
        self.assertExit(result, 0)
        self.assertIn(f"    line 1, column 19: not-carried (md, 303) {link(303)})\n",
                      result.stdout)
        self.assertIn(", 6 not-carried, ", result.stdout)
        self.assertIn(f"    word/_rels/document.xml.rels, line 1, column 48: not-carried (docx, 456) "
                      f"{new}\n", result.stdout)

    def test_compare_finds_missing_and_changed_objects(self):
        files = {
            "index.html": (f'<a href="{link(456)}">x</a>\n', "text/html", None),
            "img/a.png": (b"A" * 50, "image/png", None),
            "img/b.png": (b"B" * 50, "image/png", None),
            "notes.css": ("p { color: red }\n", "text/css", None),
        }
        self.seed(SOURCE, files)
        self.write_id_map(ID_ROWS)
        self.assertExit(self.run_tool("copy", "25AUD_01", "--id-map", "ids.csv", "--execute"), 0)

        result = self.audit("26AUD_01", "--compare")
        self.assertExit(result, 0)
        self.assertIn("  Summary: 0 old, 1 new, 0 chained, 0 unmapped, 0 unreachable, 0 no-id, "
                      "0 not-carried, 0 source-folder, 0 unreadable, 0 missing, 0 extra, "
                      "0 differing\n",
                      result.stdout)

        # An extra object is reported, and only reported.
        self.put(DEST + "img/c.png", b"C")
        result = self.audit("26AUD_01", "--compare")
        self.assertExit(result, 0)
        self.assertIn(f"  Compared with {SOURCE}:\n    - extra: {DEST}img/c.png (1 bytes)\n",
                      result.stdout)

        self.s3.delete_object(Bucket=self.bucket, Key=DEST + "img/a.png")
        self.put(DEST + "img/b.png", b"B" * 49)
        self.put(DEST + "notes.css", "p { color: blue }\n")  # rewritten files may change size
        result = self.audit("26AUD_01", "--compare")
        self.assertExit(result, 1)
        self.assertIn("0 unreadable, 1 missing, 1 extra, 1 differing\n", result.stdout)
        self.assertIn(f"  Compared with {SOURCE}:\n"
                      f"    - missing: {DEST}img/a.png (50 bytes)\n"
                      f"    - differs: {DEST}img/b.png (49 bytes, last year 50 bytes)\n"
                      f"    - extra: {DEST}img/c.png (1 bytes)\n\n", result.stdout)

        result = self.audit("26AUD_01", "--compare", "--json")
        compared = [line for line in json_lines(result.stdout) if line["type"] == "compare"]
        self.assertEqual(compared, [
            {"type": "compare", "folder": DEST, "status": "missing", "key": DEST + "img/a.png",
             "previous_key": SOURCE + "img/a.png", "previous_size": 50},
            {"type": "compare", "folder": DEST, "status": "differs", "key": DEST + "img/b.png",
             "previous_key": SOURCE + "img/b.png", "size": 49, "previous_size": 50},
            {"type": "compare", "folder": DEST, "status": "extra", "key": DEST + "img/c.png",
             "previous_key": SOURCE + "img/c.png", "size": 1},
        ])

    def test_a_prefix_audits_every_course_folder_with_workers(self):
        self.write_id_map(ID_ROWS)
        for name in ("26CA_01", "26CB_01", "26CC_02", "26CD_01", "26CE_01"):
            self.seed(name + "/", {
                "page.html": (f'<a href="{link(456)}">x</a>\n', "text/html", None),
                "a.js": (f'go("{link(303)}");\n', "text/javascript", None)})
        self.put("26Cjunk/page.html", f'<a href="{link(123)}">x</a>')  # not a course folder
        # Its key holds ESC and BEL, which reach the terminal escaped.
        bad = "26CB_01/bad\x1b]0;x\x07.html"
        self.s3.put_object(Bucket=self.bucket, Key=bad, Body=b"not gzip", ContentEncoding="gzip",
                           ContentType="text/html")

        result = self.audit("26C", "--workers", "3")
        self.assertExit(result, 1)
        # Each folder's section comes out whole as the folder is done, in
        # the order the folders finish.
        heads = [line for line in result.stdout.splitlines() if line.startswith("--- ")]
        self.assertCountEqual(heads, ["--- 26CA_01/ ---", "--- 26CB_01/ ---", "--- 26CC_02/ ---",
                                      "--- 26CD_01/ ---", "--- 26CE_01/ ---"])
        for section in result.stdout.split("\n--- ")[1:]:
            self.assertRegex(section, r"^26C\w+/ ---\n  Objects read: \d+\n  Summary: ")
        self.assertIn("  26CB_01/bad\\x1b]0;x\\a.html\n    unreadable: decoding its content: ",
                      result.stdout)
        self.assertTrue(result.stdout.endswith("Problems found in 1 of 5 folder(s).\n"))

        self.s3.delete_object(Bucket=self.bucket, Key=bad)
        result = self.audit("26C", "--workers", "200", "--json")
        self.assertExit(result, 0)
        lines = json_lines(result.stdout)
        summaries = [line for line in lines if line["type"] == "summary"]
        self.assertCountEqual([s["folder"] for s in summaries],
                              ["26CA_01/", "26CB_01/", "26CC_02/", "26CD_01/", "26CE_01/"])
        # A folder's lines end with its summary, before the next folder's begin.
        folders = [line["folder"] for line in lines]
        ends = [i for i, line in enumerate(lines) if line["type"] == "summary"]
        for start, end in zip([0] + [e + 1 for e in ends], ends):
            self.assertEqual(set(folders[start:end + 1]), {folders[end]})
        self.assertTrue(all(s["new"] == 2 and not s["failed"] for s in summaries), summaries)

    def test_each_folder_is_reported_as_it_completes_with_a_status_line_on_a_terminal(self):
        self.write_id_map(ID_ROWS)
        names = ["26SA_01", "26SB_01", "26SC_01", "26SD_01"]
        for name in names:
            self.seed(name + "/", {
                "page.html": (f'<a href="{link(456)}">x</a>\n', "text/html", None),
                "a.js": (f'go("{link(123)}");\n', "text/javascript", None)})
        # The first folder in list order is held up: each of its reads waits
        # 2 s at the proxy, so it is the last to finish.
        slow = f"GET:/{self.bucket}/26SA_01/*=delay"
        with FaultProxy(self.server.endpoint, permanent=[slow], delay_range=(2, 2)) as proxy:
            # Standard error is a terminal of 100 columns; standard output
            # is a pipe read line by line while the audit runs.
            master, slave = pty.openpty()
            fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 30, 100, 0, 0))
            env = {**self.server.env(self.home), "AWS_ENDPOINT_URL_S3": proxy.endpoint,
                   "TERM": "xterm"}
            proc = subprocess.Popen(
                [self.binary, "audit", "26S", "--id-map", "ids.csv", "--json", "--workers", "4",
                 "--bucket", self.bucket],
                cwd=self.workdir, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                stderr=slave)
            os.close(slave)
            terminal = bytearray()

            def read_terminal():
                while True:
                    try:
                        data = os.read(master, 4096)
                    except OSError:  # EIO once the binary has closed its end
                        return
                    if not data:
                        return
                    terminal.extend(data)

            reader = threading.Thread(target=read_terminal)
            reader.start()
            lines, held_up_reads = [], []
            try:
                for raw in proc.stdout:
                    lines.append(json.loads(raw))
                    held_up_reads.append(proxy.counters()["permanent"].get(slow, 0))
            finally:
                status = proc.wait(timeout=RUN_TIMEOUT_SECONDS)
                proc.stdout.close()
                reader.join()
                os.close(master)
        self.assertEqual(status, 1, terminal.decode(errors="replace"))  # 123 is an old ID

        # JSON Lines only, each naming its folder; each folder's lines come
        # whole, in the order the folders finished, the held-up one last.
        self.assertTrue(all(line.get("folder") in [n + "/" for n in names] for line in lines), lines)
        summaries = [line["folder"] for line in lines if line["type"] == "summary"]
        self.assertCountEqual(summaries, [n + "/" for n in names])
        self.assertEqual(summaries[-1], "26SA_01/")
        order = [line["folder"] for line in lines]
        self.assertEqual(order, sorted(order, key=summaries.index))
        # The first folders' reports came out before the held-up folder got
        # to its second object.
        first_summary = next(i for i, line in enumerate(lines) if line["type"] == "summary")
        self.assertLess(held_up_reads[first_summary], 2, "the first report came only at the end")
        self.assertEqual(held_up_reads[-1], 2)

        # The terminal showed the status line while it ran and nothing of it
        # is left at the end; the log lines went past it.
        shown = terminal.decode(errors="replace")
        # A folder with findings counts as failed there, as in the exit status.
        self.assertRegex(shown, r"\[[0-3]/4 folders(?:, \d failed)?\] \d+ objects? read, 0 failed, "
                                r"\d+:\d\d elapsed")
        self.assertNotIn("copied", shown)
        self.assertIn('msg="[1/4] Audited 26SA_01/"', shown)
        self.assertNotIn("objects read", shown.rsplit("\n", 1)[-1].split("\r")[-1])

    @unittest.skipIf(HOST != "learn.example.com", "the fixtures link to learn.example.com")
    def test_pdfs_are_read_as_a_reader_reads_them(self):
        # A carried-over file with a cross-reference stream keeps its old
        # object versions behind an incremental update; a bomb decodes its
        # object stream to 40 MiB from a file of a few KiB.
        files = {
            "docs/xref.pdf": (fixture("xref-stream.pdf"), "application/pdf", None),
            "docs/hybrid.pdf": (fixture("hybrid.pdf"), "application/pdf", None),
            "docs/bomb.pdf": (object_stream_pdf(link(99, "intro"), 40 << 20), "application/pdf",
                              None),
            "docs/small.pdf": (object_stream_pdf(link(99, "intro"), 1000), "application/pdf", None),
        }
        self.seed(SOURCE, files)
        self.write_id_map(ID_ROWS)
        refused = "reading its PDF structure: its streams decode to more than 33554432 bytes"

        result = self.audit("25AUD_01", "--json")
        self.assertExit(result, 1)
        lines = json_lines(result.stdout)
        self.assertEqual([(line["key"], line["error"]) for line in lines
                          if line["type"] == "unreadable"], [(SOURCE + "docs/bomb.pdf", refused)])
        self.assertEqual(self.links_by_key(result.stdout), {
            ("docs/xref.pdf", "old"): ["99", "99"], ("docs/hybrid.pdf", "old"): ["99", "99"],
            ("docs/small.pdf", "old"): ["99"]})

        result = self.run_tool("copy", "25AUD_01", "--id-map", "ids.csv", "--execute")
        self.assertExit(result, 1)
        self.assertIn(f"Failed to process docs/bomb.pdf: {refused}", result.stderr)
        self.assertEqual(self.keys(DEST), [DEST + rel for rel in
                                           ("docs/hybrid.pdf", "docs/small.pdf", "docs/xref.pdf")])

        # The copies hold the new IDs only, as a reader sees them; the bomb
        # was never written.
        result = self.audit("26AUD_01", "--compare", "--json")
        self.assertExit(result, 1)
        self.assertEqual(self.links_by_key(result.stdout), {
            ("docs/xref.pdf", "new"): ["100", "100"], ("docs/hybrid.pdf", "new"): ["100", "100"],
            ("docs/small.pdf", "new"): ["100"]})
        summary = json_lines(result.stdout)[-1]
        self.assertEqual((summary["old"], summary["unreadable"], summary["missing"]), (0, 0, 1),
                         summary)

    @unittest.skipIf(HOST != "learn.example.com", "the fixtures link to learn.example.com")
    def test_objects_the_copy_cannot_rewrite_are_listed_and_warnings_are_not(self):
        # A damaged object stream, and a page whose gzip body ends early:
        # the copy carries both unchanged and names them; the audit lists
        # both as unreadable. A page stream whose /Length is off is read past
        # by both (its text shows "/URI", so its object is read).
        damaged = bytearray(fixture("object-streams.pdf"))
        data = damaged.index(b"stream\n") + 7
        damaged[data + 20] ^= 0x55
        readable = make_pdf("see /URI keys", annotation_uri=link(99, "intro"))
        length = readable.index(b"/Length ") + 8
        end = readable.index(b" ", length)
        readable = (readable[:length] + b"%0*d" % (end - length, int(readable[length:end]) - 5)
                    + readable[end:])
        files = {
            "docs/damaged.pdf": (bytes(damaged), "application/pdf", None),
            "docs/readable.pdf": (readable, "application/pdf", None),
            "broken.html": (gzip.compress(f'<a href="{link(123)}">x</a>'.encode())[:20],
                            "text/html", "gzip"),
        }
        self.seed(SOURCE, files)
        self.write_id_map(ID_ROWS)
        cannot = [SOURCE + "broken.html", SOURCE + "docs/damaged.pdf"]

        result = self.run_tool("copy", "25AUD_01", "--id-map", "ids.csv", "--execute")
        self.assertExit(result, 1)
        self.assertIn("  Files copied without rewriting: 2\n"
                      + "".join(f"    - {key}\n" for key in cannot), result.stdout)
        self.assertIn("docs/readable.pdf: PDF structure read past 1 problem(s)", result.stderr)
        self.assertNotIn("docs/readable.pdf: PDF structure could not be read", result.stderr)

        result = self.audit("25AUD_01", "--json")
        self.assertExit(result, 1)
        lines = json_lines(result.stdout)
        self.assertEqual(sorted(line["key"] for line in lines if line["type"] == "unreadable"),
                         cannot)
        self.assertEqual(self.links_by_key(result.stdout)[("docs/readable.pdf", "old")], ["99"])

    def test_errors_before_the_audit(self):
        self.write_id_map(ID_ROWS)
        self.put(SOURCE + "index.html", "x")
        cases = [
            (("audit", "25AUD_01"), "Error: --id-map is required\n"),
            (("audit", "25AUD_01", "--id-map", "ids.csv", "--workers", "0"),
             "Error: workers must be between 1 and 200, got 0\n"),
            (("audit", "25AUD_01", "--id-map", "ids.csv", "--workers", "201"),
             "Error: workers must be between 1 and 200, got 201\n"),
            (("audit", "25AUD_01", "--id-map", "missing.csv"), "Error: reading ID map: "),
            (("audit", "24AUD_01", "--id-map", "ids.csv"),
             f'Error: folder "24AUD_01/" does not exist in bucket "{self.bucket}"\n'),
            (("audit", "24", "--id-map", "ids.csv"),
             'Error: no folders found matching prefix "24"\n'),
            (("audit", "--id-map", "ids.csv"), "Error: accepts 1 arg(s), received 0\n"),
        ]
        for args, error in cases:
            result = self.run_tool(*args)
            self.assertExit(result, 1)
            self.assertTrue(result.stderr.startswith(error), f"{args}: {result.stderr}")
            self.assertIn("Usage:\n  coursecarry audit <folder-or-prefix>", result.stderr)


if __name__ == "__main__":
    unittest.main()
