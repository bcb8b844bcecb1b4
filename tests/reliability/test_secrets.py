"""Credentials never reach the output: with --verbose, through retries and a
refused upload, neither the secret key, the session token, the Authorization
header nor a signature appears on standard output, standard error or in the
progress file."""

import json
import os
import unittest

import boto3

from support import FaultProxy, ReliabilityCase, course_folder

FOLDERS = {f"25KEEP{n}_01": course_folder(seed=400 + n, objects=8) for n in range(2)}
ALLOW_ALL = {"Version": "2012-10-17", "Statement": [{"Effect": "Allow", "Action": "*", "Resource": "*"}]}
TRUST_ANYONE = {"Version": "2012-10-17",
                "Statement": [{"Effect": "Allow", "Principal": {"AWS": "*"}, "Action": "sts:AssumeRole"}]}


class SecretsTest(ReliabilityCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # Temporary credentials of an assumed role: the server accepts their
        # requests only when they carry the matching session token, so a run
        # that succeeds has sent and signed it.
        def client(service):
            return boto3.client(service, endpoint_url=cls.server.endpoint, region_name="us-east-1",
                                aws_access_key_id=cls.server.access_key_id,
                                aws_secret_access_key=cls.server.secret_access_key)
        iam = client("iam")
        role = iam.create_role(RoleName="carrier", AssumeRolePolicyDocument=json.dumps(TRUST_ANYONE))["Role"]
        iam.put_role_policy(RoleName="carrier", PolicyName="allow-all", PolicyDocument=json.dumps(ALLOW_ALL))
        cls.credentials = client("sts").assume_role(RoleArn=role["Arn"], RoleSessionName="secrets-test")["Credentials"]
        cls.make_bucket("keep.example.com", FOLDERS)

    def test_verbose_runs_through_faults_leak_no_credentials(self):
        creds = self.credentials
        secrets = {
            "secret access key": creds["SecretAccessKey"],
            "session token": creds["SessionToken"],
            "Authorization header": "Authorization",
            "signature": "Signature=",
            "credential scope": "Credential=",
        }
        runs = []
        # Retries and a refused upload take the error paths too.
        with FaultProxy(self.server.endpoint, seed=5, rate=0.3, max_streak=2,
                        permanent=["PUT:/*/26KEEP0_01/page-01.html=403"]) as proxy:
            env = self.env(proxy.endpoint, AWS_ACCESS_KEY_ID=creds["AccessKeyId"],
                           AWS_SECRET_ACCESS_KEY=creds["SecretAccessKey"],
                           AWS_SESSION_TOKEN=creds["SessionToken"])
            runs.append(self.run_tool("copy", "25KEEP0_01", "--execute", "--verbose",
                                      bucket="keep.example.com", env=env))
            # --force: the copy above made the first folder's destination.
            runs.append(self.run_tool("batch", "25KEEP", "--all", "--execute", "--workers", "2", "--verbose",
                                      "--continue-on-error", "--force", bucket="keep.example.com",
                                      env=env))
            counters = proxy.counters()

        # Each run had a refused upload.
        self.assertExit(runs[0], 1)
        self.assertExit(runs[1], 1)
        self.assertIn("Failed to upload page-01.html", runs[0].stderr)
        self.assertGreater(sum(counters["faults"].values()), 0)
        # The batch wrote the second folder whole: the credentials worked.
        self.assertEqual(len(self.snapshot("keep.example.com", "26KEEP1_01/")), len(FOLDERS["25KEEP1_01"]))

        outputs = {}
        for run in runs:
            outputs[f"{run.argv[1]} stdout"] = run.stdout
            outputs[f"{run.argv[1]} stderr"] = run.stderr
        for path in self.progress_files():
            with open(path, encoding="utf-8") as f:
                outputs[os.path.basename(path)] = f.read()
        self.assertEqual(len(outputs), 5)
        for where, text in outputs.items():
            for what, value in secrets.items():
                self.assertNotIn(value.lower(), text.lower(), f"{what} appears in {where}")


if __name__ == "__main__":
    unittest.main()
