"""Shared pieces of the reliability tests: a local S3 server per test class,
course folders with rewritable links, runs of the built binary that report
their peak memory and can be interrupted, and comparisons of what the tool
wrote against a reference copy.

The binary comes from COURSECARRY_BIN and the tutorials host it was built with
from COURSECARRY_TUTORIALS_HOST (ctest sets both).
"""

import glob
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))

from fault_proxy import FAILING_KINDS, FaultProxy  # noqa: E402,F401  (re-exported for the tests)
from pdf_fixture import make_pdf  # noqa: E402,F401  (re-exported for the tests)
from s3server_case import S3ServerCase  # noqa: E402

HOST = os.environ.get("COURSECARRY_TUTORIALS_HOST", "learn.example.com")
BINARY = os.environ.get("COURSECARRY_BIN", "")
RUN_TIMEOUT_SECONDS = 300
SETUP_THREADS = 8  # filling and reading buckets with boto3

# One log line: time="...", level, then a bare or double-quoted message.
LOG_LINE = re.compile(
    r'^time="[0-9T:+\-Z]+" level=(error|warning|info|debug) '
    r'(?:folder=(?:[A-Za-z0-9\-./@^_+]+|"(?:[^"\\]|\\.)*") )?'
    r'msg=([A-Za-z0-9\-./@^_+]+|"(?:[^"\\]|\\.)*")$'
)

# Old lesson ID -> new lesson ID; the same map serves every test.
ID_MAP = {str(1000 + i): str(5000 + i) for i in range(40)}


def write_id_map(directory):
    with open(os.path.join(directory, "ids.csv"), "w") as f:
        f.write("old_id,new_id\n" + "".join(f"{old},{new}\n" for old, new in ID_MAP.items()))


def report(text):
    """A figure for whoever reads the test output (ctest -V)."""
    print(f"[reliability] {text}", file=sys.stderr, flush=True)


def link(lesson_id, slug="lesson"):
    return f"https://{HOST}/tutorials/{slug}/{lesson_id}"


def course_folder(seed, objects=30, big_html_kib=0):
    """{relative key: (bytes, content type)} of one course folder.

    The mix: HTML pages with tutorial links (a few without), a stylesheet, a
    script, a PDF with a link annotation, and binary files of assorted sizes
    (one empty). With big_html_kib the first page is padded to that size, so
    that a body cut short loses real content.
    """
    rng = random.Random(seed)
    ids = list(ID_MAP)
    files = {}
    pages = max(1, objects // 3)
    for n in range(pages):
        links = "".join(
            f'<p><a href="{link(rng.choice(ids), f"unit{n}")}">lesson {k}</a></p>\n'
            for k in range(0 if n % 5 == 4 else rng.randint(1, 4))
        )
        padding = ""
        if n == 0 and big_html_kib:
            padding = "<!-- " + "x" * (big_html_kib * 1024) + " -->\n"
        html = f"<!doctype html>\n<html><body>\n<h1>Page {n}</h1>\n{links}{padding}</body></html>\n"
        files[f"page-{n:02d}.html"] = (html.encode(), "text/html")
    if len(files) < objects:
        files["css/style.css"] = (f"/* see {link(ids[0])} */\nbody {{ margin: 0 }}\n".encode(), "text/css")
    if len(files) < objects:
        files["js/app.js"] = (f'const next = "{link(ids[1], "next")}";\n'.encode(), "application/javascript")
    if len(files) < objects:
        files["guide.pdf"] = (make_pdf(link(rng.choice(ids), "guide")), "application/pdf")
    n = 0
    while len(files) < objects:
        size = 0 if n == 0 else rng.choice([17, 1000, 4096, 40_000, 150_000])
        files[f"media/file-{n:02d}.bin"] = (rng.randbytes(size), "application/octet-stream")
        n += 1
    return files


@dataclass
class Run:
    argv: list
    returncode: int
    stdout: str
    stderr: str
    seconds: float
    ended: float  # time.monotonic() when it was reaped
    peak_rss_kib: int

    def describe(self):
        return (f"command: {' '.join(self.argv)}\nexit: {self.returncode}\n"
                f"stdout:\n{self.stdout[-4000:]}\nstderr (error lines, and why objects in the way"
                " were not taken for the run's own):\n"
                + "\n".join(line for line in self.stderr.splitlines()
                            if "level=error" in line or "not taken for this run's own" in line)[-6000:]
                + f"\nstderr (last lines):\n{self.stderr[-3000:]}")


def run_binary(argv, env, cwd, timeout=RUN_TIMEOUT_SECONDS, while_running=None):
    """Runs the tool to its end and returns a Run with its own peak RSS.

    `while_running(pid, finished)` is called on a thread once the process has
    started (to send it a signal, say); the event `finished` is set when it
    has ended. The process is reaped with wait4, so the peak
    RSS is that of this child alone. It is killed by its pid after `timeout`.
    """
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        started = time.monotonic()
        proc = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        helper, finished = None, threading.Event()
        if while_running:
            helper = threading.Thread(target=while_running, args=(proc.pid, finished), daemon=True)
            helper.start()
        timed_out = threading.Event()

        def kill():
            timed_out.set()
            os.kill(proc.pid, signal.SIGKILL)

        timer = threading.Timer(timeout, kill)
        timer.start()
        # Wait without reaping first, so that neither the timer nor the helper
        # can ever signal a recycled pid; then reap with wait4 for the rusage.
        os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOWAIT)
        ended = time.monotonic()
        finished.set()
        timer.cancel()
        if helper:
            helper.join()
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        run = Run(argv, proc.returncode, out.read().decode("utf-8", "replace"),
                  err.read().decode("utf-8", "replace"), ended - started, ended, usage.ru_maxrss)
    if timed_out.is_set():
        raise AssertionError(f"killed after {timeout} s\n{run.describe()}")
    return run


class ReliabilityCase(S3ServerCase):
    """One S3 server per class; each test gets its own HOME and working directory."""

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="cc-rel-home-")
        self.workdir = tempfile.mkdtemp(prefix="cc-rel-work-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.addCleanup(shutil.rmtree, self.workdir, True)
        write_id_map(self.workdir)

    # -- bucket

    @classmethod
    def make_bucket(cls, name, folders):
        """Creates `name` holding {folder name: {relative key: (bytes, type)}}."""
        cls.s3.create_bucket(Bucket=name)
        objects = [(f"{folder}/{rel}", body, content_type)
                   for folder, files in folders.items() for rel, (body, content_type) in files.items()]
        with ThreadPoolExecutor(SETUP_THREADS) as pool:
            list(pool.map(lambda o: cls.s3.put_object(Bucket=name, Key=o[0], Body=o[1], ContentType=o[2]),
                          objects))

    @classmethod
    def reference_copy(cls, bucket, prefix, folders):
        """Makes `bucket` with `folders` (all of year 25), copies them with a
        fault-free batch straight to the server, and returns the run and the
        snapshot of what it wrote: what every other run must write too."""
        cls.make_bucket(bucket, folders)
        home = tempfile.mkdtemp(prefix="cc-rel-home-")
        workdir = tempfile.mkdtemp(prefix="cc-rel-work-")
        try:
            write_id_map(workdir)
            argv = [BINARY, "batch", prefix, "--all", "--execute", "--workers", "4",
                    "--id-map", "ids.csv", "--bucket", bucket]
            run = run_binary(argv, cls.server.env(home), workdir)
        finally:
            shutil.rmtree(home, True)
            shutil.rmtree(workdir, True)
        if run.returncode != 0:
            raise AssertionError(f"the fault-free reference run failed\n{run.describe()}")
        written = cls.snapshot(bucket, "26" + prefix[2:])
        expected = sum(len(files) for files in folders.values())
        if len(written) != expected:
            raise AssertionError(f"the reference run wrote {len(written)} of {expected} objects")
        return run, written

    @classmethod
    def snapshot(cls, bucket, prefix=""):
        """{key: (bytes, content type)} of every object under `prefix`."""
        keys = [item["Key"]
                for page in cls.s3.get_paginator("list_objects_v2").paginate(Bucket=bucket, Prefix=prefix)
                for item in page.get("Contents", [])]

        def get(key):
            obj = cls.s3.get_object(Bucket=bucket, Key=key)
            return key, (obj["Body"].read(), obj["ContentType"])

        with ThreadPoolExecutor(SETUP_THREADS) as pool:
            return dict(pool.map(get, keys))

    # -- runs

    def env(self, endpoint=None, **extra):
        env = self.server.env(self.home)
        if endpoint:
            env["AWS_ENDPOINT_URL_S3"] = endpoint
        env.update(extra)
        return env

    def run_tool(self, *args, bucket, endpoint=None, env=None, **kwargs):
        argv = [BINARY, *args, "--id-map", "ids.csv", "--bucket", bucket]
        return run_binary(argv, env or self.env(endpoint), self.workdir, **kwargs)

    def progress_files(self):
        return sorted(glob.glob(os.path.join(self.workdir, "batch_progress_*.json")))

    def read_progress(self):
        files = self.progress_files()
        self.assertEqual(len(files), 1, f"progress files: {files}")
        with open(files[0], encoding="utf-8") as f:
            return json.load(f)

    # -- checks

    def assertExit(self, run, status):
        self.assertEqual(run.returncode, status, run.describe())

    def assertLogLines(self, run):
        """Every line on standard error is one whole log line."""
        bad = [line for line in run.stderr.splitlines() if not LOG_LINE.match(line)]
        self.assertEqual(bad[:20], [], f"{len(bad)} lines on standard error are not whole log lines")

    def assertMatchesReference(self, written, reference, context=""):
        """Every written object equals the reference object of the same key,
        byte for byte and in content type; none is missing or extra."""
        self.assertEqual(sorted(written), sorted(reference), f"{context}: destination keys differ")
        for key, (body, content_type) in reference.items():
            got, got_type = written[key]
            self.assertEqual(len(got), len(body), f"{context}: {key}: size differs")
            self.assertTrue(got == body, f"{context}: {key}: bytes differ")
            self.assertEqual(got_type, content_type, f"{context}: {key}: content type differs")
