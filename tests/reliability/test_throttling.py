"""A throttling burst in the middle of a batch: for 5 s the proxy answers 40 %
of requests with 503 SlowDown while 200 workers copy 50 folders. With no retry
mode configured, and in the adaptive mode, the workers slow down together and
every object arrives; in the standard mode the retry quota runs dry, the
objects that met it fail, and --resume completes them."""

import json
import os
import re
import unittest

from support import ID_MAP, FaultProxy, ReliabilityCase, link, report

FOLDER_COUNT = 50
OLD_ID, NEW_ID = next(iter(ID_MAP.items()))
BURST = (0.4, 5.0, 1.0)  # share of requests throttled, seconds, seconds after the first request
STEP = 0.5  # seconds per entry of the proxy's timeline


def folder_files(n):
    page = f'<html><body><a href="{link(OLD_ID, f"thr{n}")}">lesson</a></body></html>\n'
    return {
        "index.html": (page.encode(), "text/html"),
        "style.css": (f"/* folder {n} */ body {{ color: #{n:06x} }}\n".encode(), "text/css"),
        "logo.bin": (bytes((n + i) % 256 for i in range(1024)), "application/octet-stream"),
    }


def expected_objects(names, folders):
    out = {}
    for name, n in names.items():
        for rel, (body, content_type) in folders[name].items():
            if rel == "index.html":
                body = body.replace(link(OLD_ID, f"thr{n}").encode(), link(NEW_ID, f"thr{n}").encode())
            out[f"26{name[2:]}/{rel}"] = (body, content_type)
    return out


def rates(timeline):
    """Requests a second before, during (after the first second of) and after the burst."""
    rate, seconds, after = BURST

    def per_second(start, end):
        slots = timeline[int(start / STEP):int(end / STEP)]
        return sum(r for r, _ in slots) / (len(slots) * STEP) if slots else 0.0

    return (per_second(0, after), per_second(after + 1, after + seconds),
            per_second(after + seconds, len(timeline) * STEP))


class ThrottlingTest(ReliabilityCase):
    names = {f"25THR{n:02d}_01": n for n in range(FOLDER_COUNT)}
    folders = {name: folder_files(n) for name, n in names.items()}
    expected = expected_objects(names, folders)

    def batch_through_burst(self, bucket, mode):
        self.make_bucket(bucket, self.folders)
        env = self.env()
        env.pop("AWS_RETRY_MODE", None)
        if mode:
            env["AWS_RETRY_MODE"] = mode
        with FaultProxy(self.server.endpoint, throttle=BURST) as proxy:
            env["AWS_ENDPOINT_URL_S3"] = proxy.endpoint
            run = self.run_tool("batch", "25THR", "--all", "--execute", "--workers", "200",
                                bucket=bucket, env=env)
            counters = proxy.counters()
        before, during, after = rates(counters["timeline"])
        report(f"throttling, {mode or 'no'} retry mode: exit {run.returncode}, {run.seconds:.1f} s, "
               f"{counters['requests']} requests, {counters['throttled']} throttled, "
               f"{counters['retries_seen']} retries seen; requests a second before the burst {before:.0f}, "
               f"during it {during:.0f}, after it {after:.0f}")
        return run, counters, (before, during, after), env

    def assertEverythingArrived(self, bucket):
        with open(self.progress_files()[-1], encoding="utf-8") as f:
            progress = json.load(f)
        self.assertEqual(progress["failed"], {})
        self.assertEqual(sorted(progress["completed"]), sorted(self.names))
        self.assertMatchesReference(self.snapshot(bucket, "26THR"), self.expected, bucket)

    def test_riding_out_a_burst_with_the_rate_limiter(self):
        for mode, bucket in (("", "thr-default.example.com"), ("adaptive", "thr-adaptive.example.com")):
            with self.subTest(mode=mode or "default"):
                for path in self.progress_files():
                    os.remove(path)
                run, counters, (before, during, _), _ = self.batch_through_burst(bucket, mode)
                self.assertExit(run, 0)
                self.assertEverythingArrived(bucket)
                self.assertGreater(counters["throttled"], 0, counters)
                # The workers slowed down together while they were throttled.
                self.assertLess(during, before / 2, counters["timeline"])

    def test_standard_mode_fails_what_the_quota_cannot_retry_and_resume_completes_it(self):
        bucket = "thr-standard.example.com"
        run, counters, _, env = self.batch_through_burst(bucket, "standard")
        self.assertExit(run, 1)
        # Each failed object names why its retries ended: its 3 attempts,
        # or a retry quota already spent by the other workers.
        failures = re.findall(r'level=error (?:folder=\S+ )?msg="\[\d+/\d+\] Failed to [^\n]*503 Slow ?Down[^\n]*', run.stderr)
        self.assertGreater(len(failures), 0, run.describe())
        out_of_quota = sum("retry quota used up" in line for line in failures)
        progress = self.read_progress()
        self.assertGreater(len(progress["failed"]), 0, run.describe())

        # The burst is over: the same proxy passes everything now (on the
        # same port: a record names the endpoint its run wrote through).
        progress_file = self.progress_files()[0]
        port = int(env["AWS_ENDPOINT_URL_S3"].rsplit(":", 1)[1])
        with FaultProxy(self.server.endpoint, port=port) as proxy:
            env["AWS_ENDPOINT_URL_S3"] = proxy.endpoint
            resumed = self.run_tool("batch", "25THR", "--all", "--execute", "--workers", "200",
                                    "--resume", progress_file, bucket=bucket, env=env)
        self.assertExit(resumed, 0)
        self.assertEverythingArrived(bucket)
        report(f"throttling, standard mode: {len(failures)} objects failed in {len(progress['failed'])} "
               f"folders ({out_of_quota} of them with the retry quota used up, the others after 3 attempts); "
               f"--resume completed them in {resumed.seconds:.1f} s")


if __name__ == "__main__":
    unittest.main()
