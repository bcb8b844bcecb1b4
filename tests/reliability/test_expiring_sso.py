"""A batch that outlives its single sign-on: the profile signs in through an
sso-session whose access token and role credentials live a few seconds, so
both expire several times while several workers copy several folders.

The scripted SSO service (harness/sso_server.py) refuses an expired access
token, a refresh token used twice and a stranger's client; the fault proxy in
front of S3 refuses every request signed with role credentials past their
declared expiry (400 ExpiredToken), as S3 does. Every object must arrive all
the same, the token must be renewed once per expiry for the whole process (not
once per worker), and the cache file must hold the newest login afterwards,
written as the AWS CLI writes it.
"""

import datetime
import hashlib
import json
import os
import re
import stat
import sys
import time
import unittest

from support import FaultProxy, ReliabilityCase, course_folder, report

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
from sso_server import ACCOUNT_ID, ROLE_NAME, ScriptedSso  # noqa: E402

ALLOW_ALL = {"Version": "2012-10-17", "Statement": [{"Effect": "Allow", "Action": "*", "Resource": "*"}]}
TRUST_ANYONE = {"Version": "2012-10-17",
                "Statement": [{"Effect": "Allow", "Principal": {"AWS": "*"}, "Action": "sts:AssumeRole"}]}
LIFETIME = 5  # seconds an access token and a set of role credentials live
SESSION = "corp"
START_URL = "https://corp.awsapps.com/start"
SSO_REGION = "eu-west-1"
CREDENTIAL = re.compile(r"Credential=([A-Z0-9]+)/")


class ExpiringSsoTest(ReliabilityCase):
    server_sts = True
    folders = {f"25SSO{n:02d}_01": course_folder(900 + n, objects=14) for n in range(8)}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        iam = cls.server._boto("iam")
        role = iam.create_role(RoleName="carrier", AssumeRolePolicyDocument=json.dumps(TRUST_ANYONE))
        iam.put_role_policy(RoleName="carrier", PolicyName="p", PolicyDocument=json.dumps(ALLOW_ALL))
        cls.role_arn = role["Role"]["Arn"]
        cls.sts = cls.server._boto("sts")

    def issue_role(self):
        """A fresh session of the carrier role, what the portal hands out."""
        return self.sts.assume_role(RoleArn=self.role_arn, RoleSessionName="sso")["Credentials"]

    def screen(self, sso):
        def judge(method, target, headers):
            found = CREDENTIAL.search(headers.get("authorization", ""))
            if found and sso.expired_key(found.group(1)):
                return 400, "ExpiredToken", "The provided token has expired."
            return None
        return judge

    def test_a_batch_outlives_two_expiries_of_its_sso_login(self):
        _, reference = self.reference_copy("sso-reference.example.com", "25SSO", self.folders)
        bucket = "sso-batch.example.com"
        self.make_bucket(bucket, self.folders)

        aws = os.path.join(self.home, ".aws")
        cache_dir = os.path.join(aws, "sso", "cache")
        os.makedirs(cache_dir)
        with open(os.path.join(aws, "config"), "w") as f:
            f.write(f"[profile learn]\nsso_session = {SESSION}\nsso_account_id = {ACCOUNT_ID}\n"
                    f"sso_role_name = {ROLE_NAME}\nregion = us-east-1\n"
                    f"[sso-session {SESSION}]\nsso_start_url = {START_URL}\nsso_region = {SSO_REGION}\n"
                    "sso_registration_scopes = sso:account:access\n")
        cache_file = os.path.join(cache_dir, hashlib.sha1(SESSION.encode()).hexdigest() + ".json")

        with ScriptedSso(self.issue_role, token_seconds=LIFETIME, role_seconds=LIFETIME) as sso:
            login = sso.login_cache(START_URL, SSO_REGION)
            with open(cache_file, "w") as f:
                json.dump(login, f)
            # Every request waits a little at the proxy, so the batch lasts
            # several lifetimes.
            with FaultProxy(self.server.endpoint, rate=1.0, kinds=("delay",), delay_range=(0.25, 0.35),
                            screen=self.screen(sso)) as proxy:
                env = self.env(proxy.endpoint, AWS_PROFILE="learn", AWS_ENDPOINT_URL_SSO=sso.url,
                               AWS_ENDPOINT_URL_SSO_OIDC=sso.url)
                del env["AWS_ACCESS_KEY_ID"], env["AWS_SECRET_ACCESS_KEY"]
                started = time.time()
                run = self.run_tool("batch", "25SSO", "--all", "--execute", "--workers", "4",
                                    bucket=bucket, env=env)
                counters = proxy.counters()

        grants, fetches = sso.grants, sso.fetches
        report(f"expiring SSO login: exit {run.returncode}, {run.seconds:.1f} s, lifetime {LIFETIME} s, "
               f"{len(grants)} token refreshes, {len(fetches)} role credential fetches, "
               f"{counters['requests']} S3 requests, {counters['screened']} refused as expired, "
               f"refused at the SSO service: {sso.refused}")
        self.assertExit(run, 0)
        self.assertLogLines(run)
        self.assertMatchesReference(self.snapshot(bucket, "26SSO"), reference, bucket)
        self.assertEqual(counters["screened"], 0, "a request was signed with expired credentials")
        self.assertEqual(sso.refused, [])

        # The run outlived the first login and at least two more lifetimes.
        self.assertGreater(run.seconds, 3 * LIFETIME, "the batch ended before two expiries")
        self.assertGreaterEqual(len(grants), 3)
        # One renewal per expiry for the whole process: renewals never
        # overlap, each fetch of role credentials renews the token once (a
        # token of a few seconds is always inside the renewal window), and
        # fetches follow the credentials' lifetime (renewed at half of it),
        # not the number of workers.
        self.assertEqual(sso.most_concurrent_grants, 1)
        self.assertEqual(len(grants), len(fetches))
        self.assertLessEqual(len(fetches), run.seconds / (LIFETIME / 2) + 2)
        gaps = [b[0] - a[0] for a, b in zip(fetches, fetches[1:])]
        self.assertGreaterEqual(min(gaps), LIFETIME / 2 - 1, gaps)

        # The cache file holds the newest login, in the AWS CLI's form, for
        # its owner only; the registration is kept.
        self.assertEqual(stat.S_IMODE(os.stat(cache_file).st_mode), 0o600)
        with open(cache_file, encoding="utf-8") as f:
            cached = json.load(f)
        last_time, last_token, last_refresh = grants[-1]
        self.assertEqual(cached["accessToken"], last_token)
        self.assertEqual(cached["refreshToken"], last_refresh)
        self.assertEqual(cached["refreshToken"], sso.current_refresh_token())
        self.assertRegex(cached["expiresAt"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        expires = datetime.datetime.strptime(cached["expiresAt"], "%Y-%m-%dT%H:%M:%SZ").replace(
            tzinfo=datetime.timezone.utc).timestamp()
        self.assertAlmostEqual(expires, last_time + LIFETIME, delta=2)
        for name in ("startUrl", "region", "clientId", "clientSecret", "registrationExpiresAt"):
            self.assertEqual(cached[name], login[name], name)
        self.assertLess(started, last_time)


if __name__ == "__main__":
    unittest.main()
