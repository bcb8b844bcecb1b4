"""End-to-end tests of --rewrite-also against a local S3 server, with Office,
OpenDocument and EPUB files made by real tools and an H5P package laid out as
H5P exports it (testdata/kinds, made by testdata/kinds/make.sh): the default run leaves them alone, the opted-in run
rewrites their links where they stand and keeps every other byte, signed
and damaged containers are refused as they should be, and the audit judges
what the option names like the default set."""

import io
import json
import os
import subprocess
import tempfile
import unittest
import zipfile

from support import HOST, E2ETestCase, link

KINDS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "testdata", "kinds")
CONTAINERS = ["handout.docx", "handout.odt", "table.xlsx", "formulas.xlsx", "formulas.ods",
              "slides.pptx", "slides.odp", "book.epub", "lesson.h5p"]
ID_ROWS = [("123", "456"), ("101", "202")]
OLD = ["casting/123", "safety/101"]
NEW = ["casting/456", "safety/202"]


def fixture(name):
    with open(os.path.join(KINDS, name), "rb") as f:
        return f.read()


def texts():
    """relative key -> (body, content type) of the text kinds."""
    return {
        "exercise/content.json": ('{"library":"H5P.Link","params":{"url":"'
                                  + link(123, "casting").replace("/", "\\/") + '"}}',
                                  "application/json"),
        "diagram.svg": (fixture("diagram.svg").decode(), "image/svg+xml"),
        "captions/en.vtt": (f"WEBVTT\n\n00:01.000 --> 00:04.000\nSee {link(101, 'safety')}\n",
                            "text/vtt"),
        "notes/README.md": (f"Read [the lesson]({link(123, 'casting')}) first.\n",
                            "text/markdown"),
        "notes/links.txt": (f"{link(101, 'safety')}\n", "text/plain"),
    }


def spans(archive):
    """entry name -> the entry's local header and data, byte for byte."""
    out = {}
    with zipfile.ZipFile(io.BytesIO(archive)) as z:
        for info in z.infolist():
            start = info.header_offset
            name_len = int.from_bytes(archive[start + 26:start + 28], "little")
            extra_len = int.from_bytes(archive[start + 28:start + 30], "little")
            out[info.filename] = archive[start:start + 30 + name_len + extra_len
                                         + info.compress_size]
    return out


def unzip_test(archive):
    with tempfile.NamedTemporaryFile(suffix=".zip") as f:
        f.write(archive)
        f.flush()
        return subprocess.run(["unzip", "-t", f.name], capture_output=True, text=True)


@unittest.skipUnless(HOST == "learn.example.com", "the fixtures link to learn.example.com")
class RewriteAlsoTest(E2ETestCase):

    def seed(self, prefix):
        for name in CONTAINERS:
            self.put(prefix + name, fixture(name), "application/octet-stream")
        for rel, (body, content_type) in texts().items():
            self.put(prefix + rel, body, content_type)
        self.put(prefix + "index.html", f'<a href="{link(123, "casting")}">x</a>', "text/html")

    def test_copy_rewrites_only_the_kinds_asked_for_and_keeps_every_other_byte(self):
        self.seed("25KIND_01/")
        self.write_id_map(ID_ROWS)

        result = self.run_tool("copy", "25KIND_01", "--id-map", "ids.csv",
                               "--rewrite-also", "pdf,json")
        self.assertExit(result, 1)
        self.assertIn('Error: --rewrite-also: unknown kind "pdf" (known: json, svg, vtt, md, '
                      'txt, docx, pptx, xlsx, odt, odp, ods, epub, h5p, or all)\n', result.stderr)
        self.assertIn("Usage:", result.stderr)

        result = self.run_tool("copy", "25KIND_01", "--id-map", "ids.csv",
                               "--rewrite-also", "json,docx,epub")
        self.assertExit(result, 0)
        self.assertIn("  Other kinds (--rewrite-also): 3\n", result.stdout)
        self.assertIn("  Rewritten as --rewrite-also json, docx, epub asks:\n"
                      "    - book.epub (epub)\n    - exercise/content.json (json)\n"
                      "    - handout.docx (docx)\n", result.stdout)

        # Without the option every one of them arrives as it was.
        self.assertExit(self.run_tool("copy", "25KIND_01", "--id-map", "ids.csv", "--execute"), 0)
        for name in CONTAINERS:
            self.assertEqual(self.get("26KIND_01/" + name)[0], fixture(name), name)
        for rel, (body, _) in texts().items():
            self.assertEqual(self.get("26KIND_01/" + rel)[0], body.encode(), rel)

        result = self.run_tool("copy", "25KIND_01", "--id-map", "ids.csv", "--execute",
                               "--force", "--rewrite-also", "all")
        self.assertExit(result, 0)
        self.assertIn("Files with URL updates: 15\n", result.stdout)
        for rel, (body, _) in texts().items():
            got = self.get("26KIND_01/" + rel)[0].decode()
            self.assertEqual(got, body.replace("/123", "/456").replace("\\/123", "\\/456")
                             .replace("/101", "/202"), rel)
        for name in CONTAINERS:
            before, after = fixture(name), self.get("26KIND_01/" + name)[0]
            checked = unzip_test(after)
            self.assertEqual(checked.returncode, 0, f"{name}: {checked.stdout}")
            old_spans, new_spans = spans(before), spans(after)
            self.assertEqual(list(old_spans), list(new_spans), name)  # same entries, same order
            with zipfile.ZipFile(io.BytesIO(before)) as zb, zipfile.ZipFile(io.BytesIO(after)) as za:
                self.assertEqual(zb.comment, za.comment)
                changed = []
                for info in zb.infolist():
                    old_text, new_text = zb.read(info), za.read(info.filename)
                    after_info = za.getinfo(info.filename)
                    self.assertEqual(info.date_time, after_info.date_time)
                    if old_text == new_text:
                        self.assertEqual(old_spans[info.filename], new_spans[info.filename],
                                         f"{name}: {info.filename}")
                    else:
                        changed.append(info.filename)
                        for old, new in zip(OLD, NEW):
                            self.assertEqual(new_text, new_text.replace(old.encode(), b"!"))
                        self.assertEqual(old_text.replace(b"/123", b"/456")
                                         .replace(b"/101", b"/202"), new_text)
                self.assertTrue(changed, name)
            if name.endswith((".epub", ".odt", ".odp")):
                self.assertEqual(after[:30], before[:30])
            if name.endswith(".epub"):
                self.assertEqual(after[30:58], b"mimetypeapplication/epub+zip")
            if name.endswith(".h5p"):
                # HTML in JSON with escaped slashes and in a script string;
                # the image is carried over unread.
                self.assertEqual(sorted(changed), ["H5P.AdvancedText-1.1/text.js",
                                                   "content/content.json"])
                with zipfile.ZipFile(io.BytesIO(after)) as z:
                    self.assertIn(b'href=\\"https:\\/\\/learn.example.com\\/tutorials\\/'
                                  b'casting\\/456\\"', z.read("content/content.json"))
                    self.assertIn(b'href=\\"https://learn.example.com/tutorials/safety/202\\"',
                                  z.read("H5P.AdvancedText-1.1/text.js"))

    def test_batch_takes_the_option_too(self):
        self.seed("25KIND_01/")
        self.seed("25KIND_02/")
        self.write_id_map(ID_ROWS)
        result = self.run_tool("batch", "25KIND", "--id-map", "ids.csv", "--all",
                               "--rewrite-also", "docx,bogus")
        self.assertExit(result, 1)
        self.assertIn('Error: --rewrite-also: unknown kind "bogus"', result.stderr)

        result = self.run_tool("batch", "25KIND", "--id-map", "ids.csv", "--all",
                               "--rewrite-also", "epub,DOCX")
        self.assertExit(result, 0)
        self.assertIn("Also:     docx, epub (--rewrite-also)\n", result.stdout)

        result = self.run_tool("batch", "25KIND", "--id-map", "ids.csv", "--all", "--execute",
                               "--workers", "2", "--rewrite-also", "docx,epub")
        self.assertExit(result, 0)
        for folder in ("26KIND_01/", "26KIND_02/"):
            for name in ("handout.docx", "book.epub"):
                body = self.get(folder + name)[0]
                with zipfile.ZipFile(io.BytesIO(body)) as z:
                    text = b"".join(z.read(i) for i in z.infolist())
                self.assertIn(b"casting/456", text, folder + name)
                self.assertNotIn(b"casting/123", text, folder + name)
            # Kinds left out of the option arrive as they were.
            self.assertEqual(self.get(folder + "slides.pptx")[0], fixture("slides.pptx"))
            self.assertEqual(self.get(folder + "diagram.svg")[0], fixture("diagram.svg"))

    def test_signed_and_damaged_containers(self):
        signed = io.BytesIO(fixture("handout.docx"))
        with zipfile.ZipFile(signed, "a") as z:
            z.writestr("_xmlsignatures/sig1.xml", "<Signature/>")
        damaged = bytearray(fixture("slides.pptx"))
        at = damaged.find(b"ppt/slides/_rels/slide1.xml.rels")
        damaged[at + 60] ^= 0xFF  # inside its compressed data: the CRC fails
        self.put("25SIGN_01/signed.docx", signed.getvalue())
        self.put("25SIGN_01/damaged.pptx", bytes(damaged))
        self.put("25SIGN_01/index.html", f'<a href="{link(123)}">x</a>', "text/html")
        self.write_id_map(ID_ROWS)

        result = self.run_tool("copy", "25SIGN_01", "--id-map", "ids.csv", "--execute",
                               "--rewrite-also", "docx,pptx")
        self.assertExit(result, 1)
        self.assertIn("  Errors:                 1\n", result.stdout)
        self.assertIn("  Files copied without rewriting: 1\n    - 25SIGN_01/signed.docx\n",
                      result.stdout)
        self.assertIn("the document is signed", result.stderr)
        self.assertIn("Failed to process damaged.pptx", result.stderr)
        self.assertEqual(self.get("26SIGN_01/signed.docx")[0], signed.getvalue())
        self.assertNotIn("26SIGN_01/damaged.pptx", self.keys("26SIGN_01/"))

    def test_audit_judges_the_named_kinds_like_the_default_set(self):
        self.seed("25KIND_01/")
        self.write_id_map(ID_ROWS)

        # A mixed folder: every planted link is listed with its kind.
        result = self.run_tool("audit", "25KIND_01", "--id-map", "ids.csv", "--json")
        self.assertExit(result, 1)
        lines = [json.loads(line) for line in result.stdout.splitlines()]
        found = sorted((line["key"].split("/", 1)[1], line["verdict"], line.get("kind", ""),
                        line["id"]) for line in lines if line["type"] == "link")
        expected = [("index.html", "old", "", "123")]
        for rel, ids in [("captions/en.vtt", ["101"]), ("diagram.svg", ["123"]),
                         ("exercise/content.json", ["123"]), ("notes/README.md", ["123"]),
                         ("notes/links.txt", ["101"])]:
            expected += [(rel, "not-carried", rel.rsplit(".", 1)[1], i) for i in ids]
        for name in CONTAINERS:
            expected += [(name, "not-carried", name.rsplit(".", 1)[1], i) for i in ["101", "123"]]
        self.assertEqual(found, sorted(expected))

        result = self.run_tool("audit", "25KIND_01", "--id-map", "ids.csv", "--json",
                               "--rewrite-also", "all")
        self.assertExit(result, 1)
        lines = [json.loads(line) for line in result.stdout.splitlines()]
        verdicts = {line["verdict"] for line in lines if line["type"] == "link"}
        self.assertEqual(verdicts, {"old"})

        self.assertExit(self.run_tool("copy", "25KIND_01", "--id-map", "ids.csv", "--execute",
                                      "--rewrite-also", "all"), 0)
        result = self.run_tool("audit", "26KIND_01", "--id-map", "ids.csv", "--compare",
                               "--rewrite-also", "all")
        self.assertExit(result, 0)
        self.assertIn("Also:     json, svg, vtt, md, txt, docx, pptx, xlsx, odt, odp, ods, epub, "
                      "h5p (--rewrite-also)\n", result.stdout)


if __name__ == "__main__":
    unittest.main()
