"""End-to-end tests of the credential sources: the binary reads a bucket on
the local S3 server with credentials from roles assumed through a chain of
profiles, from web identities, and from stand-ins for the SSO portal, a
container's credential endpoint and the instance metadata service; and no
secret reaches its output on the way, failures included.

The server is moto with its STS (moto_sts.py): the credentials it hands out
for a role are accepted by its S3 with the role's policies applied, so a run
that lists the bucket has used the role's credentials, session token
included.
"""

import datetime
import email.utils
import hashlib
import http.server
import json
import os
import re
import subprocess
import threading
import time
import unittest
import urllib.parse

import boto3

from support import RUN_TIMEOUT_SECONDS, E2ETestCase
from fault_proxy import FaultProxy  # noqa: E402  (tests/harness, on the path that support sets)

TRUST_ANYONE = {"Version": "2012-10-17",
                "Statement": [{"Effect": "Allow", "Principal": {"AWS": "*"},
                               "Action": ["sts:AssumeRole", "sts:AssumeRoleWithWebIdentity"]}]}
ALLOW_ALL = {"Version": "2012-10-17", "Statement": [{"Effect": "Allow", "Action": "*", "Resource": "*"}]}
ONLY_ASSUME = {"Version": "2012-10-17",
               "Statement": [{"Effect": "Allow", "Action": "sts:AssumeRole", "Resource": "*"}]}

WEB_TOKEN = "eyJ-web-identity-token-for-tests"
SSO_TOKEN = "sso-bearer-token-for-tests"
CONTAINER_TOKEN = "container-auth-token-for-tests"
IMDS_TOKEN = "imds-session-token-for-tests"
FOLDER = "25CRED01_01"


class StandIn:
    """A loopback HTTP server whose handler is a function of (method, path,
    headers) to (status, body) or (status, body, extra headers); it records
    the requests it answers (a POST's body is read and dropped)."""

    def __init__(self, answer):
        self.requests = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def _serve(self):
                self.rfile.read(int(self.headers.get("Content-Length", "0")))
                outer.requests.append((self.command, self.path, dict(self.headers)))
                status, body, *extra = answer(self.command, self.path, self.headers)
                data = body.encode() if isinstance(body, str) else json.dumps(body).encode()
                headers = {"Date": self.date_time_string(), **(extra[0] if extra else {})}
                self.send_response_only(status)
                for name, value in headers.items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                try:
                    self.wfile.write(data)
                except (BrokenPipeError, ConnectionResetError):
                    pass  # the client refused the rest

            do_GET = do_PUT = do_POST = _serve

            def log_message(self, *args):
                pass

        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self._server.server_address[1]}"
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    def close(self):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join()


class CredentialSourcesTest(E2ETestCase):
    server_sts = True

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        iam = cls._client("iam")
        # "carrier" may do anything; "hop" may only assume another role.
        arns = {}
        for name, policy in (("carrier", ALLOW_ALL), ("hop", ONLY_ASSUME)):
            role = iam.create_role(RoleName=name, AssumeRolePolicyDocument=json.dumps(TRUST_ANYONE))
            iam.put_role_policy(RoleName=name, PolicyName="p", PolicyDocument=json.dumps(policy))
            arns[name] = role["Role"]["Arn"]
        cls.carrier_arn, cls.hop_arn = arns["carrier"], arns["hop"]
        # What the stand-ins hand out: a session of the carrier role.
        cls.session = cls._client("sts").assume_role(
            RoleArn=cls.carrier_arn, RoleSessionName="stand-ins")["Credentials"]

    @classmethod
    def _client(cls, service):
        return boto3.client(service, endpoint_url=cls.server.endpoint, region_name="us-east-1",
                            aws_access_key_id=cls.server.access_key_id,
                            aws_secret_access_key=cls.server.secret_access_key)

    def setUp(self):
        super().setUp()
        self.put(f"{FOLDER}/index.html", "<a href=\"x\">lesson</a>")
        self.write_id_map([("1", "2")])
        os.makedirs(os.path.join(self.home, ".aws"))

    # -- helpers

    def write_config(self, text):
        with open(os.path.join(self.home, ".aws", "config"), "w") as f:
            f.write(text)

    def keys_profile(self, name="base"):
        return (f"[profile {name}]\naws_access_key_id = {self.server.access_key_id}\n"
                f"aws_secret_access_key = {self.server.secret_access_key}\n")

    def run_copy(self, *args, env=None):
        """A verbose dry run of `copy` with the server's keys taken out of the
        environment, STS on the local server, and `env` on top (None
        removes a variable). Fails the test if a secret shows in the output."""
        run_env = self.server.env(self.home)
        del run_env["AWS_ACCESS_KEY_ID"], run_env["AWS_SECRET_ACCESS_KEY"]
        run_env["AWS_ENDPOINT_URL_STS"] = self.server.endpoint
        for name, value in (env or {}).items():
            if value is None:
                run_env.pop(name, None)
            else:
                run_env[name] = value
        argv = [self.binary, "copy", FOLDER, "--id-map", "ids.csv", "--bucket", self.bucket,
                "--verbose", *args]
        result = subprocess.run(argv, cwd=self.workdir, env=run_env, stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=RUN_TIMEOUT_SECONDS)
        secrets = [self.server.secret_access_key, self.session["SecretAccessKey"],
                   self.session["SessionToken"], WEB_TOKEN, SSO_TOKEN, CONTAINER_TOKEN, IMDS_TOKEN,
                   "Signature=", "Credential=", "Authorization"]
        for stream in (result.stdout, result.stderr):
            for secret in secrets:
                self.assertNotIn(secret, stream, "a secret reached the output")
        return result

    def assertListed(self, result):
        self.assertExit(result, 0)
        self.assertIn("Total files:                  1\n", result.stdout)

    def assertFailed(self, result, *fragments):
        self.assertExit(result, 1)
        for fragment in fragments:
            self.assertIn(fragment, result.stderr)

    def session_json(self):
        return {"AccessKeyId": self.session["AccessKeyId"],
                "SecretAccessKey": self.session["SecretAccessKey"],
                "Token": self.session["SessionToken"],
                "Expiration": self.session["Expiration"].strftime("%Y-%m-%dT%H:%M:%SZ")}

    def stand_in(self, answer):
        server = StandIn(answer)
        self.addCleanup(server.close)
        return server

    # -- roles and web identities against moto's STS

    def test_roles_assumed_through_a_chain_of_profiles(self):
        self.write_config(
            self.keys_profile() +
            f"[profile hop]\nrole_arn = {self.hop_arn}\nsource_profile = base\n"
            f"[profile dev]\nrole_arn = {self.carrier_arn}\nsource_profile = hop\n"
            "role_session_name = e2e-run\nduration_seconds = 900\n"
            f"[profile self]\nrole_arn = {self.carrier_arn}\nsource_profile = self\n"
            f"aws_access_key_id = {self.server.access_key_id}\n"
            f"aws_secret_access_key = {self.server.secret_access_key}\n"
            f"[profile from-env]\nrole_arn = {self.carrier_arn}\ncredential_source = Environment\n")
        # base -> hop -> carrier: two AssumeRole calls, the second signed
        # with the first's session.
        self.assertListed(self.run_copy("--profile", "dev"))
        self.assertListed(self.run_copy(env={"AWS_PROFILE": "dev"}))
        self.assertListed(self.run_copy("--profile", "self"))
        self.assertListed(self.run_copy("--profile", "from-env", env={
            "AWS_ACCESS_KEY_ID": self.server.access_key_id,
            "AWS_SECRET_ACCESS_KEY": self.server.secret_access_key}))
        # The hop role may not read the bucket: a run under it is refused,
        # which shows that the role's credentials are the ones used; and a
        # profile named with --profile outranks keys in the environment, as
        # in the AWS CLI.
        self.assertFailed(
            self.run_copy("--profile", "hop", env={
                "AWS_ACCESS_KEY_ID": self.server.access_key_id,
                "AWS_SECRET_ACCESS_KEY": self.server.secret_access_key}),
            "ListObjectsV2: 403 AccessDenied")

    def test_web_identity_from_the_environment_and_from_a_profile(self):
        token_file = os.path.join(self.home, "web-token")
        with open(token_file, "w") as f:
            f.write(WEB_TOKEN)
        self.assertListed(self.run_copy(env={"AWS_WEB_IDENTITY_TOKEN_FILE": token_file,
                                             "AWS_ROLE_ARN": self.carrier_arn,
                                             "AWS_ROLE_SESSION_NAME": "ci-job"}))
        self.write_config(f"[profile ci]\nrole_arn = {self.carrier_arn}\n"
                          f"web_identity_token_file = {token_file}\n")
        self.assertListed(self.run_copy("--profile", "ci"))
        self.assertFailed(self.run_copy(env={"AWS_WEB_IDENTITY_TOKEN_FILE": token_file}),
                          "AWS_WEB_IDENTITY_TOKEN_FILE is set but AWS_ROLE_ARN is not")

    def test_a_clock_corrected_by_sts_signs_the_s3_requests_too(self):
        # STS and S3 both keep a clock an hour ahead of ours: STS answers a
        # request signed with our time by SignatureDoesNotMatch and its Date,
        # and S3 (the proxy's screen) refuses one by RequestTimeTooSkewed.
        ahead = 3600
        session = self.session

        def late(headers):
            signed = datetime.datetime.strptime(headers.get("x-amz-date", "19700101T000000Z"),
                                                "%Y%m%dT%H%M%SZ").replace(tzinfo=datetime.timezone.utc)
            return abs(signed.timestamp() - (time.time() + ahead)) > 300

        def sts(method, path, headers):
            date = email.utils.formatdate(time.time() + ahead, usegmt=True)
            if late(headers):
                return 403, ("<ErrorResponse><Error><Type>Sender</Type><Code>SignatureDoesNotMatch</Code>"
                             "<Message>Signature expired</Message></Error></ErrorResponse>"), {"Date": date}
            return 200, (
                "<AssumeRoleResponse><AssumeRoleResult><Credentials>"
                f"<AccessKeyId>{session['AccessKeyId']}</AccessKeyId>"
                f"<SecretAccessKey>{session['SecretAccessKey']}</SecretAccessKey>"
                f"<SessionToken>{session['SessionToken']}</SessionToken>"
                f"<Expiration>{session['Expiration'].strftime('%Y-%m-%dT%H:%M:%SZ')}</Expiration>"
                "</Credentials></AssumeRoleResult></AssumeRoleResponse>"), {"Date": date}

        stand_in = self.stand_in(sts)
        self.write_config(self.keys_profile() +
                          f"[profile dev]\nrole_arn = {self.carrier_arn}\nsource_profile = base\n")
        screen = lambda method, target, headers: (  # noqa: E731
            (403, "RequestTimeTooSkewed", "The difference between the request time and the "
             "current time is too large.") if late(headers) else None)
        with FaultProxy(self.server.endpoint, screen=screen) as proxy:
            result = self.run_copy("--profile", "dev", env={"AWS_ENDPOINT_URL_STS": stand_in.url,
                                                            "AWS_ENDPOINT_URL_S3": proxy.endpoint})
            counters = proxy.counters()
        self.assertListed(result)
        self.assertEqual(len(stand_in.requests), 2)  # refused once, then sent again
        self.assertEqual(counters["screened"], 0, "an S3 request was signed with the local clock")
        self.assertGreater(counters["requests"], 0)
        corrections = re.findall(r"the local clock is 3[56]\d\d s behind STS's", result.stderr)
        self.assertEqual(len(corrections), 1, result.stderr)

    # -- stand-ins for the SSO portal, the container endpoint, the instance

    def test_sso_login_from_the_cli_cache(self):
        session = self.session

        def portal(method, path, headers):
            url = urllib.parse.urlsplit(path)
            query = urllib.parse.parse_qs(url.query)
            if headers.get("x-amz-sso_bearer_token") != SSO_TOKEN:
                return 401, {"message": "Session token not found or invalid"}
            if (method, url.path, query) != ("GET", "/federation/credentials",
                                             {"account_id": ["123456789012"], "role_name": ["Carrier"]}):
                return 404, {"message": "unexpected request"}
            return 200, {"roleCredentials": {
                "accessKeyId": session["AccessKeyId"], "secretAccessKey": session["SecretAccessKey"],
                "sessionToken": session["SessionToken"],
                "expiration": int(session["Expiration"].timestamp() * 1000)}}

        sso = self.stand_in(portal)
        self.write_config("[profile sso]\nsso_session = corp\nsso_account_id = 123456789012\n"
                          "sso_role_name = Carrier\n"
                          "[sso-session corp]\nsso_start_url = https://corp.awsapps.com/start\n"
                          "sso_region = eu-west-1\n")
        cache = os.path.join(self.home, ".aws", "sso", "cache")
        os.makedirs(cache)
        cache_file = os.path.join(cache, hashlib.sha1(b"corp").hexdigest() + ".json")

        def login(expires_at):
            with open(cache_file, "w") as f:
                json.dump({"startUrl": "https://corp.awsapps.com/start", "region": "eu-west-1",
                           "accessToken": SSO_TOKEN, "expiresAt": expires_at}, f)

        login((datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(hours=1))
              .strftime("%Y-%m-%dT%H:%M:%SZ"))
        self.assertListed(self.run_copy("--profile", "sso", env={"AWS_ENDPOINT_URL_SSO": sso.url}))
        self.assertEqual(len(sso.requests), 1)

        login("2020-01-01T00:00:00Z")
        self.assertFailed(self.run_copy("--profile", "sso", env={"AWS_ENDPOINT_URL_SSO": sso.url}),
                          "the SSO login of profile \"sso\" has expired; "
                          "run `aws sso login --profile sso`")
        self.assertEqual(len(sso.requests), 1)

    def test_container_endpoint(self):
        answer = self.session_json()
        container = self.stand_in(lambda method, path, headers: (
            (200, answer) if headers.get("Authorization") == CONTAINER_TOKEN and path == "/creds"
            else (403, {"code": "AccessDenied", "message": "bad token"})))
        env = {"AWS_CONTAINER_CREDENTIALS_FULL_URI": container.url + "/creds",
               "AWS_CONTAINER_AUTHORIZATION_TOKEN": CONTAINER_TOKEN}
        self.assertListed(self.run_copy(env=env))
        env["AWS_CONTAINER_AUTHORIZATION_TOKEN"] = "wrong"
        self.assertFailed(self.run_copy(env=env), "container credentials: 403 AccessDenied: bad token")

    def test_an_oversized_answer_is_refused_without_reading_it(self):
        # 64 MiB of JSON: more than any credential answer may be.
        huge = {"AccessKeyId": "A", "Padding": "x" * (64 << 20)}
        container = self.stand_in(lambda method, path, headers: (200, huge))
        env = {"AWS_CONTAINER_CREDENTIALS_FULL_URI": container.url + "/creds"}
        self.assertFailed(self.run_copy(env=env),
                          "container credentials: refusing a response body of more than "
                          "8388608 bytes")
        self.assertEqual(len(container.requests), 1)  # not retried

    def test_instance_metadata_v2(self):
        answer = dict(self.session_json(), Code="Success")

        def instance(method, path, headers):
            if method == "PUT" and path == "/latest/api/token":
                if headers.get("x-aws-ec2-metadata-token-ttl-seconds") != "21600":
                    return 400, "missing TTL"
                return 200, IMDS_TOKEN
            if headers.get("x-aws-ec2-metadata-token") != IMDS_TOKEN:
                return 401, "IMDSv2 token required"
            if path == "/latest/meta-data/iam/security-credentials/":
                return 200, "carrier\n"
            if path == "/latest/meta-data/iam/security-credentials/carrier":
                return 200, answer
            return 404, "not found"

        imds = self.stand_in(instance)
        self.assertListed(self.run_copy(env={"AWS_EC2_METADATA_DISABLED": None,
                                             "AWS_EC2_METADATA_SERVICE_ENDPOINT": imds.url}))
        self.assertEqual([r[:2] for r in imds.requests], [
            ("PUT", "/latest/api/token"),
            ("GET", "/latest/meta-data/iam/security-credentials/"),
            ("GET", "/latest/meta-data/iam/security-credentials/carrier")])

    # -- failures

    def test_failures_say_what_was_tried_and_what_is_wrong(self):
        self.write_config(
            "[default]\nregion = us-east-1\n"
            f"[profile a]\nrole_arn = {self.carrier_arn}\nsource_profile = b\n"
            f"[profile b]\nrole_arn = {self.carrier_arn}\nsource_profile = a\n")
        self.assertFailed(self.run_copy("--profile", "a"),
                          'profile "a": profile "b": source_profile makes a cycle: "a" -> "b" -> "a"')

        nothing = self.run_copy()
        self.assertExit(nothing, 1)
        tried = ["environment variables AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY",
                 "environment variables AWS_WEB_IDENTITY_TOKEN_FILE and AWS_ROLE_ARN",
                 'profile "default" in ', "container credentials (",
                 "instance metadata (off: AWS_EC2_METADATA_DISABLED)"]
        self.assertIn("no AWS credentials found; looked at: ", nothing.stderr)
        positions = [nothing.stderr.find(t) for t in tried]
        self.assertNotIn(-1, positions, nothing.stderr)
        self.assertEqual(positions, sorted(positions), nothing.stderr)


if __name__ == "__main__":
    unittest.main()
