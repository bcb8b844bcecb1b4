"""A scripted single sign-on service on loopback: SSO-OIDC's CreateToken
(refresh-token grant) and the portal's GetRoleCredentials on one port, strict
about lifetimes, for tests of logins that expire in the middle of a run.

    sso = ScriptedSso(issue_role, token_seconds=6, role_seconds=6)
    sso.start()
    cache = sso.login_cache(start_url, region)    # what `aws sso login` leaves
    env["AWS_ENDPOINT_URL_SSO"] = env["AWS_ENDPOINT_URL_SSO_OIDC"] = sso.url
    ...
    sso.expired_key("ASIA...")                     # for a proxy in front of S3
    sso.stop()

What it holds to, as the real services do or more strictly:
  - CreateToken (POST /token, JSON) accepts only the registered client and
    the newest refresh token; each grant rotates the refresh token, so a
    second refresh with the same one (two workers racing) is refused with
    400 InvalidGrantException. Each grant gives an access token that lives
    `token_seconds`.
  - GetRoleCredentials (GET /federation/credentials) accepts only an access
    token it issued that has not expired (else 401 UnauthorizedException),
    for the one account and role of the login; it answers credentials from
    `issue_role()` (a dict with AccessKeyId, SecretAccessKey, SessionToken)
    that it declares to expire after `role_seconds`.

Counters, for the test's assertions: `grants` and `fetches` (times of each
successful CreateToken and GetRoleCredentials), `refused` (what was refused
and why), and `most_concurrent_grants`.
"""

import datetime
import http.server
import json
import threading
import time
import urllib.parse

CLIENT_ID = "scripted-client-id"
CLIENT_SECRET = "scripted-client-secret"
ACCOUNT_ID = "123456789012"
ROLE_NAME = "Carrier"


def iso(when):
    """The AWS CLI's timestamp form in its SSO cache."""
    return when.astimezone(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


class ScriptedSso:
    def __init__(self, issue_role, token_seconds, role_seconds, grant_seconds=0.2):
        self.issue_role = issue_role
        self.token_seconds = token_seconds
        self.role_seconds = role_seconds
        self.grant_seconds = grant_seconds  # how long a grant takes: room for a race to show
        self._lock = threading.Lock()
        self._tokens = {}        # access token -> expiry (time.time())
        self._refresh = None     # the one refresh token that works now
        self._keys = {}          # access key id -> expiry (time.time())
        self._serial = 0
        self._granting = 0
        self.most_concurrent_grants = 0
        self.grants = []         # (time.time(), access token, refresh token)
        self.fetches = []        # (time.time(), access key id)
        self.refused = []        # (operation, reason)
        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), self._handler())
        self.url = f"http://127.0.0.1:{self._server.server_address[1]}"
        self._thread = None

    # -- lifecycle

    def start(self):
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # -- what the test asks

    def login_cache(self, start_url, region, token_seconds=None):
        """The cache file's content after `aws sso login` with an sso-session:
        a fresh access token, the client registration and a refresh token."""
        with self._lock:
            token, refresh = self._new_tokens_locked(token_seconds or self.token_seconds)
            self._refresh = refresh
            expiry = self._tokens[token]
        now = datetime.datetime.now(datetime.timezone.utc)
        return {"startUrl": start_url, "region": region, "accessToken": token,
                "expiresAt": iso(datetime.datetime.fromtimestamp(expiry, datetime.timezone.utc)),
                "clientId": CLIENT_ID, "clientSecret": CLIENT_SECRET,
                "registrationExpiresAt": iso(now + datetime.timedelta(days=90)),
                "refreshToken": refresh}

    def expired_key(self, access_key_id):
        """True when `access_key_id` was handed out here and has expired."""
        with self._lock:
            expiry = self._keys.get(access_key_id)
        return expiry is not None and time.time() >= expiry

    def current_refresh_token(self):
        with self._lock:
            return self._refresh

    # -- the services

    def _new_tokens_locked(self, seconds):
        self._serial += 1
        token, refresh = f"sso-access-{self._serial}", f"sso-refresh-{self._serial}"
        self._tokens[token] = time.time() + seconds
        return token, refresh

    def _create_token(self, body):
        try:
            request = json.loads(body)
        except ValueError:
            return 400, "InvalidRequestException", {"error": "invalid_request"}
        with self._lock:
            self._granting += 1
            self.most_concurrent_grants = max(self.most_concurrent_grants, self._granting)
        try:
            time.sleep(self.grant_seconds)
            with self._lock:
                if (request.get("grantType") != "refresh_token" or request.get("clientId") != CLIENT_ID
                        or request.get("clientSecret") != CLIENT_SECRET):
                    self.refused.append(("CreateToken", "not the registered client"))
                    return 400, "InvalidClientException", {"error": "invalid_client"}
                if request.get("refreshToken") != self._refresh:
                    self.refused.append(("CreateToken", "refresh token already used or unknown"))
                    return 400, "InvalidGrantException", {"error": "invalid_grant"}
                token, refresh = self._new_tokens_locked(self.token_seconds)
                self._refresh = refresh
                self.grants.append((time.time(), token, refresh))
            return 200, None, {"accessToken": token, "tokenType": "Bearer",
                               "expiresIn": self.token_seconds, "refreshToken": refresh}
        finally:
            with self._lock:
                self._granting -= 1

    def _role_credentials(self, query, headers):
        token = headers.get("x-amz-sso_bearer_token", "")
        with self._lock:
            expiry = self._tokens.get(token)
            if expiry is None or time.time() >= expiry:
                self.refused.append(("GetRoleCredentials",
                                     "expired access token" if expiry else "unknown access token"))
                return 401, "UnauthorizedException", {"message": "Session token not found or invalid"}
        if query.get("account_id") != [ACCOUNT_ID] or query.get("role_name") != [ROLE_NAME]:
            return 403, "ForbiddenException", {"message": "No access"}
        issued = self.issue_role()
        expiry = time.time() + self.role_seconds
        with self._lock:
            self._keys[issued["AccessKeyId"]] = expiry
            self.fetches.append((time.time(), issued["AccessKeyId"]))
        return 200, None, {"roleCredentials": {
            "accessKeyId": issued["AccessKeyId"], "secretAccessKey": issued["SecretAccessKey"],
            "sessionToken": issued["SessionToken"], "expiration": int(expiry * 1000)}}

    def _handler(self):
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def _answer(self, status, error_type, document):
                data = json.dumps(document).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                if error_type:
                    self.send_header("x-amzn-errortype", f"{error_type}:http://internal.amazon.com/")
                self.end_headers()
                self.wfile.write(data)

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                if urllib.parse.urlsplit(self.path).path != "/token":
                    return self._answer(404, "ResourceNotFoundException", {})
                self._answer(*outer._create_token(body))

            def do_GET(self):
                parts = urllib.parse.urlsplit(self.path)
                if parts.path != "/federation/credentials":
                    return self._answer(404, "ResourceNotFoundException", {})
                query = urllib.parse.parse_qs(parts.query)
                headers = {name.lower(): value for name, value in self.headers.items()}
                self._answer(*outer._role_credentials(query, headers))

            def log_message(self, *args):
                pass

        return Handler
