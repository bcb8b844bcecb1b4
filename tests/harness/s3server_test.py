"""Tests of the local S3 servers' life cycle: each one listens on loopback only,
stop() ends every one of its processes, and a test process that dies without
stopping its server (SIGKILL, as a ctest timeout does) leaves nothing running.

COURSECARRY_S3_SERVER names the server under test (moto by default).
"""

import json
import os
import signal
import subprocess
import sys
import time
import unittest

sys.dont_write_bytecode = True

from s3server import SERVER_KIND, new_server  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
GONE_TIMEOUT_SECONDS = 30

# Starts a server, prints its process ids and waits to be killed.
STARTER = """
import json, sys, time
sys.path.insert(0, sys.argv[1])
from s3server import new_server
server = new_server()
server.start()
print(json.dumps(server.pids), flush=True)
time.sleep(600)
"""


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def wait_until_gone(pids):
    deadline = time.monotonic() + GONE_TIMEOUT_SECONDS
    while any(alive(p) for p in pids) and time.monotonic() < deadline:
        time.sleep(0.1)
    return [p for p in pids if alive(p)]


def listening_addresses(pids):
    """(address, port) of every TCP socket in LISTEN state that one of `pids` holds."""
    inodes = set()
    for pid in pids:
        fd_dir = f"/proc/{pid}/fd"
        for fd in os.listdir(fd_dir):
            try:
                target = os.readlink(os.path.join(fd_dir, fd))
            except OSError:
                continue
            if target.startswith("socket:["):
                inodes.add(target[len("socket:["):-1])
    found = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            next(f)
            for line in f:
                fields = line.split()
                local, state, inode = fields[1], fields[3], fields[9]
                if state == "0A" and inode in inodes:
                    address, port = local.split(":")
                    found.append((address, int(port, 16)))
    return found


class ServerLifecycleTest(unittest.TestCase):

    def test_listens_on_loopback_only_and_stop_ends_every_process(self):
        server = new_server()
        server.start()
        try:
            pids = list(server.pids)
            self.assertTrue(pids)
            self.assertTrue(all(alive(p) for p in pids), pids)
            s3 = server.client()
            s3.create_bucket(Bucket="lifecycle")
            s3.put_object(Bucket="lifecycle", Key="a b+%ü.txt", Body=b"x")
            self.assertEqual(s3.get_object(Bucket="lifecycle", Key="a b+%ü.txt")["Body"].read(),
                             b"x")
            addresses = listening_addresses(pids)
            self.assertTrue(addresses)
            # /proc/net/tcp prints IPv4 addresses as little-endian hex: 0100007F is 127.0.0.1.
            for address, port in addresses:
                self.assertEqual(address, "0100007F", f"port {port} is not on 127.0.0.1")
        finally:
            server.stop()
        self.assertEqual(wait_until_gone(pids), [])

    def test_a_killed_test_process_leaves_no_server_behind(self):
        starter = subprocess.Popen([sys.executable, "-c", STARTER, HERE],
                                   stdout=subprocess.PIPE, text=True)
        try:
            pids = json.loads(starter.stdout.readline())
            self.assertTrue(pids)
        finally:
            os.kill(starter.pid, signal.SIGKILL)
            starter.wait()
            starter.stdout.close()
        self.assertEqual(wait_until_gone(pids), [], f"{SERVER_KIND} outlived its test process")


if __name__ == "__main__":
    unittest.main()
