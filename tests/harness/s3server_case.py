"""A unittest base class for tests that run the built binary against a local
S3 server: one server per test class (cls.server, with a boto3 client in
cls.s3), stopped when the class is done. The binary comes from the
COURSECARRY_BIN environment variable; without it the whole class is skipped.

The server is the one COURSECARRY_S3_SERVER names: moto by default, "rgw"
for the RADOS Gateway or "s3rver" (see s3server.py; ctest runs some suites
against each).
Tests use only what both offer: cls.server.client(), env(home), endpoint, the
keys, deny_put_object(bucket, key) and deny(action, bucket, key). A test that needs what only moto has
(IAM, STS, AWS's exact error texts) says so with @moto_only("why"), which
skips it on the other servers with that reason; one that needs what some
server lacks says so with @needs("feature", "s3rver", ...).
"""

import os
import unittest

from s3server import SERVER_KIND, new_server


def moto_only(reason):
    """Skips a test or class on every server but moto, naming `reason`."""
    return unittest.skipIf(SERVER_KIND != "moto", f"{SERVER_KIND}: {reason}")


def needs(feature, *servers):
    """Skips a test or class on `servers`, which lack `feature` (what the
    test needs the server to do, e.g. "create-only writes (If-None-Match)")."""
    return unittest.skipIf(SERVER_KIND in servers,
                           f"{SERVER_KIND}: needs {feature}, which this server lacks")


class S3ServerCase(unittest.TestCase):
    """Starts one S3 server for the class."""

    binary = (os.path.abspath(os.environ["COURSECARRY_BIN"])
              if os.environ.get("COURSECARRY_BIN") else "")
    server_sts = False  # True serves STS as well (moto only: S3Server(sts=True))

    @classmethod
    def setUpClass(cls):
        if not os.path.isfile(cls.binary):
            raise unittest.SkipTest("COURSECARRY_BIN does not name the built binary")
        if cls.server_sts and SERVER_KIND != "moto":
            raise unittest.SkipTest(f"{SERVER_KIND}: serves no STS")
        cls.server = new_server(sts=cls.server_sts)
        cls.server.start()
        cls.s3 = cls.server.client()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
