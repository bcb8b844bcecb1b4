"""A local S3 server for tests and benchmarks: moto on a free loopback port with
SigV4 signatures and IAM policies enforced.

The server is started with INITIAL_NO_AUTH_ACTION_COUNT=3 and this module
spends those three unchecked actions on IAM: it creates a user, gives it a
policy that allows every action on every resource, and creates an access key
for it. From then on every request must be signed with that key, a wrong
signature gets SignatureDoesNotMatch, and policies are enforced, so a Deny on
one key (deny_put_object) makes a real per-object failure.

Python:

    with S3Server() as server:
        s3 = server.client()                 # boto3, same credentials
        s3.create_bucket(Bucket="b")
        subprocess.run([binary, ...], env=server.env(home_dir))

Command line (for tests in other languages):

    python3 s3server.py [--sts] [--bucket NAME]...

prints one JSON line {"endpoint", "pid", "access_key_id", "secret_access_key",
"harness_pid"} once the server answers ("pid" is the server's own process;
"harness_pid" is this script's), then reads commands from standard input, one
JSON object per line: {"op": "put_object", "params": {...}} runs that boto3 S3
client method ("Body" given as text), {"op": "deny_put_object", "params":
{"Bucket": ..., "Key": ...}} denies PutObject on one key. Each command gets one
JSON line back: {"ok": true, "result": {...}} or {"ok": false, "error": "..."}.
The server is stopped when standard input closes or on SIGTERM/SIGINT.

--sts starts moto_sts.py instead of moto_sigv4.py: the same server, plus the
unsigned AssumeRoleWithWebIdentity that AWS answers without a signature.
"""

import argparse
import ctypes
import datetime
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # leave no caches in the source tree

HERE = os.path.dirname(os.path.abspath(__file__))
REGION = "us-east-1"
USER = "coursecarry-test"
ALLOW_ALL = {
    "Version": "2012-10-17",
    "Statement": [{"Effect": "Allow", "Action": "*", "Resource": "*"}],
}
START_TIMEOUT_SECONDS = 60
STOP_TIMEOUT_SECONDS = 10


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


class S3Server:
    """A running moto server with one IAM user whose keys sign every request."""

    def __init__(self, sts=False):
        self.sts = sts
        self.endpoint = None
        self.pid = None
        self.access_key_id = None
        self.secret_access_key = None
        self._process = None
        self._log = None
        self._denials = 0

    # -- lifecycle

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def start(self):
        last_error = None
        for _ in range(3):  # another process may take the port before moto binds it
            try:
                self._launch(_free_port())
                break
            except RuntimeError as e:
                last_error = e
                self.stop()
        else:
            raise last_error
        self._create_user()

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
        if self._log is not None:
            self._log.close()
            self._log = None

    def _launch(self, port):
        script = os.path.join(HERE, "moto_sts.py" if self.sts else "moto_sigv4.py")
        env = {k: v for k, v in os.environ.items() if not k.startswith("AWS_")}
        env["INITIAL_NO_AUTH_ACTION_COUNT"] = "3"
        env["PYTHONDONTWRITEBYTECODE"] = "1"
        self._log = tempfile.TemporaryFile()
        # sys.executable is the interpreter itself, never a wrapper script, so
        # the process id below is the server's own.
        self._process = subprocess.Popen(
            [sys.executable, script, "-H", "127.0.0.1", "-p", str(port)],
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
                raise RuntimeError(f"the S3 server exited at start-up: {self._log_tail()}")
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=1):
                    return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError(f"the S3 server did not answer within {START_TIMEOUT_SECONDS} s")

    def _log_tail(self):
        self._log.seek(0)
        return self._log.read().decode("utf-8", "replace")[-2000:]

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

    # -- clients and settings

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
        """A boto3 S3 client signed with the test user's key."""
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

    def deny_put_object(self, bucket, key):
        """Adds an IAM Deny of s3:PutObject on one key for the test user."""
        self._denials += 1
        policy = {
            "Version": "2012-10-17",
            "Statement": [
                {
                    "Effect": "Deny",
                    "Action": "s3:PutObject",
                    "Resource": f"arn:aws:s3:::{bucket}/{key}",
                }
            ],
        }
        self._boto("iam").put_user_policy(
            UserName=USER, PolicyName=f"deny-put-{self._denials}", PolicyDocument=json.dumps(policy)
        )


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


def _run_command(server, s3, line):
    try:
        command = json.loads(line)
        op, params = command["op"], dict(command.get("params", {}))
        if op == "deny_put_object":
            server.deny_put_object(params["Bucket"], params["Key"])
            return {"ok": True, "result": {}}
        if op.startswith("_") or not hasattr(s3, op):
            raise ValueError(f"unknown operation {op!r}")
        if isinstance(params.get("Body"), str):
            params["Body"] = params["Body"].encode("utf-8")
        return {"ok": True, "result": _jsonable(getattr(s3, op)(**params))}
    except Exception as e:  # reported to the caller, who decides
        return {"ok": False, "error": f"{type(e).__name__}: {e}"}


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sts", action="store_true", help="serve unsigned STS web identity calls too")
    parser.add_argument("--bucket", action="append", default=[], help="create this bucket (repeatable)")
    args = parser.parse_args(argv)

    def stop_on_signal(signum, _frame):
        raise SystemExit(128 + signum)

    signal.signal(signal.SIGTERM, stop_on_signal)
    signal.signal(signal.SIGINT, stop_on_signal)
    server = S3Server(sts=args.sts)
    try:
        server.start()
        s3 = server.client()
        for bucket in args.bucket:
            s3.create_bucket(Bucket=bucket)
        print(
            json.dumps(
                {
                    "endpoint": server.endpoint,
                    "pid": server.pid,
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
        server.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
