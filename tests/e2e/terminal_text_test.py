"""End-to-end tests: text from the bucket or the server (object keys, folder
names, an error's <Message>) reaches the terminal with its control characters
escaped, while the objects themselves keep their keys byte for byte."""

import re
import subprocess
import unittest

from support import RUN_TIMEOUT_SECONDS, E2ETestCase, link, log_messages

from fault_proxy import FaultProxy  # noqa: E402  (tests/harness, on the path through support)

# Any character a terminal may act on, except the line feed that ends lines.
RAW_CONTROL = re.compile("[\x00-\x09\x0b-\x1f\x7f-\x9f]")

SOURCE = "25X_01/"
DEST = "26X_01/"
# An OSC sequence that would retitle the terminal, and a CSI (as C1) that
# would colour it, inside otherwise ordinary keys.
TITLE_KEY = "\x1b]0;owned\x07.html"
COLOUR_KEY = "tab\there\u009b31m.css"


class TerminalTextTest(E2ETestCase):

    def assertNoRawControls(self, result):
        for name, text in (("stdout", result.stdout), ("stderr", result.stderr)):
            found = RAW_CONTROL.search(text)
            self.assertIsNone(found, f"raw {found and found.group()!r} on {name}:\n{text!r}")

    def test_copy_plan_and_report_escape_keys(self):
        self.put(SOURCE + TITLE_KEY, f'<a href="{link(123)}">x</a>', "text/html")
        self.put(SOURCE + COLOUR_KEY, "p { color: red }", "text/css")
        self.put(SOURCE + "plain.html", "<p>plain</p>", "text/html")
        self.write_id_map([("123", "456")])

        plan = self.run_tool("copy", "25X_01", "--id-map", "ids.csv", "--verbose")
        self.assertExit(plan, 0)
        self.assertIn("  Text/PDF files:\n"
                      "    - \\x1b]0;owned\\a.html\n"
                      "    - plain.html\n"
                      "    - tab\\there\\u009b31m.css\n", plan.stdout)
        self.assertNoRawControls(plan)
        self.assertEqual(self.keys(DEST), [])

        done = self.run_tool("copy", "25X_01", "--id-map", "ids.csv", "--execute")
        self.assertExit(done, 0)
        self.assertNoRawControls(done)
        # The report's lines are log lines: the key stands escaped in the quoted
        # message and reads back as it is.
        self.assertIn('Copied with 1 replacement(s): \\x1b]0;owned\\a.html"\n', done.stderr)
        self.assertIn(("info", f"[3/3] Copied (no URLs to replace): {COLOUR_KEY}"),
                      log_messages(done.stderr))
        self.assertEqual(sorted(self.keys(DEST)),
                         sorted(DEST + k for k in (TITLE_KEY, COLOUR_KEY, "plain.html")))
        self.assertEqual(self.get(DEST + TITLE_KEY)[0], f'<a href="{link(456)}">x</a>'.encode())

    def test_batch_names_skipped_folders_escaped(self):
        self.put("25X_01/a.txt", "a")
        self.put("25\x1b[2JX_01/a.txt", "a")  # does not parse as a course folder
        self.write_id_map([("1", "2")])

        result = self.run_tool("batch", "25", "--id-map", "ids.csv", "--all", "--verbose")
        self.assertExit(result, 0)
        self.assertIn("  Skipped 1 non-matching folder(s)\n    - 25\\x1b[2JX_01\n\n", result.stdout)
        self.assertIn("--- Batch Plan ---\n  25X_01/ -> 26X_01/\n\n", result.stdout)
        self.assertNoRawControls(result)

    def test_server_message_is_escaped_in_the_error(self):
        self.put(SOURCE + "a.txt", "a")
        self.write_id_map([("1", "2")])
        message = "Access Denied\x1b]0;owned\x07\n\u009b2J"
        # Path-style requests: every listing of the bucket is refused.
        with FaultProxy(self.server.endpoint, permanent=[f"GET:/{self.bucket}=403"],
                        error_message=message) as proxy:
            env = dict(self.server.env(self.home), AWS_ENDPOINT_URL_S3=proxy.endpoint)
            result = subprocess.run(
                [self.binary, "copy", "25X_01", "--id-map", "ids.csv", "--bucket", self.bucket],
                cwd=self.workdir, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                text=True, timeout=RUN_TIMEOUT_SECONDS)
        self.assertExit(result, 1)
        self.assertRegex(result.stderr,
                         r"^Error: checking source folder: checking folder \"25X_01/\": "
                         r"ListObjectsV2: 403 AccessDenied: Access Denied\\x1b\]0;owned\\a\\n"
                         r"\\u009b2J \(request id FAULT[0-9A-F]+\)\n")
        self.assertNoRawControls(result)


if __name__ == "__main__":
    unittest.main()
