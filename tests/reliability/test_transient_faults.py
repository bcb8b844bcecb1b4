"""Transient faults on every kind of request are absorbed by retries: a batch
through a proxy that fails one request in five copies every object exactly as
a fault-free batch does, and an upload whose kept-alive connection dies under
it is sent again from its first byte."""

import re
import unittest

from support import FAILING_KINDS, FaultProxy, ReliabilityCase, course_folder, report

FOLDERS = {
    # Every third folder has a 64 KiB page, so that cut-short bodies lose real content.
    f"25FLAKY{n:02d}_01": course_folder(seed=n, objects=30, big_html_kib=64 if n % 3 == 0 else 0)
    for n in range(10)
}


class TransientFaultsTest(ReliabilityCase):
    def test_batch_through_faults_writes_what_a_clean_batch_writes(self):
        clean, reference = self.reference_copy("clean.example.com", "25FLAKY", FOLDERS)
        self.assertNotEqual(reference["26FLAKY00_01/page-00.html"][0],
                            FOLDERS["25FLAKY00_01"]["page-00.html"][0],
                            "the fixture's links must be rewritten, or the comparison proves little")
        self.make_bucket("flaky.example.com", FOLDERS)

        # At most two failing faults in a row per request: with three
        # attempts per operation, every fault is transient.
        with FaultProxy(self.server.endpoint, seed=2024, rate=0.2, max_streak=2) as proxy:
            flaky = self.run_tool("batch", "25FLAKY", "--all", "--execute", "--workers", "4", "--verbose",
                                  bucket="flaky.example.com", endpoint=proxy.endpoint)
            counters = proxy.counters()

        self.assertExit(flaky, 0)
        self.assertNotIn("level=error", flaky.stderr)
        progress = self.read_progress()
        self.assertEqual(sorted(progress["completed"]), sorted(FOLDERS))
        self.assertEqual(progress["failed"], {})
        self.assertEqual(progress["stats"]["files_copied"], 300)
        self.assertEqual(progress["stats"]["errors"], 0)
        self.assertMatchesReference(self.snapshot("flaky.example.com", "26FLAKY"), reference, "faulty run")
        sources = {f"{folder}/{rel}": obj for folder, files in FOLDERS.items() for rel, obj in files.items()}
        self.assertMatchesReference(self.snapshot("flaky.example.com", "25FLAKY"), sources, "sources")

        for kind in FAILING_KINDS + ("delay",):
            self.assertGreater(counters["faults"][kind], 0, f"no {kind} fault was injected: {counters}")
        failing = sum(counters["faults"][kind] for kind in FAILING_KINDS)
        # Each failing fault is followed by a repeat of the very same request.
        self.assertEqual(counters["retries_seen"], failing, counters)
        self.assertEqual(counters["put_md5"]["missing"] + counters["put_md5"]["wrong"], 0,
                         f"uploads without a correct Content-MD5: {counters['put_md5']}")

        retry_lines = [line for line in flaky.stderr.splitlines()
                       if "level=debug" in line and re.search(r"retr", line, re.I)]
        report(f"transient faults: {counters['requests']} requests, faults {counters['faults']}, "
               f"{counters['retries_seen']} retried requests seen by the proxy, "
               f"{len(retry_lines)} retry lines in the tool's debug log, "
               f"{flaky.seconds:.1f} s (fault-free run {clean.seconds:.1f} s)")

    def test_uploads_whose_kept_alive_connection_dies_are_sent_again(self):
        folders = {"25KEEP_01": course_folder(seed=7, objects=12, big_html_kib=64)}
        _, reference = self.reference_copy("keep-ref.example.com", "25KEEP", folders)
        self.make_bucket("keep.example.com", folders)

        # Every PUT that comes on a connection that already carried a request
        # finds it reset once the request is read; on a fresh one it passes.
        rule = "PUT:/*=reset-reused"
        with FaultProxy(self.server.endpoint, permanent=[rule]) as proxy:
            run = self.run_tool("copy", "25KEEP_01", "--execute", bucket="keep.example.com",
                                endpoint=proxy.endpoint)
            counters = proxy.counters()

        self.assertExit(run, 0)
        self.assertNotIn("level=error", run.stderr)
        self.assertMatchesReference(self.snapshot("keep.example.com", "26KEEP"), reference,
                                    "uploads through reset connections")
        # Each write (upload or copy, and the two permission checks that
        # would write) that came on a reused connection was reset once and
        # sent again; one on a fresh connection passed at once.
        puts = 12 + 2
        resets = counters["permanent"].get(rule, 0)
        self.assertGreaterEqual(resets, 10, counters)
        self.assertLessEqual(resets, puts, counters)
        self.assertEqual(counters["methods"]["PUT"], puts + resets, counters)
        self.assertEqual(counters["put_md5"]["missing"] + counters["put_md5"]["wrong"], 0, counters)


if __name__ == "__main__":
    unittest.main()
