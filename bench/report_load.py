#!/usr/bin/env python3
"""Time to the load event of report pages in headless Chromium, median of 5.

    REPORT_BENCH_OUT=/tmp/r build/release/bench/report_bench
    python3 bench/report_load.py /tmp/r/report_5.html /tmp/r/folder_200.html
"""

import statistics
import sys

try:
    import selenium  # noqa: F401
except ImportError:
    sys.path.append("/usr/lib/python3/dist-packages")  # Debian's python3-selenium

from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402

RUNS = 5


def main(paths):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu"):
        options.add_argument(arg)
    browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    browser.set_page_load_timeout(600)
    try:
        for path in paths:
            times = []
            for _ in range(RUNS):
                browser.get("about:blank")
                browser.get("file://" + path)
                times.append(browser.execute_script(
                    "const t = performance.getEntriesByType('navigation')[0];"
                    "return t.loadEventEnd - t.startTime;") / 1000)
            print(f"{path}: load event after {statistics.median(times):.3f} s "
                  f"(median of {RUNS}; {', '.join(f'{t:.3f}' for t in times)})")
    finally:
        browser.quit()


if __name__ == "__main__":
    main(sys.argv[1:])
