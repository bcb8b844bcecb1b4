"""A fault-injecting HTTP/1.1 proxy to put between coursecarry and a local S3 server.

The proxy listens on loopback and forwards each request byte for byte to one
upstream server: the request line, the headers (the Host header included, so a
SigV4 signature made for the proxy's host:port still verifies upstream) and the
body stay exactly as the client sent them. Client connections are kept alive
across requests, also when the server closes its own after every answer; each
has its own upstream connection.

Per request it may inject one fault, chosen from a seeded random generator:

  503       answer 503 SlowDown with an S3 XML error body (not forwarded)
  500       answer 500 InternalError with an S3 XML error body (not forwarded)
  reset     forward the request, then reset the client connection instead of
            answering (the operation happened, the client cannot know)
  truncate  forward the request, then send the response headers with the full
            Content-Length and only half of the body, and close; a response
            without a body is cut inside its status line (a cut among the
            headers would pass for their end with some clients)
  delay     wait a random time, then forward normally

The decision for a request depends only on the seed, the method, the request
target and how many times that (method, target) was seen before, so a run is
reproducible whatever order concurrent requests arrive in. `max_streak` caps
how many failing faults one (method, target) gets in a row: with 3 attempts per
operation, a cap of 2 makes every fault transient.

Permanent faults apply to every matching request: "METHOD:/bucket/key=ACTION",
where METHOD may be "*", the path is compared percent-decoded as a glob
(fnmatch, "*" matches "/" too; a request for an object's ACL or tags is
not the object's own and never matches) and ACTION is an HTTP status (403, 404, 500,
503, ...) answered with an S3 error body, or one of reset, truncate, delay,
overstate (forward, then answer with the real body under a Content-Length
of 4 GiB and close, as a server that declares far more than it sends), or
reset-reused: on a kept-alive connection that already carried a request,
read the request and reset the connection without forwarding it (a client
sees its reused connection die under the request, as when a server closes
an idle one at that very moment); on a fresh connection the request passes.
`error_message` (--error-message) replaces the <Message> of every error body
the proxy answers, as it is (no XML escaping), so a test can send text a
server might: markup, control characters.

A throttling burst (`throttle`, --throttle RATE:SECONDS[:AFTER]) answers each
request with probability RATE by 503 SlowDown during a window of SECONDS that
opens AFTER seconds (default 0) after the first request the proxy sees, as S3
does while it scales a prefix. Unlike the per-request faults it depends on
time, not on the seed alone. The counters' "timeline" holds, for each half
second since that first request, [requests, throttled ones], so a test can
tell how fast the client sent before, during and after the burst.

A screen (`screen`, Python only) is a function of (method, target, headers
with lower-case names) called for every request before it is forwarded; when
it returns (status, code, message) the proxy answers that S3 error instead,
and counts it under "screened". A test judges requests with it, for
instance refusing those signed with credentials that have expired. A
RequestHold is a screen that holds requests until released, so that a
signal is sure to find one in flight. `answered` (Python only) is told
(method, target, headers, status) of every forwarded request once the server
has answered and before the client hears the answer: a test counts the
writes that landed with it, or holds an answer so that the client dies
after its write landed and before it heard so.

GET /__faults answers the counters as JSON and POST /__faults/reset zeroes
them; neither is forwarded. Besides the faults per kind, the counters hold the
requests per method and per S3 operation (told from the method, the query and
the headers), the repeats of a (method, target) that had just been faulted
(the client's retries), and for each PUT with a body whether it carried a
correct Content-MD5.

Command line:
  python3 fault_proxy.py --upstream http://127.0.0.1:PORT [--seed N] [--rate R]
      [--kinds 503,500,reset,truncate,delay] [--max-streak N]
      [--permanent 'PUT:/bucket/key=403' ...] [--delay-max SECONDS]
      [--error-message TEXT] [--throttle RATE:SECONDS[:AFTER]]
prints one JSON line {"endpoint", "port", "pid"} and runs until SIGINT/SIGTERM.

Python:
  with FaultProxy(upstream, seed=1, rate=0.2) as proxy:
      env["AWS_ENDPOINT_URL_S3"] = proxy.endpoint
      ...
      proxy.counters()
"""

import argparse
import base64
import fnmatch
import hashlib
import json
import os
import random
import signal
import socket
import struct
import sys
import threading
import time
from urllib.parse import unquote, urlsplit

TRANSIENT_KINDS = ("503", "500", "reset", "truncate", "delay")
FAILING_KINDS = ("503", "500", "reset", "truncate")

_ERRORS = {
    400: ("Bad Request", "InvalidRequest", "Invalid Request"),
    403: ("Forbidden", "AccessDenied", "Access Denied"),
    404: ("Not Found", "NoSuchKey", "The specified key does not exist."),
    429: ("Too Many Requests", "SlowDown", "Please reduce your request rate."),
    500: ("Internal Server Error", "InternalError",
          "We encountered an internal error. Please try again."),
    502: ("Bad Gateway", "BadGateway", "Bad Gateway"),
    503: ("Slow Down", "SlowDown", "Please reduce your request rate."),
    504: ("Gateway Timeout", "GatewayTimeout", "Gateway Timeout"),
}

_MAX_HEAD = 64 * 1024
OVERSTATED_LENGTH = 4 << 30  # what an "overstate" answer declares


class _Closed(Exception):
    """The peer closed the connection (cleanly or not)."""


class _Reader:
    """Buffered reads from a socket that keep the exact bytes."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = bytearray()

    def _fill(self):
        try:
            data = self.sock.recv(65536)
        except OSError as err:
            raise _Closed() from err
        if not data:
            raise _Closed()
        self.buf += data

    def until(self, marker, limit=_MAX_HEAD):
        while True:
            at = self.buf.find(marker)
            if at >= 0:
                end = at + len(marker)
                out = bytes(self.buf[:end])
                del self.buf[:end]
                return out
            if len(self.buf) > limit:
                raise _Closed()
            self._fill()

    def exactly(self, n):
        while len(self.buf) < n:
            self._fill()
        out = bytes(self.buf[:n])
        del self.buf[:n]
        return out

    def rest(self):
        """Everything up to the peer's close."""
        while True:
            try:
                self._fill()
            except _Closed:
                out = bytes(self.buf)
                self.buf.clear()
                return out

    def chunked(self):
        """A whole chunked body with its trailer, as raw bytes."""
        out = bytearray()
        while True:
            line = self.until(b"\r\n")
            out += line
            size = int(line.split(b";", 1)[0].strip() or b"0", 16)
            if size == 0:
                while True:
                    trailer = self.until(b"\r\n")
                    out += trailer
                    if trailer == b"\r\n":
                        return bytes(out)
            out += self.exactly(size + 2)


def _headers(head):
    """Header names (lower case) to values from a raw message head."""
    fields = {}
    for line in head.split(b"\r\n")[1:]:
        if b":" in line:
            name, _, value = line.partition(b":")
            fields[name.strip().lower().decode("latin-1")] = value.strip().decode("latin-1")
    return fields


def _read_body(reader, fields):
    if "chunked" in fields.get("transfer-encoding", "").lower():
        return reader.chunked()
    length = int(fields.get("content-length", "0") or "0")
    return reader.exactly(length) if length else b""


def _error_response(status, request_id, head_only=False, message=None, code=None):
    reason, usual_code, usual = _ERRORS.get(status, ("Error", "InternalError", "Injected fault"))
    message = usual if message is None else message
    code = usual_code if code is None else code
    body = (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        f"<Error><Code>{code}</Code><Message>{message}</Message>"
        f"<RequestId>{request_id}</RequestId><HostId>fault-proxy</HostId></Error>"
    ).encode()
    head = (
        f"HTTP/1.1 {status} {reason}\r\n"
        "Content-Type: application/xml\r\n"
        f"Content-Length: {len(body)}\r\n"
        f"x-amz-request-id: {request_id}\r\n"
        "\r\n"
    ).encode()
    return head if head_only else head + body


def _operation(method, target, fields):
    """The S3 operation a request is, as far as this proxy needs to tell."""
    query = target.partition("?")[2]
    names = {pair.partition("=")[0] for pair in query.split("&") if pair}
    if method == "GET":
        if "list-type" in names:
            return "ListObjectsV2"
        if "acl" in names:
            return "GetObjectAcl"
        if "ownershipControls" in names:
            return "GetBucketOwnershipControls"
        return "GetObjectTagging" if "tagging" in names else "GetObject"
    if method == "HEAD":
        return "HeadObject"
    if method == "PUT":
        if "partNumber" in names:
            return "UploadPartCopy" if "x-amz-copy-source" in fields else "UploadPart"
        if "tagging" in names:
            return "PutObjectTagging"
        if "acl" in names:
            return "PutObjectAcl"
        return "CopyObject" if "x-amz-copy-source" in fields else "PutObject"
    if method == "POST":
        if "uploads" in names:
            return "CreateMultipartUpload"
        if "uploadId" in names:
            return "CompleteMultipartUpload"
    if method == "DELETE" and "uploadId" in names:
        return "AbortMultipartUpload"
    return method


_TIMELINE_STEP = 0.5  # seconds per entry of the counters' timeline


def _parse_throttle(setting):
    """(rate, seconds[, after]) or "RATE:SECONDS[:AFTER]" -> (rate, seconds, after) or None."""
    if setting is None:
        return None
    parts = setting.split(":") if isinstance(setting, str) else list(setting)
    if len(parts) not in (2, 3):
        raise ValueError(f"throttle {setting!r}: want RATE:SECONDS[:AFTER]")
    rate, seconds, after = (float(p) for p in (*parts, 0.0)[:3])
    if not 0 <= rate <= 1 or seconds < 0 or after < 0:
        raise ValueError(f"throttle {setting!r}: want a rate in [0, 1] and times >= 0")
    return rate, seconds, after


def _parse_rule(text):
    """'PUT:/bucket/key=403' -> (method, glob, action, text)."""
    target, sep, action = text.rpartition("=")
    method, colon, path = target.partition(":")
    if not sep or not colon or not path.startswith("/"):
        raise ValueError(f"permanent fault {text!r}: want METHOD:/bucket/key=ACTION")
    action = action.strip()
    if not (action.isdigit() or action in ("reset", "reset-reused", "truncate", "delay", "overstate")):
        raise ValueError(f"permanent fault {text!r}: unknown action {action!r}")
    return method.strip().upper(), path, action, text


class RequestHold:
    """A screen that holds requests once armed: a test that must signal the
    client while one of its requests is in flight calls hold_next(), which
    arms it and waits until a request is held, then signals; release() lets
    the held requests go on (each goes on by itself after `timeout`)."""

    def __init__(self, timeout):
        self.timeout = timeout
        self._armed, self._held, self._released = (threading.Event(), threading.Event(),
                                                    threading.Event())

    def __call__(self, method, target, headers):
        if self._armed.is_set():
            self._held.set()
            self._released.wait(self.timeout)
        return None  # forwarded

    def hold_next(self):
        """Arms the hold; whether a request came to be held within the timeout."""
        self._armed.set()
        return self._held.wait(self.timeout)

    def release(self):
        self._released.set()


class FaultProxy:
    """The proxy; start() or a with block runs it on background threads."""

    def __init__(self, upstream, seed=0, rate=0.0, kinds=TRANSIENT_KINDS, permanent=(),
                 max_streak=0, delay_range=(0.02, 0.3), host="127.0.0.1", port=0,
                 error_message=None, throttle=None, screen=None, answered=None):
        parts = urlsplit(upstream)
        if parts.scheme != "http" or not parts.hostname:
            raise ValueError(f"upstream must be http://host:port, got {upstream!r}")
        self.upstream = (parts.hostname, parts.port or 80)
        self.seed = seed
        self.rate = rate
        self.kinds = tuple(kinds)
        for kind in self.kinds:
            if kind not in TRANSIENT_KINDS:
                raise ValueError(f"unknown fault kind {kind!r}")
        self.rules = [_parse_rule(r) for r in permanent]
        self.max_streak = max_streak
        self.delay_range = delay_range
        self.error_message = error_message
        self.throttle = _parse_throttle(throttle)
        self.screen = screen
        # Told (method, target, fields, status) of every request forwarded,
        # once the server has answered and before the client hears it.
        self.answered = answered
        self._first_request = None  # time.monotonic() of the first request seen
        self._lock = threading.Lock()
        self._seen = {}      # (method, target) -> requests so far
        self._streak = {}    # (method, target) -> failing faults in a row
        self._reset_counters()
        self._listener = socket.create_server((host, port))
        self.port = self._listener.getsockname()[1]
        self.endpoint = f"http://{host}:{self.port}"
        self._conns = set()
        self._stopping = False
        self._thread = None

    # ---- lifecycle

    def start(self):
        self._thread = threading.Thread(target=self._accept_loop, name="fault-proxy", daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self._stopping = True
        try:
            self._listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._listener.close()
        with self._lock:
            conns = list(self._conns)
        for conn in conns:
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        if self._thread:
            self._thread.join(timeout=5)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # ---- configuration and counters, safe from any thread

    def configure(self, rate=None, kinds=None, permanent=None, max_streak=None, delay_range=None):
        with self._lock:
            if rate is not None:
                self.rate = rate
            if kinds is not None:
                self.kinds = tuple(kinds)
            if permanent is not None:
                self.rules = [_parse_rule(r) for r in permanent]
            if max_streak is not None:
                self.max_streak = max_streak
            if delay_range is not None:
                self.delay_range = delay_range

    def _reset_counters(self):
        self._counters = {
            "requests": 0,
            "methods": {},
            "operations": {},
            "faults": {kind: 0 for kind in TRANSIENT_KINDS},
            "permanent": {},  # rule -> requests it answered
            "retries_seen": 0,
            "put_md5": {"ok": 0, "missing": 0, "wrong": 0},
            "throttled": 0,
            "screened": 0,  # requests the screen answered
            "timeline": [],  # per half second since the first request: [requests, throttled]
        }

    def counters(self):
        with self._lock:
            return json.loads(json.dumps(self._counters))

    def reset_counters(self):
        with self._lock:
            self._reset_counters()

    # ---- connection handling

    def _accept_loop(self):
        while not self._stopping:
            try:
                conn, _ = self._listener.accept()
            except OSError:
                return
            with self._lock:
                self._conns.add(conn)
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, client):
        client.settimeout(300)
        reader = _Reader(client)
        upstream = None
        served = 0  # requests this connection carried before
        try:
            while not self._stopping:
                try:
                    head = reader.until(b"\r\n\r\n")
                except _Closed:
                    return
                fields = _headers(head)
                line = head.split(b"\r\n", 1)[0].decode("latin-1")
                method, target = line.split(" ")[0], line.split(" ")[1]
                if "100-continue" in fields.get("expect", "").lower():
                    client.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
                body = _read_body(reader, fields)
                if target.startswith("/__faults"):
                    self._control(client, method, target)
                    continue
                action, delay = self._decide(method, target, body, fields, reused=served > 0)
                served += 1
                verdict = self.screen(method, target, fields) if self.screen else None
                if verdict is not None:
                    status, code, message = verdict
                    with self._lock:
                        self._counters["screened"] += 1
                    client.sendall(_error_response(status, self._request_id(), method == "HEAD",
                                                   message, code))
                    continue
                if action == "reset-reused":
                    client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    return
                if action is not None and action.isdigit():
                    client.sendall(_error_response(int(action), self._request_id(),
                                                   method == "HEAD", self.error_message))
                    continue
                if delay:
                    time.sleep(delay)
                upstream, response, close_after = self._forward(upstream, head + body, method)
                if self.answered:
                    self.answered(method, target, fields, int(response[0].split(b" ", 2)[1]))
                if action == "reset":
                    client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    return
                if action == "truncate":
                    resp_head, resp_body = response
                    if resp_body:
                        client.sendall(resp_head + resp_body[: len(resp_body) // 2])
                    else:
                        client.sendall(resp_head[: resp_head.index(b"\r\n") // 2])
                    return
                if action == "overstate":
                    resp_head, resp_body = response
                    lines = [line for line in resp_head.split(b"\r\n")
                             if not line.lower().startswith(b"content-length:")]
                    lines.insert(1, b"Content-Length: %d" % OVERSTATED_LENGTH)
                    client.sendall(b"\r\n".join(lines) + resp_body)
                    return
                client.sendall(response[0] + response[1])
                if close_after or fields.get("connection", "").lower() == "close":
                    return
        except (_Closed, OSError):
            return
        finally:
            with self._lock:
                self._conns.discard(client)
            client.close()
            if upstream is not None:
                upstream.close()

    def _forward(self, upstream, raw_request, method):
        """Sends the request upstream; returns (connection, (head, body), close_after).

        The client connection stays open unless the answer's body ends with
        its connection: a server that closes after every answer (moto does)
        gets a fresh upstream connection per request, and its "Connection:
        close" is not passed on, so the client keeps its connection alive."""
        for attempt in (1, 2):
            if upstream is None:
                upstream = socket.create_connection(self.upstream, timeout=120)
            try:
                upstream.sendall(raw_request)
                reader = _Reader(upstream)
                while True:
                    head = reader.until(b"\r\n\r\n")
                    status = int(head.split(b" ", 2)[1])
                    if status >= 200:
                        break  # 1xx interim answers: the client already had its 100
                fields = _headers(head)
                upstream_closes = fields.get("connection", "").lower() == "close"
                close_after = False
                if method == "HEAD" or status in (204, 304):
                    body = b""
                elif "transfer-encoding" in fields or "content-length" in fields:
                    body = _read_body(reader, fields)
                else:
                    body, close_after = reader.rest(), True
                if upstream_closes and not close_after:
                    head = b"".join(line for line in head.splitlines(keepends=True)
                                    if not line.lower().startswith(b"connection:"))
                if upstream_closes or close_after or reader.buf:
                    upstream.close()
                    upstream = None
                return upstream, (head, body), close_after
            except (_Closed, OSError):
                # A kept-alive upstream connection may have been closed while
                # idle; a fresh connection gets one more try.
                upstream.close()
                upstream = None
                if attempt == 2:
                    raise
        raise AssertionError("unreachable")

    def _control(self, client, method, target):
        if method == "POST" and target.startswith("/__faults/reset"):
            self.reset_counters()
        body = json.dumps(self.counters(), sort_keys=True).encode()
        client.sendall(
            b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
            + f"Content-Length: {len(body)}\r\n\r\n".encode()
            + body
        )

    def _request_id(self):
        return "FAULT" + os.urandom(6).hex().upper()

    def _decide(self, method, target, body, fields, reused=False):
        """Returns (action or None, seconds to wait first)."""
        path, _, query = target.partition("?")
        path = unquote(path)
        names = {field.split("=", 1)[0] for field in query.split("&") if field}
        own = not names & {"acl", "tagging"}
        key = (method, target)
        with self._lock:
            counters = self._counters
            counters["requests"] += 1
            counters["methods"][method] = counters["methods"].get(method, 0) + 1
            operation = _operation(method, target, fields)
            counters["operations"][operation] = counters["operations"].get(operation, 0) + 1
            if method == "PUT" and body:
                sent = fields.get("content-md5")
                if sent is None:
                    counters["put_md5"]["missing"] += 1
                elif sent == base64.b64encode(hashlib.md5(body).digest()).decode():
                    counters["put_md5"]["ok"] += 1
                else:
                    counters["put_md5"]["wrong"] += 1
            seen = self._seen.get(key, 0)
            self._seen[key] = seen + 1
            streak = self._streak.get(key, 0)
            if streak:
                counters["retries_seen"] += 1
            action = None
            for rule_method, glob, rule_action, text in self.rules:
                if rule_action == "reset-reused" and not reused:
                    continue
                if own and rule_method in ("*", method) and fnmatch.fnmatchcase(path, glob):
                    action = rule_action
                    counters["permanent"][text] = counters["permanent"].get(text, 0) + 1
                    break
            rng = random.Random(f"{self.seed}|{method}|{target}|{seen}")
            now = time.monotonic()
            if self._first_request is None:
                self._first_request = now
            elapsed = now - self._first_request
            slot = int(elapsed / _TIMELINE_STEP)
            timeline = counters["timeline"]
            while len(timeline) <= slot:
                timeline.append([0, 0])
            timeline[slot][0] += 1
            if action is None and self.throttle:
                rate, seconds, after = self.throttle
                if after <= elapsed < after + seconds and rng.random() < rate:
                    action = "503"
                    counters["throttled"] += 1
                    timeline[slot][1] += 1
            if action is None and self.kinds and rng.random() < self.rate:
                kind = rng.choice(self.kinds)
                if kind == "delay" or not self.max_streak or streak < self.max_streak:
                    action = kind
                    counters["faults"][kind] += 1
            failing = action is not None and action != "delay"
            self._streak[key] = streak + 1 if failing else 0
            delay = rng.uniform(*self.delay_range) if action == "delay" else 0.0
        return (None if action == "delay" else action), delay


def main(argv):
    parser = argparse.ArgumentParser(description="Fault-injecting proxy for a local S3 server")
    parser.add_argument("--upstream", required=True, help="http://127.0.0.1:PORT of the server")
    parser.add_argument("--port", type=int, default=0, help="port to listen on (default: any free one)")
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--rate", type=float, default=0.0, help="probability of a fault per request")
    parser.add_argument("--kinds", default=",".join(TRANSIENT_KINDS),
                        help="comma-separated fault kinds: " + ",".join(TRANSIENT_KINDS))
    parser.add_argument("--max-streak", type=int, default=0,
                        help="at most this many failing faults in a row per request (0: no cap)")
    parser.add_argument("--delay-max", type=float, default=0.3, help="longest injected delay, seconds")
    parser.add_argument("--permanent", action="append", default=[],
                        help="METHOD:/bucket/key=STATUS|reset|reset-reused|truncate|delay|overstate (repeatable)")
    parser.add_argument("--error-message", help="<Message> of the error bodies it answers")
    parser.add_argument("--throttle", help="RATE:SECONDS[:AFTER]: a burst of 503 SlowDown answers")
    args = parser.parse_args(argv)
    kinds = [k for k in args.kinds.split(",") if k]
    try:
        proxy = FaultProxy(args.upstream, seed=args.seed, rate=args.rate, kinds=kinds,
                           permanent=args.permanent, max_streak=args.max_streak,
                           delay_range=(min(0.02, args.delay_max), args.delay_max), port=args.port,
                           error_message=args.error_message, throttle=args.throttle)
    except ValueError as err:
        parser.error(str(err))
    done = threading.Event()
    for signum in (signal.SIGINT, signal.SIGTERM):
        signal.signal(signum, lambda *_: done.set())
    proxy.start()
    print(json.dumps({"endpoint": proxy.endpoint, "port": proxy.port, "pid": os.getpid()}), flush=True)
    while not done.wait(1):
        pass
    proxy.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
