"""A unittest base class for tests that run the built binary against the local
S3 server: one server per test class (cls.server, with a boto3 client in
cls.s3), stopped when the class is done. The binary comes from the
COURSECARRY_BIN environment variable; without it the whole class is skipped.
"""

import os
import unittest

from s3server import S3Server


class S3ServerCase(unittest.TestCase):
    """Starts one S3 server for the class."""

    binary = (os.path.abspath(os.environ["COURSECARRY_BIN"])
              if os.environ.get("COURSECARRY_BIN") else "")
    server_sts = False  # True serves STS as well (S3Server(sts=True))

    @classmethod
    def setUpClass(cls):
        if not os.path.isfile(cls.binary):
            raise unittest.SkipTest("COURSECARRY_BIN does not name the built binary")
        cls.server = S3Server(sts=cls.server_sts)
        cls.server.start()
        cls.s3 = cls.server.client()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
