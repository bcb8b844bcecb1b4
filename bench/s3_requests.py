#!/usr/bin/env python3
"""Client CPU time per S3 request, with and without connection reuse.

Starts the local S3 server (tests/harness/s3server.py) behind a small relay:
moto's web server closes every connection after its answer, so the relay
keeps the client's connections alive and opens a new upstream connection for
each request, passing the request through unchanged (Host header included, so
signatures still verify upstream). Then runs the driver program (s3_requests_driver, built
from bench/s3_requests_driver.cc) twice: N small PutObject plus N GetObject
requests over kept-alive connections, and the same with a new connection for
every request; and a third time against a scripted server inside the driver
process ("in-process"), back to back. The driver measures the CPU time of the
thread that sends the requests (getrusage), so neither the servers' nor the
relay's cost is counted. Goal: well under 0.1 ms of client CPU per request
with reuse.

Against moto each request waits several milliseconds for the server, which
shares the machine's cores; in that time the client's code and data leave
the CPU caches, and the cold start of every request costs several times what
the same work costs back to back ("in-process"). Both figures are printed.

Usage: bench/s3_requests.py [--requests N] [--body-bytes B] [--driver PATH]
"""

import argparse
import http.client
import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading
import urllib.parse

sys.dont_write_bytecode = True
ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "harness"))

from s3server import S3Server  # noqa: E402

BUCKET = "bench-requests"
GOAL_US = 100.0


class KeepAliveRelay:
    """Loopback HTTP/1.1 relay to `upstream` that keeps client connections open."""

    def __init__(self, upstream):
        target = urllib.parse.urlsplit(upstream)

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"
            wbufsize = 1 << 16  # the answer leaves in one write, not headers and body apart

            def relay(self):
                length = int(self.headers.get("Content-Length", 0))
                body = self.rfile.read(length) if length else b""
                upstream = http.client.HTTPConnection(target.hostname, target.port, timeout=60)
                upstream.putrequest(self.command, self.path, skip_host=True,
                                    skip_accept_encoding=True)
                for name, value in self.headers.items():
                    upstream.putheader(name, value)
                upstream.endheaders(body)
                response = upstream.getresponse()
                data = response.read()
                upstream.close()
                self.send_response_only(response.status, response.reason)
                for name, value in response.getheaders():
                    if name.lower() not in ("connection", "content-length", "transfer-encoding"):
                        self.send_header(name, value)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            do_GET = do_PUT = relay

            def log_message(self, *args):
                pass

        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._server.daemon_threads = True
        self.endpoint = f"http://127.0.0.1:{self._server.server_address[1]}"
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join()
        return False


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--requests", type=int, default=1500, help="PUTs, and as many GETs, per mode")
    parser.add_argument("--body-bytes", type=int, default=256)
    parser.add_argument(
        "--driver", default=os.path.join(ROOT, "build/release/bench/s3_requests_driver")
    )
    args = parser.parse_args()
    if not os.path.isfile(args.driver):
        sys.exit(f"{args.driver} is missing: build it first (ninja -C build/release s3_requests_driver)")

    results = []
    with S3Server() as server, KeepAliveRelay(server.endpoint) as relay, \
            tempfile.TemporaryDirectory() as home:
        server.client().create_bucket(Bucket=BUCKET)
        env = server.env(home)
        env["AWS_ENDPOINT_URL_S3"] = relay.endpoint
        for mode in ("reuse", "no-reuse", "in-process"):
            out = subprocess.run(
                [args.driver, BUCKET, str(args.requests), str(args.body_bytes), mode],
                env=env, stdout=subprocess.PIPE, check=True, text=True,
            )
            results.append(json.loads(out.stdout))

    print(f"{'mode':<11} {'requests':>8} {'wall s':>8} {'user s':>8} {'sys s':>8} {'CPU us/request':>15}")
    for r in results:
        print(f"{r['mode']:<11} {r['requests']:>8} {r['wall_s']:>8.2f} {r['user_s']:>8.3f} "
              f"{r['sys_s']:>8.3f} {r['cpu_us_per_request']:>15.1f}")
    for r in (results[0], results[2]):
        us = r["cpu_us_per_request"]
        verdict = "meets" if us < GOAL_US else "misses"
        print(f"{r['mode']}: {us:.1f} us of client CPU per request "
              f"({verdict} the goal of < {GOAL_US:.0f} us)")
    print(f"load average during the run: {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")


if __name__ == "__main__":
    main()
