"""The HTML report of a small batch opened in headless Chromium: its
sections, counts and changed links as a reader sees them, the filter box
(which runs only if the page's policy lets its own script run), hostile
object names shown as text, and a screenshot under the build tree."""

import os
import sys
import unittest

try:
    import selenium  # noqa: F401
except ImportError:
    # Debian's python3-selenium, for a python3 that is not Debian's own:
    # looked up after the interpreter's own packages.
    sys.path.append("/usr/lib/python3/dist-packages")

from selenium import webdriver  # noqa: E402
from selenium.common.exceptions import NoAlertPresentException  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

from support import E2ETestCase, link  # noqa: E402

HOSTILE = "<img src=x onerror=alert(1)>.html"
SCREENSHOTS = os.environ.get("COURSECARRY_SCREENSHOT_DIR", ".")


def open_browser():
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1200,900"):
        options.add_argument(arg)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


class ReportBrowserTest(E2ETestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.browser = open_browser()
        cls.addClassCleanup(cls.browser.quit)

    def setUp(self):
        super().setUp()
        self.put("25W_01/page.html",
                 f'<a href="{link(123)}">a</a>\n<a href="{link(999)}">b</a>', "text/html")
        self.put(f"25W_01/{HOSTILE}", f'<a href="{link(123, "q")}">c</a>', "text/html")
        self.put("25W_02/index.html", f'<p><a href="{link(77)}">d</a></p>', "text/html")
        self.put("25W_03/plain.html", "<p>no links</p>", "text/html")
        self.write_id_map([("123", "456"), ("77", "78")])

    def run_batch(self, report):
        result = self.run_tool("batch", "25W", "--id-map", "ids.csv", "--all", "--execute",
                               "--report", report)
        self.assertExit(result, 0)

    def visible_sections(self):
        return [s for s in self.browser.find_elements(By.CSS_SELECTOR, "section.folder")
                if s.is_displayed()]

    def test_single_page(self):
        self.run_batch("report.html")
        self.browser.get("file://" + os.path.join(self.workdir, "report.html"))
        b = self.browser
        self.assertEqual(len(self.visible_sections()), 3)
        self.assertEqual(b.find_element(By.ID, "outcome").text,
                         "3 folders carried, 3 links changed, "
                         "1 link still leads to an old lesson or needs a look.")
        # The folder with an unmapped ID is open; the others are collapsed.
        opened = [s.get_attribute("id") for s in b.find_elements(By.CSS_SELECTOR,
                                                                 "section.folder details[open]")]
        self.assertEqual(len(opened), 1)
        first = b.find_element(By.ID, "f-0")
        self.assertIn("copied 2, rewritten 2, errors 0, 2 links changed, 1 needs a look",
                      first.find_element(By.TAG_NAME, "summary").text)
        self.assertIn(HOSTILE, first.text)  # the key, as text
        with self.assertRaises(NoAlertPresentException):
            _ = b.switch_to.alert.text
        second = b.find_element(By.ID, "f-1")
        second.find_element(By.TAG_NAME, "summary").click()
        row = second.find_element(By.CSS_SELECTOR, "table.changed tbody tr")
        self.assertEqual(row.find_element(By.CSS_SELECTOR, "td.old").text, link(77))
        self.assertEqual(row.find_element(By.CSS_SELECTOR, "td.new").text, link(78))
        self.assertEqual(row.find_element(By.CSS_SELECTOR, "td.new mark").text, "78")
        self.assertEqual(b.find_elements(By.CSS_SELECTOR, "td a"), [])  # addresses are text
        b.save_screenshot(os.path.join(SCREENSHOTS, "report.png"))

        # The filter box shows only when the page's own script runs.
        box = b.find_element(By.CSS_SELECTOR, "#filter input")
        self.assertTrue(box.is_displayed())
        box.send_keys("26W_02")
        self.assertEqual([s.get_attribute("id") for s in self.visible_sections()], ["f-1"])
        box.clear()
        box.send_keys("999")
        self.assertEqual([s.get_attribute("id") for s in self.visible_sections()], ["f-0"])
        shown = [t.get_attribute("class") for t in b.find_elements(By.CSS_SELECTOR, "#f-0 table")
                 if t.is_displayed()]
        self.assertEqual(shown, ["attention"])
        b.save_screenshot(os.path.join(SCREENSHOTS, "report-filtered.png"))
        errors = [entry["message"] for entry in b.get_log("browser")
                  if entry["level"] == "SEVERE"]
        self.assertEqual(errors, [])

    def test_directory_of_pages(self):
        self.run_batch("pages/")
        pages = os.path.join(self.workdir, "pages")
        self.assertEqual(sorted(os.listdir(pages)),
                         ["26W_01.html", "26W_02.html", "26W_03.html", "index.html"])
        b = self.browser
        b.get("file://" + os.path.join(pages, "index.html"))
        rows = b.find_elements(By.CSS_SELECTOR, "tbody tr")
        self.assertEqual(len(rows), 3)
        rows[1].find_element(By.TAG_NAME, "a").click()
        self.assertTrue(b.current_url.endswith("/26W_02.html"), b.current_url)
        self.assertEqual(len(self.visible_sections()), 1)
        self.assertEqual(b.find_element(By.CSS_SELECTOR, "td.new").text, link(78))


if __name__ == "__main__":
    unittest.main()
