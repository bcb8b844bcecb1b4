"""End-to-end tests of `coursecarry copy` over PDFs made by real tools
(LibreOffice's export, qpdf's linearization, a pdfsig signature; see
src/replacer/pdf/testdata/office/make.sh): every link a reader follows carries
its new ID, the signature still verifies, the linearization still checks,
and the pages draw as before. A certified file that allows no change is
copied as it is and named."""

import os
import shutil
import subprocess
import tempfile
import unittest

from support import HOST, E2ETestCase, log_messages
from pdf_fixture import assemble_pdf  # found through the path support sets up

OFFICE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "replacer",
                      "pdf", "testdata", "office")
SOURCE = "25REAL_01/"
DEST = "26REAL_01/"
# Every ID changes length, so offsets move.
ID_ROWS = [("99", "1000"), ("4711", "47"), ("123", "1234")]
WANT_URLS = [f"https://{HOST}/tutorials/intro/1000",
             f"https://{HOST}/tutorials/cooling/1234#t=30",
             f"https://{HOST}/tutorials/gating/47?autoplay=1"]
TOOLS = ("pdfinfo", "pdfsig", "pdftoppm", "qpdf")


def certified_pdf(permissions):
    """A classic PDF certified with DocMDP `permissions` ("/P 2", or "" for
    none; a stand-in: its signature bytes are not real), with a link
    annotation to intro/99."""
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [6 0 R] /SigFlags 3 >>"
        b" /Perms << /DocMDP 7 0 R >> >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
        b" /Annots [5 0 R 6 0 R] >>",
        b"<< /Length 0 >>\nstream\n\nendstream",
        b"<< /Type /Annot /Subtype /Link /Rect [72 700 300 720] /A << /S /URI /URI (https://"
        + HOST.encode() + b"/tutorials/intro/99) >> >>",
        b"<< /FT /Sig /T (Certification) /Type /Annot /Subtype /Widget /Rect [0 0 0 0]"
        b" /P 3 0 R /V 7 0 R >>",
        b"<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached"
        b" /ByteRange [0 10 20 30] /Contents <00> /Reference [<< /Type /SigRef"
        b" /TransformMethod /DocMDP /TransformParams << /Type /TransformParams "
        + permissions.encode() + b" /V /1.2 >> >>] >>",
    ]
    return assemble_pdf(objects, version=b"1.7")


def fixture(name):
    with open(os.path.join(OFFICE, name), "rb") as f:
        return f.read()


class ToolFiles:
    """Runs poppler's and qpdf's command-line tools on bytes, in a temporary
    directory of its own."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="real_pdf_")
        self.serial = 0

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, body):
        self.serial += 1
        path = os.path.join(self.dir, f"{self.serial}.pdf")
        with open(path, "wb") as f:
            f.write(body)
        return path

    def run(self, *command, body):
        return subprocess.run([*command, self.path(body)], capture_output=True, text=True,
                              timeout=120)

    def pages(self, body):
        """The pages as pdftoppm draws them at 50 dots per inch."""
        out = os.path.join(self.dir, f"pages{self.serial + 1}")
        subprocess.run(["pdftoppm", "-r", "50", self.path(body), out], check=True, timeout=120)
        drawn = []
        for name in sorted(n for n in os.listdir(self.dir) if n.startswith(os.path.basename(out))):
            with open(os.path.join(self.dir, name), "rb") as f:
                drawn.append(f.read())
        return drawn


@unittest.skipIf(HOST != "learn.example.com", "the fixtures link to learn.example.com")
@unittest.skipIf(any(shutil.which(tool) is None for tool in TOOLS), "needs poppler-utils and qpdf")
class RealPdfTest(E2ETestCase):

    def setUp(self):
        super().setUp()
        self.tools = ToolFiles()
        self.addCleanup(self.tools.close)

    def urls(self, body):
        listed = self.tools.run("pdfinfo", "-url", body=body).stdout.splitlines()[1:]
        return sorted(line.split()[-1] for line in listed)

    def test_signed_linearized_and_exported_pdfs_carry_new_ids_and_stay_valid(self):
        names = ("office-links.pdf", "office-linearized.pdf", "office-signed.pdf")
        for name in names:
            self.put(SOURCE + name, fixture(name), "application/pdf")
        self.write_id_map(ID_ROWS)

        result = self.run_tool("copy", SOURCE[:-1], "--id-map", "ids.csv", "--execute")
        self.assertExit(result, 0)
        self.assertNotIn("level=warning", result.stderr)
        for name in names:
            with self.subTest(file=name):
                before, after = fixture(name), self.get(DEST + name)[0]
                self.assertEqual(self.urls(after), sorted(WANT_URLS))
                check = self.tools.run("qpdf", "--check", body=after)
                self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
                # Annotations are not drawn: the pages look exactly as before.
                drawn = self.tools.pages(before)
                self.assertTrue(drawn)
                self.assertEqual(self.tools.pages(after), drawn)

        signed, copied = fixture("office-signed.pdf"), self.get(DEST + "office-signed.pdf")[0]
        # The signature covers the original bytes, which an update follows.
        self.assertTrue(copied.startswith(signed))
        self.assertGreater(len(copied), len(signed))
        verified = self.tools.run("pdfsig", "-nocert", body=copied)
        self.assertIn("Signature Validation: Signature is Valid.", verified.stdout)

        linearized = self.tools.run("qpdf", "--check-linearization",
                                    body=self.get(DEST + "office-linearized.pdf")[0])
        self.assertEqual(linearized.returncode, 0, linearized.stdout + linearized.stderr)
        self.assertIn("no linearization errors", linearized.stdout)

    def test_a_certified_file_is_changed_only_where_its_permissions_allow(self):
        # Only /P 3 allows annotation changes; a missing /P means /P 2.
        files = {"form-only.pdf": certified_pdf("/P 2"), "locked.pdf": certified_pdf("/P 1"),
                 "no-p.pdf": certified_pdf(""), "open.pdf": certified_pdf("/P 3")}
        for name, body in files.items():
            self.put(SOURCE + name, body, "application/pdf")
        self.write_id_map(ID_ROWS)

        result = self.run_tool("copy", SOURCE[:-1], "--id-map", "ids.csv", "--execute")
        self.assertExit(result, 1)
        self.assertIn(f"  Files copied without rewriting: 3\n    - {SOURCE}form-only.pdf\n"
                      f"    - {SOURCE}locked.pdf\n    - {SOURCE}no-p.pdf\n", result.stdout)
        for i, (name, permissions) in enumerate(
                [("form-only.pdf", "/P 2"), ("locked.pdf", "/P 1"), ("no-p.pdf", "no /P")]):
            self.assertIn(("warning", f"[{i + 1}/4] links in {name} may keep old IDs, copied "
                                      "without rewriting them: it is certified and its DocMDP "
                                      f"permissions ({permissions}) allow no change to its "
                                      "links; it must be certified again after its links are "
                                      "changed"), log_messages(result.stderr))
            self.assertEqual(self.get(DEST + name)[0], files[name])
        # Annotation changes allowed: an update after the certified bytes.
        copied = self.get(DEST + "open.pdf")[0]
        self.assertTrue(copied.startswith(files["open.pdf"]))
        self.assertEqual(self.urls(copied), [f"https://{HOST}/tutorials/intro/1000"])


if __name__ == "__main__":
    unittest.main()
