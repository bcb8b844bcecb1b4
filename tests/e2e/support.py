"""Shared pieces of the end-to-end tests: one local S3 server per test class,
a fresh bucket, home and working directory per test, running the built binary
against them, reading its log lines, and sample course content.

The binary's path comes from the COURSECARRY_BIN environment variable (ctest
sets it). The server is moto unless COURSECARRY_S3_SERVER names "rgw" or
"s3rver" (ctest runs some suites against each); a test that holds on moto
only is marked @moto_only("reason"), one that needs what a server lacks
@needs("feature", *servers) (tests/harness/s3server_case.py).
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))

from s3server_case import S3ServerCase, moto_only, needs  # noqa: E402,F401  (re-exported)
from s3server import SERVER_KIND  # noqa: E402
from pdf_fixture import assemble_pdf  # noqa: E402

HOST = os.environ.get("COURSECARRY_TUTORIALS_HOST", "learn.example.com")

# The plan's Object ACLs line on each server: moto answers 404 to the
# ownership controls, the gateway a document that holds none, and s3rver a
# bucket listing and an ACL without a readable grant.
S3RVER_ACL_REASON = ("GetObjectAcl answered no readable ACL (the ACL holds a grant without "
                     "grantee or permission)")
ACL_PLAN = {
    "moto": "carried over (no ownership controls set)",
    "rgw": "carried over (the server answered no ownership controls)",
    "s3rver": f"not carried (the server does not support them: {S3RVER_ACL_REASON})",
}[SERVER_KIND]
# The log lines a copy or batch opens with on each server.
SERVER_WARNINGS = ([("warning", "Object ACLs are not carried: the server does not support them "
                     f"({S3RVER_ACL_REASON})")] if SERVER_KIND == "s3rver" else [])
RUN_TIMEOUT_SECONDS = 300

_LOG_LINE = re.compile(r'^time="[^"]+" level=(\w+) (?:folder=(?:[^" ]+|"(?:[^"\\]|\\.)*") )?msg=(.*)$')
_ESCAPES = {"a": "\a", "b": "\b", "f": "\f", "n": "\n", "r": "\r", "t": "\t", "v": "\v",
            '"': '"', "\\": "\\"}


def _unquote(text):
    """Reads a msg= value: bare, or double-quoted with backslash escapes."""
    if not text.startswith('"'):
        return text
    out, i = [], 1
    while i < len(text) - 1:
        c = text[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        e = text[i + 1]
        if e in _ESCAPES:
            out.append(_ESCAPES[e])
            i += 2
        elif e == "x":
            out.append(chr(int(text[i + 2:i + 4], 16)))
            i += 4
        elif e == "u":
            out.append(chr(int(text[i + 2:i + 6], 16)))
            i += 6
        elif e == "U":
            out.append(chr(int(text[i + 2:i + 10], 16)))
            i += 10
        else:
            raise ValueError(f"unknown escape in {text!r}")
    return "".join(out)


def log_messages(stderr):
    """(level, message) for every log line on standard error, in order."""
    found = []
    for line in stderr.splitlines():
        m = _LOG_LINE.match(line)
        if m:
            found.append((m.group(1), _unquote(m.group(2))))
    return found


def link(lesson_id, path="x"):
    return f"https://{HOST}/tutorials/{path}/{lesson_id}"


def make_pdf(page_text, annotation_uri=None, trailing_bytes=b""):
    """A small uncompressed PDF with its text on one page and, optionally, a
    link annotation; `trailing_bytes` lands after the %%EOF marker."""
    stream = b"BT /F1 12 Tf 72 720 Td (" + page_text.encode() + b") Tj ET"
    annots = b" /Annots [5 0 R]" if annotation_uri else b""
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
        b" /Resources << /Font << /F1 6 0 R >> >>" + annots + b" >>",
        b"<< /Length " + str(len(stream)).encode() + b" >>\nstream\n" + stream + b"\nendstream",
    ]
    if annotation_uri:
        objects.append(b"<< /Type /Annot /Subtype /Link /Rect [72 700 300 720]"
                       b" /A << /S /URI /URI (" + annotation_uri.encode() + b") >> >>")
    else:
        objects.append(b"<< >>")
    objects.append(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    return assemble_pdf(objects, trailing_bytes=trailing_bytes)


class E2ETestCase(S3ServerCase):
    """One S3 server for the class; each test gets its own bucket, temporary
    HOME and working directory."""

    _bucket_serial = 0

    def setUp(self):
        E2ETestCase._bucket_serial += 1
        self.bucket = f"lessons{E2ETestCase._bucket_serial}.example.com"
        self.s3.create_bucket(Bucket=self.bucket)
        self.home = tempfile.mkdtemp(prefix="cc-home-")
        self.workdir = tempfile.mkdtemp(prefix="cc-work-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.addCleanup(shutil.rmtree, self.workdir, True)

    # -- bucket

    def put(self, key, body, content_type="application/octet-stream", metadata=None):
        if isinstance(body, str):
            body = body.encode()
        self.s3.put_object(Bucket=self.bucket, Key=key, Body=body, ContentType=content_type,
                           Metadata=metadata or {})

    def get(self, key):
        """(body, content type, user metadata) of one object."""
        r = self.s3.get_object(Bucket=self.bucket, Key=key)
        return r["Body"].read(), r["ContentType"], r["Metadata"]

    def keys(self, prefix):
        paginator = self.s3.get_paginator("list_objects_v2")
        return [o["Key"] for page in paginator.paginate(Bucket=self.bucket, Prefix=prefix)
                for o in page.get("Contents", [])]

    def delete_under(self, prefix):
        """Deletes every object whose key starts with `prefix`."""
        keys = self.keys(prefix)
        for start in range(0, len(keys), 1000):
            self.s3.delete_objects(Bucket=self.bucket, Delete={
                "Objects": [{"Key": key} for key in keys[start:start + 1000]]})

    # -- files and runs

    def write_id_map(self, rows, name="ids.csv"):
        with open(os.path.join(self.workdir, name), "w") as f:
            f.write("old_id,new_id\n")
            for old, new in rows:
                f.write(f"{old},{new}\n")
        return name

    def run_tool(self, *args, bucket=True, env=None):
        """Runs the binary in the working directory; --bucket is the test's own;
        `env` is added to the server's environment."""
        argv = [self.binary, *args]
        if bucket:
            argv += ["--bucket", self.bucket]
        return subprocess.run(argv, cwd=self.workdir, env={**self.server.env(self.home), **(env or {})},
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=RUN_TIMEOUT_SECONDS)

    def assertExit(self, result, status):
        self.assertEqual(result.returncode, status,
                         f"stdout:\n{result.stdout}\nstderr:\n{result.stderr}")
