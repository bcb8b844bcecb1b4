"""A batch that dies again and again resumes to a complete carry-over.

Twelve course folders go over with three workers through a proxy that slows
every request, so that a run lasts seconds. The run is killed outright
(SIGKILL) at seeded moments, hung up by closing the terminal it runs in, and
stopped by two quick Ctrl-Cs; after every death the batch is resumed from the
newest progress file, until a run exits 0. Then every destination object
equals what a clean run wrote (bytes, headers, user metadata, tags), the last
record lists every folder completed, nothing outside the destinations changed,
no multipart upload is left under them, and no destination object was written
twice: what a killed run stored, before or after it heard so, is proven its
own by the resumed run and not written again (writes are counted at the
proxy). The profile lowers the multipart
threshold and part size to 5 MiB, so one 12 MiB media object is copied
server-side in three parts, and a death may fall in the middle of that copy.
"""

import json
import os
import random
import shlex
import signal
import subprocess
import sys
import time
import unittest

from support import FaultProxy, ReliabilityCase, course_folder, report
from tmux_pane import TMUX, TmuxPane

PREFIX = "25CHAOS"
FOLDERS = {f"{PREFIX}{n:02d}_01": course_folder(seed=900 + n, objects=25) for n in range(12)}
WORKERS = 3
DELAY = (0.01, 0.03)  # seconds added to every request
SEED = 2512
STEP_TIMEOUT_SECONDS = 60
# The deaths in order; a run that is not killed carries on to its end.
DEATHS = ["kill", "kill", "hangup", "kill", "sigint-twice"]
MAX_RUNS = 12
# Copied server-side in parts of 5 MiB: 5 + 5 + 2.
LARGE_FOLDER, LARGE_NAME = f"{PREFIX}03_01", "media/lecture.mp4"
LARGE_SIZE = 12 << 20
LARGE_PARTS = 3
PROFILE = "[default]\ns3 =\n  multipart_threshold = 5MB\n  multipart_chunksize = 5MB\n"

# Stands in for a login shell: runs the tool on the pane's terminal, passes a
# hang-up on to it as shells do to their jobs, and writes its exit status.
SHELL = r"""
import json, os, signal, subprocess, sys
with open(sys.argv[1]) as f:
    job = json.load(f)
proc = subprocess.Popen(job["argv"], env=job["env"], cwd=job["cwd"])
signal.signal(signal.SIGHUP, lambda *_: proc.send_signal(signal.SIGHUP))
code = proc.wait()
with open(job["status"] + ".tmp", "w") as f:
    f.write(str(code))
os.rename(job["status"] + ".tmp", job["status"])
"""


def destination(folder):
    return "26" + folder[2:] + "/"


class ChaosTest(ReliabilityCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.make_full_bucket("chaos-ref.example.com")

    @classmethod
    def make_full_bucket(cls, name):
        """The folders, some objects with user metadata, headers and tags,
        and objects outside the run: a folder of another prefix and a live
        destination of a folder that is not selected."""
        cls.make_bucket(name, FOLDERS)
        for n, folder in enumerate(FOLDERS):
            key = f"{folder}/media/tagged-{n}.bin"
            cls.s3.put_object(Bucket=name, Key=key, Body=bytes(range(256)) * (n + 1),
                              ContentType="application/x-course", CacheControl="max-age=60",
                              ContentDisposition=f'attachment; filename="t{n}.bin"',
                              Metadata={"course": folder, "n": str(n)},
                              Tagging=f"course={folder}&kind=tagged")
        cls.s3.put_object(Bucket=name, Key=f"{LARGE_FOLDER}/{LARGE_NAME}",
                          Body=random.Random(7).randbytes(LARGE_SIZE), ContentType="video/mp4",
                          Metadata={"course": "large"}, Tagging="kind=large")
        cls.s3.put_object(Bucket=name, Key="25OTHER_01/index.html", Body=b"<p>other</p>",
                          ContentType="text/html")
        cls.s3.put_object(Bucket=name, Key="26OTHER_01/index.html", Body=b"<p>live</p>",
                          ContentType="text/html")

    @classmethod
    def full_snapshot(cls, bucket, prefix=""):
        """{key: (bytes, headers, metadata, tags)} of every object under `prefix`."""
        keys = [item["Key"]
                for page in cls.s3.get_paginator("list_objects_v2").paginate(Bucket=bucket,
                                                                             Prefix=prefix)
                for item in page.get("Contents", [])]
        out = {}
        for key in keys:
            obj = cls.s3.get_object(Bucket=bucket, Key=key)
            headers = {h: obj.get(h) for h in ("ContentType", "ContentEncoding", "CacheControl",
                                                "ContentDisposition", "ContentLanguage",
                                                "WebsiteRedirectLocation")}
            tags = cls.s3.get_object_tagging(Bucket=bucket, Key=key)["TagSet"]
            out[key] = (obj["Body"].read(), headers, obj.get("Metadata", {}),
                        sorted((t["Key"], t["Value"]) for t in tags))
        return out

    def setUp(self):
        super().setUp()
        os.makedirs(os.path.join(self.home, ".aws"))
        with open(os.path.join(self.home, ".aws", "config"), "w") as f:
            f.write(PROFILE)

    def assertCopiedInParts(self, bucket):
        key = destination(LARGE_FOLDER) + LARGE_NAME
        etag = self.s3.head_object(Bucket=bucket, Key=key)["ETag"]
        self.assertTrue(etag.strip('"').endswith(f"-{LARGE_PARTS}"), f"{key}: ETag {etag}")

    def argv(self, bucket, resume=None):
        argv = [os.environ["COURSECARRY_BIN"], "batch", PREFIX, "--all", "--execute",
                "--workers", str(WORKERS), "--id-map", "ids.csv", "--bucket", bucket]
        return argv + (["--resume", resume] if resume else [])

    def wait_for_new_record(self, before, alive):
        deadline = time.monotonic() + STEP_TIMEOUT_SECONDS
        while alive():
            added = set(self.progress_files()) - before
            if added:
                return added.pop()
            self.assertLess(time.monotonic(), deadline, "no progress file appeared")
            time.sleep(0.01)
        return None

    def run_once(self, bucket, endpoint, resume, death, rng, log):
        """One run, ended by `death` (None: left to finish). Returns its exit
        status and the progress file it made."""
        before = set(self.progress_files())
        env = self.env(endpoint)
        if death == "hangup":
            return self.hung_up_run(bucket, env, resume, before, rng, log)
        with open(os.path.join(self.workdir, "out.txt"), "w") as out:
            proc = subprocess.Popen(self.argv(bucket, resume), cwd=self.workdir, env=env,
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=out)
            try:
                record = self.wait_for_new_record(before, lambda: proc.poll() is None)
                if death and record:
                    time.sleep(rng.uniform(0.2, 2.5))
                    if proc.poll() is None:
                        sent = time.monotonic()
                        if death == "kill":
                            proc.send_signal(signal.SIGKILL)
                        else:
                            proc.send_signal(signal.SIGINT)
                            time.sleep(0.05)
                            proc.send_signal(signal.SIGINT)
                        proc.wait(timeout=STEP_TIMEOUT_SECONDS)
                        log.append((death, proc.returncode, time.monotonic() - sent))
                proc.wait(timeout=STEP_TIMEOUT_SECONDS * 3)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
        if record is None:
            record = (set(self.progress_files()) - before or {None}).pop()
        return proc.returncode, record

    def hung_up_run(self, bucket, env, resume, before, rng, log):
        status = os.path.join(self.workdir, "status")
        job = os.path.join(self.workdir, "job.json")
        with open(job, "w") as f:
            json.dump({"argv": self.argv(bucket, resume), "env": env, "cwd": self.workdir,
                       "status": status}, f)
        with open(os.path.join(self.workdir, "shell.py"), "w") as f:
            f.write(SHELL)
        pane = TmuxPane(self.workdir, f"exec {shlex.quote(sys.executable)} shell.py job.json")
        try:
            record = self.wait_for_new_record(before, lambda: not os.path.exists(status))
            time.sleep(rng.uniform(0.2, 2.5))
            sent = time.monotonic()
            pane.close()  # the terminal goes away: SIGHUP
            deadline = sent + STEP_TIMEOUT_SECONDS
            while not os.path.exists(status):
                self.assertLess(time.monotonic(), deadline, "the hung-up run never ended")
                time.sleep(0.01)
            ended = time.monotonic()
        finally:
            pane.close()
        with open(status) as f:
            code = int(f.read())
        os.remove(status)
        log.append(("hangup", code, ended - sent))
        # It stopped on its own although its terminal was gone: what it was
        # copying is recorded as interrupted, nothing is left "not finished".
        with open(record) as f:
            saved = json.load(f)
        self.assertEqual(set(saved["failed"].values()) - {"interrupted"}, set(), saved)
        return code, record

    @unittest.skipUnless(TMUX, "tmux is not installed")
    def test_killed_hung_up_and_interrupted_batch_resumes_to_a_clean_runs_result(self):
        reference_bucket = "chaos-ref.example.com"
        ref = self.run_tool("batch", PREFIX, "--all", "--execute", "--workers", str(WORKERS),
                            bucket=reference_bucket)
        self.assertExit(ref, 0)
        reference = self.full_snapshot(reference_bucket, "26CHAOS")
        self.assertEqual(len(reference), sum(len(f) + 1 for f in FOLDERS.values()) + 1)
        self.assertCopiedInParts(reference_bucket)
        for path in self.progress_files():
            os.remove(path)

        bucket = "chaos.example.com"
        self.make_full_bucket(bucket)
        untouched = {k: v for k, v in self.full_snapshot(bucket).items()
                     if not k.startswith("26CHAOS")}

        rng = random.Random(SEED)
        log = []  # (death, exit status, seconds from the signal to the exit)
        record, code, runs = None, None, 0
        writes = {}  # path -> writes the server stored (PutObject, CopyObject, completions)

        def answered(method, target, fields, status):
            path, _, query = target.partition("?")
            if status == 200 and ((method == "PUT" and not query) or
                                  (method == "POST" and query.startswith("uploadId="))):
                writes[path] = writes.get(path, 0) + 1

        with FaultProxy(self.server.endpoint, rate=1.0, kinds=("delay",),
                        delay_range=DELAY, answered=answered) as proxy:
            while code != 0:
                self.assertLess(runs, MAX_RUNS, f"no run finished: {log}")
                death = DEATHS[runs] if runs < len(DEATHS) else None
                code, new_record = self.run_once(bucket, proxy.endpoint,
                                                 record and os.path.basename(record), death,
                                                 rng, log)
                runs += 1
                self.assertIsNotNone(new_record, f"run {runs} made no progress file")
                if death is None or code == 0:
                    self.assertEqual(code, 0, open(os.path.join(self.workdir, "out.txt")).read())
                record = new_record
        # A second SIGINT ends the process at once, unless the stop the first
        # one began was already over when it came (130).
        expected = {"kill": {-signal.SIGKILL}, "hangup": {128 + signal.SIGHUP},
                    "sigint-twice": {-signal.SIGINT, 128 + signal.SIGINT}}
        for death, status, _ in log:
            self.assertIn(status, expected[death], log)

        with open(record) as f:
            final = json.load(f)
        self.assertCountEqual(final["completed"], FOLDERS)
        self.assertEqual((final["failed"], final["stats"]["errors"], final["total"]),
                         ({}, 0, len(FOLDERS)))

        written = self.full_snapshot(bucket, "26CHAOS")
        self.assertEqual(sorted(written), sorted(reference))
        for key, want in reference.items():
            self.assertTrue(written[key] == want, f"{key}: differs from the clean run's")
        after = {k: v for k, v in self.full_snapshot(bucket).items()
                 if not k.startswith("26CHAOS")}
        self.assertTrue(after == untouched, "something outside the destinations changed")
        self.assertCopiedInParts(bucket)
        self.assertEqual({path: n for path, n in writes.items() if n > 1}, {})
        self.assertEqual(len(writes), len(reference))
        for folder in FOLDERS:
            uploads = self.s3.list_multipart_uploads(Bucket=bucket, Prefix=destination(folder))
            self.assertEqual(uploads.get("Uploads", []), [], folder)

        report(f"chaos: {runs} runs, deaths "
               + ", ".join(f"{d} -> exit {s} in {t:.2f} s" for d, s, t in log))


if __name__ == "__main__":
    unittest.main()
