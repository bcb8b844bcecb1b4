"""The Office and OpenDocument files that --rewrite-also rewrote open in
LibreOffice: each converts to PDF headless, and the PDF's links (read back
with poppler's pdfinfo) lead to the new lessons only. The EPUB is read back
by pandoc, a real EPUB reader. The H5P package is read as its player reads
it: every entry passes its CRC, every JSON entry parses, every script parses
in Node.js. LibreOffice runs with a profile of its own and is stopped by its
process id if it hangs."""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import unittest
import zipfile

from kinds_test import CONTAINERS, ID_ROWS, fixture
from support import HOST, E2ETestCase

CONVERT_TIMEOUT_SECONDS = 180


def convert_to_pdf(path, outdir, profile):
    """Runs soffice on `path`; returns its exit status (None when it hung and
    was stopped)."""
    process = subprocess.Popen(
        ["soffice", f"-env:UserInstallation=file://{profile}", "--headless", "--convert-to", "pdf",
         "--outdir", outdir, path],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
    try:
        process.communicate(timeout=CONVERT_TIMEOUT_SECONDS)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        return None
    return process.returncode


def h5p_text(path, out):
    """The text of an H5P package's JSON entries (parsed, so escaped slashes
    read as a player reads them) and scripts, each checked as its reader
    would."""
    texts = []
    with zipfile.ZipFile(path) as package:
        assert package.testzip() is None, "an entry fails its CRC"
        for name in package.namelist():
            data = package.read(name)
            if name.endswith(".json"):
                texts.append(json.dumps(json.loads(data), ensure_ascii=False))
            elif name.endswith(".js"):
                script = os.path.join(out, "entry.js")
                with open(script, "wb") as f:
                    f.write(data)
                subprocess.run(["node", "--check", script], check=True, capture_output=True)
                texts.append(data.decode())
    return "\n".join(texts)


@unittest.skipUnless(HOST == "learn.example.com", "the fixtures link to learn.example.com")
@unittest.skipUnless(shutil.which("soffice") and shutil.which("pdfinfo") and shutil.which("pandoc")
                     and shutil.which("node"),
                     "needs LibreOffice, poppler-utils, pandoc and Node.js (scripts/setup)")
class RewrittenFilesOpenTest(E2ETestCase):

    def test_rewritten_containers_open_and_link_to_the_new_lessons(self):
        for name in CONTAINERS:
            self.put("25OFFICE_01/" + name, fixture(name))
        self.write_id_map(ID_ROWS)
        self.assertExit(self.run_tool("copy", "25OFFICE_01", "--id-map", "ids.csv", "--execute",
                                      "--rewrite-also", "all"), 0)

        out = tempfile.mkdtemp(prefix="cc-office-")
        self.addCleanup(shutil.rmtree, out, True)
        profile = os.path.join(out, "profile")
        for name in CONTAINERS:
            path = os.path.join(out, name)
            with open(path, "wb") as f:
                f.write(self.get("26OFFICE_01/" + name)[0])
            if name.endswith(".h5p"):
                urls = h5p_text(path, out)
            elif name.endswith(".epub"):
                html = subprocess.run(["pandoc", path, "-t", "html"], capture_output=True,
                                      text=True, check=True).stdout
                urls = html
            else:
                self.assertEqual(convert_to_pdf(path, out, profile), 0, name)
                pdf = os.path.join(out, name.rsplit(".", 1)[0] + ".pdf")
                urls = subprocess.run(["pdfinfo", "-url", pdf], capture_output=True, text=True,
                                      check=True).stdout
                os.remove(pdf)
            with self.subTest(name):
                self.assertIn(f"https://{HOST}/tutorials/casting/456", urls)
                self.assertIn(f"https://{HOST}/tutorials/safety/202", urls)
                self.assertNotIn("/123", urls)
                self.assertNotIn("/101", urls)


if __name__ == "__main__":
    unittest.main()
