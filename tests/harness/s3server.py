"""Local S3 servers for tests and benchmarks, all on free loopback ports, all
behind one interface:

  S3Server   moto, with SigV4 signatures and IAM policies enforced; starts in
             about a second. The default.
  RgwServer  Ceph's RADOS Gateway (rgw.sh beside this file: a monitor, one
             in-memory OSD and radosgw), a production S3 implementation;
             starts in about 5 s and takes about 110 MB, so start one per test
             class or module, not per test.
  S3rver     s3rver, a small Node.js server many teams run locally (pinned;
             scripts/setup installs it under build/s3rver). It checks
             signatures but has no access policies, no object ACLs and no
             ownership controls, ignores If-None-Match on PutObject and
             x-amz-tagging on PutObject, and has no multipart listing,
             abort or part copy.

new_server() returns the one that COURSECARRY_S3_SERVER names ("moto", the
default, "rgw" or "s3rver"); SERVER_KIND is that name, for skips. Every server has:

    with new_server() as server:             # or server.start() ... server.stop()
        s3 = server.client()                 # boto3, signed with the server's keys
        s3.create_bucket(Bucket="b")
        subprocess.run([binary, ...], env=server.env(home_dir))
        server.deny_put_object("b", "key")   # a real per-object AccessDenied
        server.deny("s3:GetObjectTagging", "b", "key")   # the same for another action

and the attributes kind ("moto" or "rgw"), endpoint ("http://127.0.0.1:PORT"),
access_key_id, secret_access_key, pids (the server's processes) and pid (the
one that answers S3); both take the region REGION (us-east-1). stop() stops
exactly those processes by their ids.

moto: the server is started with INITIAL_NO_AUTH_ACTION_COUNT=3 and this module
spends those three unchecked actions on IAM: it creates a user, gives it a
policy that allows every action on every resource, and creates an access key
for it. From then on every request must be signed with that key, a wrong
signature gets SignatureDoesNotMatch, and policies are enforced, so
deny_put_object and deny are IAM user policies.

s3rver: the keys are its fixed S3RVER/S3RVER; deny and deny_put_object skip
the test (unittest.SkipTest), as it enforces no policies.

RGW: the keys are those of the one S3 user that rgw.sh creates; it has no IAM
user policies, so deny_put_object and deny are a bucket policy (a Deny binds
the owner too). A watchdog process outside the test's process tree stops the daemons by
their ids if the test process dies without stopping them (killed, or ended by a
ctest timeout); the daemons detach from the process that starts them, so
nothing else would.

Command line (for tests in other languages):

    python3 s3server.py [--server moto|rgw|s3rver] [--sts] [--bucket NAME]...

prints one JSON line {"server", "endpoint", "pid", "pids", "access_key_id",
"secret_access_key", "harness_pid"} once the server answers ("server" is its
kind, "pid" the process that answers S3, "pids" all of the server's processes;
"harness_pid" is this script's), then reads commands from standard input, one
JSON object per line: {"op": "put_object", "params": {...}} runs that boto3 S3
client method ("Body" given as text, or "BodyBase64" as base64 for bytes that
are not text), {"op": "deny_put_object", "params": {"Bucket": ..., "Key": ...}}
denies PutObject on one key, {"op": "start_fault_proxy", "params": {...}}
starts a fault_proxy.FaultProxy in front of the server (the params are its
keyword arguments: "permanent", "rate", "seed", ...) and answers its
"endpoint", {"op": "fault_counters"} answers the proxy's counters and
{"op": "stop_fault_proxy"} stops it. Each command gets one JSON line back:
{"ok": true, "result": {...}} or {"ok": false, "error": "..."}. The server is
stopped when standard input closes or on SIGTERM/SIGINT. --server defaults to
COURSECARRY_S3_SERVER.

--sts (moto only) starts moto_sts.py instead of moto_sigv4.py: the same server,
plus the unsigned AssumeRoleWithWebIdentity that AWS answers without a
signature.
"""

import argparse
import base64
import ctypes
import datetime
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # leave no caches in the source tree

HERE = os.path.dirname(os.path.abspath(__file__))
REGION = "us-east-1"
SERVER_VARIABLE = "COURSECARRY_S3_SERVER"
KINDS = ("moto", "rgw", "s3rver")
USER = "coursecarry-test"
ALLOW_ALL = {
    "Version": "2012-10-17",
    "Statement": [{"Effect": "Allow", "Action": "*", "Resource": "*"}],
}
START_TIMEOUT_SECONDS = 60
STOP_TIMEOUT_SECONDS = 10
RGW_SCRIPT = os.path.join(HERE, "rgw.sh")
RGW_START_ATTEMPTS = 2  # another process may take one of its ports before a daemon binds it
S3RVER_SCRIPT = os.path.join(HERE, "..", "..", "build", "s3rver", "node_modules", "s3rver", "bin",
                             "s3rver.js")


def _selected_kind():
    kind = os.environ.get(SERVER_VARIABLE) or "moto"
    if kind not in KINDS:
        raise ValueError(f"{SERVER_VARIABLE}={kind!r}: expected one of {', '.join(KINDS)}")
    return kind


SERVER_KIND = _selected_kind()


def new_server(kind=None, sts=False):
    """A server of `kind` ("moto", "rgw" or "s3rver"; default SERVER_KIND), not yet
    started."""
    kind = kind or SERVER_KIND
    if kind == "s3rver":
        if sts:
            raise ValueError("s3rver does not serve STS")
        return S3rverServer()
    if kind == "rgw":
        if sts:
            raise ValueError("the RGW server does not serve STS")
        return RgwServer()
    return S3Server(sts=sts)


def _free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _die_with_parent():
    # Runs in the server's process before exec: if this harness dies without
    # stopping it (SIGKILL, crash), the kernel sends the server SIGTERM.
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        PR_SET_PDEATHSIG = 1
        libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    except (OSError, AttributeError):
        pass


class _Server:
    """What every server offers once started: clients and settings."""

    kind = None

    def __init__(self):
        self.endpoint = None
        self.access_key_id = None
        self.secret_access_key = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def _boto(self, service, access_key_id=None, secret_access_key=None):
        import boto3
        from botocore.config import Config

        return boto3.client(
            service,
            endpoint_url=self.endpoint,
            region_name=REGION,
            aws_access_key_id=access_key_id or self.access_key_id,
            aws_secret_access_key=secret_access_key or self.secret_access_key,
            config=Config(s3={"addressing_style": "path"}, retries={"mode": "standard"}),
        )

    def client(self):
        """A boto3 S3 client signed with the server's test keys."""
        return self._boto("s3")

    def env(self, home_dir):
        """Environment for running the coursecarry binary against this server.

        Starts from this process's environment without any AWS_ variable
        (profiles, keys, endpoints inherited from the machine), and points the
        shared config and credentials files into `home_dir`, which the caller
        owns (the files need not exist).
        """
        env = {k: v for k, v in os.environ.items() if not k.startswith("AWS_")}
        env.update(
            HOME=home_dir,
            AWS_ENDPOINT_URL_S3=self.endpoint,
            AWS_ACCESS_KEY_ID=self.access_key_id,
            AWS_SECRET_ACCESS_KEY=self.secret_access_key,
            AWS_REGION=REGION,
            AWS_CONFIG_FILE=os.path.join(home_dir, ".aws", "config"),
            AWS_SHARED_CREDENTIALS_FILE=os.path.join(home_dir, ".aws", "credentials"),
            AWS_EC2_METADATA_DISABLED="true",
        )
        return env


class _ProcessServer(_Server):
    """A server this harness runs as a child process on a free loopback port,
    its output kept in a temporary file."""

    name = None  # as error messages call it

    def __init__(self):
        super().__init__()
        self.pid = None
        self._process = None
        self._log = None

    @property
    def pids(self):
        return [self.pid] if self.pid is not None else []

    def _start_on_free_port(self):
        last_error = None
        for _ in range(3):  # another process may take the port before the server binds it
            try:
                self._launch(_free_port())
                return
            except RuntimeError as e:
                last_error = e
                self.stop()
        raise last_error

    def _run(self, argv, port, env=None):
        """Starts `argv` and waits until it answers on `port`."""
        self._log = tempfile.TemporaryFile()
        self._process = subprocess.Popen(
            argv,
            env=env,
            stdin=subprocess.DEVNULL,
            stdout=self._log,
            stderr=self._log,
            preexec_fn=_die_with_parent,
        )
        self.pid = self._process.pid
        self.endpoint = f"http://127.0.0.1:{port}"
        deadline = time.monotonic() + START_TIMEOUT_SECONDS
        while time.monotonic() < deadline:
            if self._process.poll() is not None:
                raise RuntimeError(f"{self.name} exited at start-up: {self._log_tail()}")
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=1):
                    return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError(f"{self.name} did not answer within {START_TIMEOUT_SECONDS} s")

    def _log_tail(self):
        self._log.seek(0)
        return self._log.read().decode("utf-8", "replace")[-2000:]

    def stop(self):
        """Stops the server by its own process id and waits for it to end."""
        if self._process is not None:
            if self._process.poll() is None:
                os.kill(self._process.pid, signal.SIGTERM)
                try:
                    self._process.wait(STOP_TIMEOUT_SECONDS)
                except subprocess.TimeoutExpired:
                    os.kill(self._process.pid, signal.SIGKILL)
                    self._process.wait()
            self._process = None
            self.pid = None
        if self._log is not None:
            self._log.close()
            self._log = None


class S3Server(_ProcessServer):
    """A running moto server with one IAM user whose keys sign every request."""

    kind = "moto"
    name = "the S3 server"

    def __init__(self, sts=False):
        super().__init__()
        self.sts = sts
        self._denials = 0

    # -- lifecycle

    def start(self):
        self._start_on_free_port()
        self._create_user()

    def _launch(self, port):
        script = os.path.join(HERE, "moto_sts.py" if self.sts else "moto_sigv4.py")
        env = {k: v for k, v in os.environ.items() if not k.startswith("AWS_")}
        env["INITIAL_NO_AUTH_ACTION_COUNT"] = "3"
        env["PYTHONDONTWRITEBYTECODE"] = "1"
        # sys.executable is the interpreter itself, never a wrapper script, so
        # the process id is the server's own.
        self._run([sys.executable, script, "-H", "127.0.0.1", "-p", str(port)], port, env)

    def _create_user(self):
        # The three actions that the server lets through unsigned.
        iam = self._boto("iam", "unchecked", "unchecked")
        iam.create_user(UserName=USER)
        iam.put_user_policy(
            UserName=USER, PolicyName="allow-all", PolicyDocument=json.dumps(ALLOW_ALL)
        )
        key = iam.create_access_key(UserName=USER)["AccessKey"]
        self.access_key_id = key["AccessKeyId"]
        self.secret_access_key = key["SecretAccessKey"]

    def deny_put_object(self, bucket, key):
        """Adds an IAM Deny of s3:PutObject on one key for the test user."""
        self.deny("s3:PutObject", bucket, key)

    def deny(self, action, bucket, key):
        """Adds an IAM Deny of `action` ("s3:GetObjectTagging", ...) on one
        key for the test user."""
        self._denials += 1
        policy = {
            "Version": "2012-10-17",
            "Statement": [
                {
                    "Effect": "Deny",
                    "Action": action,
                    "Resource": f"arn:aws:s3:::{bucket}/{key}",
                }
            ],
        }
        self._boto("iam").put_user_policy(
            UserName=USER, PolicyName=f"deny-{self._denials}", PolicyDocument=json.dumps(policy)
        )


class S3rverServer(_ProcessServer):
    """A running s3rver on a free loopback port, its data in a temporary folder."""

    kind = "s3rver"
    name = "s3rver"

    def __init__(self):
        super().__init__()
        self._directory = None
        self.access_key_id = "S3RVER"
        self.secret_access_key = "S3RVER"

    def start(self):
        if not os.path.isfile(S3RVER_SCRIPT):
            raise RuntimeError(f"s3rver is not installed (scripts/setup): {S3RVER_SCRIPT}")
        self._start_on_free_port()

    def stop(self):
        """Stops the server by its own process id and removes its data."""
        super().stop()
        if self._directory is not None:
            shutil.rmtree(self._directory, ignore_errors=True)
            self._directory = None

    def _launch(self, port):
        self._directory = tempfile.mkdtemp(prefix="cc-s3rver-")
        # Node 20's OpenSSL 3 lacks the MD4 that s3rver's listing hashes with
        # past 1000 keys; the legacy provider brings it back.
        self._run(["node", "--openssl-legacy-provider", S3RVER_SCRIPT, "--directory",
                   self._directory, "--address", "127.0.0.1", "--port", str(port),
                   "--no-vhost-buckets"], port)

    def deny_put_object(self, bucket, key):
        self.deny("s3:PutObject", bucket, key)

    def deny(self, action, bucket, key):
        import unittest

        raise unittest.SkipTest(f"s3rver: enforces no access policies (denying {action})")


# The watchdog of an RGW cluster: forks once more so that it leaves the
# process tree of whoever started it (a ctest timeout kills that whole tree),
# waits for end of input (its parent closed the pipe, or died), then stops the
# cluster's daemons by the ids rgw.sh recorded. rgw.sh stop does nothing when
# the cluster was stopped already.
_WATCHDOG = """
import os, subprocess, sys
if os.fork():
    os._exit(0)
while os.read(0, 4096):
    pass
subprocess.run([sys.argv[1], "stop", sys.argv[2]], stdin=subprocess.DEVNULL,
               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
"""


class RgwServer(_Server):
    """A throw-away Ceph cluster with an S3 endpoint (rgw.sh) and its one user."""

    kind = "rgw"

    def __init__(self):
        super().__init__()
        self.pids = []
        self._directory = None
        self._watchdog_pipe = None
        self._denied = {}  # bucket -> [(action, key)] denied so far

    @property
    def pid(self):
        """The radosgw process, which answers S3 (rgw.sh starts it last)."""
        return self.pids[-1] if self.pids else None

    def start(self):
        for attempt in range(1, RGW_START_ATTEMPTS + 1):
            try:
                self._launch()
                return
            except RuntimeError:  # rgw.sh failed; its daemons are stopped already
                self.stop()
                if attempt == RGW_START_ATTEMPTS:
                    raise
            except BaseException:
                self.stop()
                raise

    def _launch(self):
        self._directory = tempfile.mkdtemp(prefix="cc-rgw-")
        self._start_watchdog()
        env = {k: v for k, v in os.environ.items() if not k.startswith(("AWS_", "RGW_", "CEPH_"))}
        env["RGW_START_TIMEOUT"] = str(START_TIMEOUT_SECONDS)
        started = subprocess.run(
            [RGW_SCRIPT, "start", self._directory], env=env, stdin=subprocess.DEVNULL,
            capture_output=True, text=True)
        if started.returncode != 0:
            raise RuntimeError(f"rgw.sh start failed:\n{started.stderr[-3000:]}")
        info = json.loads(started.stdout.strip().splitlines()[-1])
        self.endpoint = info["endpoint"]
        self.access_key_id = info["access_key_id"]
        self.secret_access_key = info["secret_access_key"]
        self.pids = info["pids"]

    def _start_watchdog(self):
        read_end, self._watchdog_pipe = os.pipe()
        try:
            # The intermediate process exits at once; its child keeps the read end.
            subprocess.run([sys.executable, "-c", _WATCHDOG, RGW_SCRIPT, self._directory],
                           stdin=read_end, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           start_new_session=True, check=True)
        finally:
            os.close(read_end)

    def stop(self):
        """Stops the daemons by their recorded process ids and removes the cluster."""
        if self._directory is not None:
            subprocess.run([RGW_SCRIPT, "stop", self._directory], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                os.rmdir(self._directory)  # rgw.sh leaves a folder it refused before filling it
            except OSError:
                pass
            self._directory = None
        if self._watchdog_pipe is not None:
            os.close(self._watchdog_pipe)  # the watchdog ends: there is nothing left to stop
            self._watchdog_pipe = None
        self.pids = []
        self._denied = {}

    def deny_put_object(self, bucket, key):
        """Denies s3:PutObject on one key by the bucket's policy."""
        self.deny("s3:PutObject", bucket, key)

    def deny(self, action, bucket, key):
        """Denies `action` ("s3:GetObjectTagging", ...) on one key by the
        bucket's policy, which lists every denial so far in that bucket."""
        denied = self._denied.setdefault(bucket, [])
        denied.append((action, key))
        statements = []
        for denied_action in dict.fromkeys(a for a, _ in denied):  # each once, in order
            keys = [k for a, k in denied if a == denied_action]
            statements.append({"Effect": "Deny", "Principal": "*", "Action": denied_action,
                               "Resource": [f"arn:aws:s3:::{bucket}/{k}" for k in keys]})
        policy = {"Version": "2012-10-17", "Statement": statements}
        self.client().put_bucket_policy(Bucket=bucket, Policy=json.dumps(policy))


# -- command line


def _jsonable(value):
    if isinstance(value, dict):
        return {k: _jsonable(v) for k, v in value.items() if k != "ResponseMetadata"}
    if isinstance(value, list):
        return [_jsonable(v) for v in value]
    if isinstance(value, (datetime.datetime, datetime.date)):
        return value.isoformat()
    if isinstance(value, bytes):
        return value.decode("utf-8", "replace")
    if hasattr(value, "read"):  # a streaming body
        return value.read().decode("utf-8", "replace")
    return value


class _Proxies:
    """The fault proxy that commands start and stop; at most one at a time."""

    proxy = None

    @classmethod
    def start(cls, server, params):
        from fault_proxy import FaultProxy

        cls.stop()
        cls.proxy = FaultProxy(server.endpoint, **params).start()
        return {"endpoint": cls.proxy.endpoint}

    @classmethod
    def stop(cls):
        if cls.proxy is not None:
            cls.proxy.stop()
            cls.proxy = None
        return {}


def _run_command(server, s3, line):
    try:
        command = json.loads(line)
        op, params = command["op"], dict(command.get("params") or {})
        if op == "deny_put_object":
            server.deny_put_object(params["Bucket"], params["Key"])
            return {"ok": True, "result": {}}
        if op == "start_fault_proxy":
            return {"ok": True, "result": _Proxies.start(server, params)}
        if op == "stop_fault_proxy":
            return {"ok": True, "result": _Proxies.stop()}
        if op == "fault_counters":
            return {"ok": True, "result": _Proxies.proxy.counters()}
        if op.startswith("_") or not hasattr(s3, op):
            raise ValueError(f"unknown operation {op!r}")
        if isinstance(params.get("Body"), str):
            params["Body"] = params["Body"].encode("utf-8")
        if "BodyBase64" in params:
            params["Body"] = base64.b64decode(params.pop("BodyBase64"))
        return {"ok": True, "result": _jsonable(getattr(s3, op)(**params))}
    except Exception as e:  # reported to the caller, who decides
        return {"ok": False, "error": f"{type(e).__name__}: {e}"}


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--server", choices=KINDS, default=SERVER_KIND,
                        help=f"which server (default: {SERVER_VARIABLE}, else moto)")
    parser.add_argument("--sts", action="store_true",
                        help="serve unsigned STS web identity calls too (moto only)")
    parser.add_argument("--bucket", action="append", default=[], help="create this bucket (repeatable)")
    args = parser.parse_args(argv)

    def stop_on_signal(signum, _frame):
        raise SystemExit(128 + signum)

    signal.signal(signal.SIGTERM, stop_on_signal)
    signal.signal(signal.SIGINT, stop_on_signal)
    server = new_server(args.server, sts=args.sts)
    try:
        server.start()
        s3 = server.client()
        for bucket in args.bucket:
            s3.create_bucket(Bucket=bucket)
        print(
            json.dumps(
                {
                    "server": server.kind,
                    "endpoint": server.endpoint,
                    "pid": server.pid,
                    "pids": server.pids,
                    "access_key_id": server.access_key_id,
                    "secret_access_key": server.secret_access_key,
                    "harness_pid": os.getpid(),
                }
            ),
            flush=True,
        )
        for line in sys.stdin:
            if line.strip():
                print(json.dumps(_run_command(server, s3, line)), flush=True)
    finally:
        _Proxies.stop()
        server.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
