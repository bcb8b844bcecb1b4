"""Memory that cannot be had fails one object, never the run: a server that
declares gigabytes for a body of a few bytes, answered to a tool whose address
space is limited, costs that object alone and everything else is copied."""

import os
import re
import unittest

from support import BINARY, FaultProxy, ReliabilityCase, course_folder, run_binary

FOLDER = "25MEM_01"
FILES = course_folder(seed=500, objects=10)
OVERSTATED = "page-01.html"
# Far above what the tool needs for this folder, far below what the declared
# length would take.
ADDRESS_SPACE = 1536 << 20
CRASH_STATUSES = (-6, -9, -11, 134, 137, 139)


@unittest.skipIf(os.environ.get("COURSECARRY_SANITIZE"),
                 "sanitizer runtimes reserve more address space than the limit allows")
class OverstatedLengthTest(ReliabilityCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        _, cls.reference = cls.reference_copy("mem-ref.example.com", "25MEM", {FOLDER: FILES})

    def test_overstated_length_fails_the_object_under_an_address_space_limit(self):
        bucket = "mem1.example.com"
        self.make_bucket(bucket, {FOLDER: FILES})
        rule = f"GET:/*/{FOLDER}/{OVERSTATED}=overstate"
        with FaultProxy(self.server.endpoint, permanent=[rule]) as proxy:
            argv = ["prlimit", f"--as={ADDRESS_SPACE}", "--", BINARY, "copy", FOLDER, "--execute",
                    "--id-map", "ids.csv", "--bucket", bucket]
            run = run_binary(argv, self.env(proxy.endpoint), self.workdir)
            counters = proxy.counters()

        self.assertNotIn(run.returncode, CRASH_STATUSES, run.describe())
        self.assertNotIn("bad_alloc", run.stderr, run.describe())
        self.assertExit(run, 1)
        self.assertGreaterEqual(counters["permanent"].get(rule, 0), 1, counters)
        self.assertRegex(run.stderr, rf"Failed to download {re.escape(OVERSTATED)}: ")
        self.assertRegex(run.stdout, r"(?m)^  Errors: +1$")
        dest = "26MEM_01/"
        expected = {k: v for k, v in self.reference.items()
                    if k.startswith(dest) and k != dest + OVERSTATED}
        self.assertMatchesReference(self.snapshot(bucket, dest), expected, dest)


if __name__ == "__main__":
    unittest.main()
