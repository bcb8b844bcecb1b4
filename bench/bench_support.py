"""Shared pieces of the whole-process benchmarks: the local S3 server, running
the built binary against it, and measuring one run (wall time, and CPU time
and peak resident memory of the binary from /usr/bin/time)."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "harness"))

from s3server import S3Server, new_server  # noqa: E402,F401

HOST = "learn.example.com"


def binary():
    path = os.path.abspath(os.environ.get("COURSECARRY_BIN", os.path.join(ROOT, "build/release/src/coursecarry")))
    if not os.path.isfile(path):
        sys.exit(f"{path} is missing: build it first (ninja -C build/release coursecarry) "
                 "or name the binary in COURSECARRY_BIN")
    return path


class Run:
    """One finished run of the binary."""

    def __init__(self, status, wall, cpu, max_rss_kb, stdout, stderr):
        self.status, self.wall, self.cpu, self.max_rss_kb = status, wall, cpu, max_rss_kb
        self.stdout, self.stderr = stdout, stderr


def run(server, args, workdir, home):
    """Runs the binary with `args` in `workdir` and measures it.

    The binary runs under /usr/bin/time, which forks it from its own small
    image: a child forked from this Python process would count Python's pages
    in its peak resident size until it execs."""
    out = tempfile.TemporaryFile()
    err = tempfile.TemporaryFile()
    with tempfile.NamedTemporaryFile("r", suffix=".time") as timing:
        start = time.monotonic()
        child = subprocess.run(
            ["/usr/bin/time", "-o", timing.name, "-f", "%e %U %S %M", binary(), *args],
            cwd=workdir, env=server.env(home), stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        wall = time.monotonic() - start
        _, user, system, max_rss_kb = timing.read().split()[-4:]
    out.seek(0)
    err.seek(0)
    result = Run(child.returncode, wall, float(user) + float(system), int(max_rss_kb),
                 out.read().decode(), err.read().decode())
    if result.status != 0:
        sys.exit(f"coursecarry {' '.join(args)} exited with {result.status}:\n{result.stderr[-3000:]}")
    return result


class Through:
    """The server as the tool sees it through the proxy."""

    def __init__(self, server, endpoint):
        self.server, self.endpoint = server, endpoint

    def env(self, home):
        env = self.server.env(home)
        env["AWS_ENDPOINT_URL_S3"] = self.endpoint
        return env


class Scratch:
    """A temporary HOME and working directory, removed on exit."""

    def __enter__(self):
        self.root = tempfile.mkdtemp(prefix="cc-bench-")
        self.home = os.path.join(self.root, "home")
        self.work = os.path.join(self.root, "work")
        os.makedirs(self.home)
        os.makedirs(self.work)
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.root, True)
        return False

    def id_map(self, rows):
        path = os.path.join(self.work, "ids.csv")
        with open(path, "w") as f:
            f.write("old_id,new_id\n" + "".join(f"{a},{b}\n" for a, b in rows))
        return "ids.csv"
