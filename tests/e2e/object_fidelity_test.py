"""End-to-end tests: a carried-over object is its source with only its lesson
IDs changed. Content headers, user metadata, website redirect, storage class,
encryption and tags arrive with it whether it is rewritten or copied by the
server; an encoded body is decoded, rewritten and encoded again in the same
form; and an object whose content looks like an S3 error document is just an
object."""

import datetime
import gzip
import subprocess
import unittest
import zlib

from support import ACL_PLAN, E2ETestCase, link, log_messages, moto_only
from fault_proxy import FaultProxy  # noqa: E402  (support puts the harness on the path)
from server_model_proxy import ServerModelProxy  # noqa: E402

SOURCE = "25SITE01_01/"
DEST = "26SITE01_01/"
ID_ROWS = [("123", "456")]

# What a write can set besides the content, compared on every carried object.
HEAD_FIELDS = ("ContentType", "ContentEncoding", "ContentLanguage", "ContentDisposition",
               "CacheControl", "Expires", "Metadata", "WebsiteRedirectLocation", "StorageClass",
               "ServerSideEncryption", "SSEKMSKeyId", "BucketKeyEnabled")

WEBSITE = dict(
    ContentLanguage="de-DE",
    CacheControl="max-age=3600",
    Expires=datetime.datetime(2037, 1, 1, tzinfo=datetime.timezone.utc),
    # S3 keeps non-ASCII metadata in the encoded-word form; it must come back
    # byte for byte, as must an empty value.
    Metadata={"author": "=?UTF-8?B?SsOpcsO0bWU=?=", "course": "MOLD PE02", "empty": ""},
    WebsiteRedirectLocation="/26SITE01_01/index.html",
    Tagging="course=MOLD&owner=J%C3%A9r%C3%B4me",
)
KMS = dict(ServerSideEncryption="aws:kms",
           SSEKMSKeyId="arn:aws:kms:us-east-1:123456789012:key/0f1e2d3c", BucketKeyEnabled=True)
NO_STORAGE_CLASSES_OR_ENCRYPTION = ("the gateway here has no storage class but STANDARD and no "
                                    "server-side encryption without TLS and a key service")

PAGE = f'<p><a href="{link(123)}">next lesson</a></p>\n' * 40
PAGE_REWRITTEN = PAGE.replace("/x/123", "/x/456")


def raw_deflate(data):
    encoder = zlib.compressobj(6, zlib.DEFLATED, -15)
    return encoder.compress(data) + encoder.flush()


def brotli(data, *flags):
    return subprocess.run(["brotli", "-c", *flags], input=data, capture_output=True,
                          check=True).stdout


class ObjectFidelityTest(E2ETestCase):

    def setUp(self):
        super().setUp()
        self.write_id_map(ID_ROWS)

    def put_object(self, rel, body, **settings):
        if isinstance(body, str):
            body = body.encode()
        self.s3.put_object(Bucket=self.bucket, Key=SOURCE + rel, Body=body, **settings)

    def head(self, key):
        answer = self.s3.head_object(Bucket=self.bucket, Key=key)
        return {field: answer.get(field) for field in HEAD_FIELDS}

    def tags(self, key):
        return self.s3.get_object_tagging(Bucket=self.bucket, Key=key)["TagSet"]

    def body(self, key):
        return self.s3.get_object(Bucket=self.bucket, Key=key)["Body"].read()

    def copy(self, env=None):
        result = self.run_tool("copy", SOURCE[:-1], "--id-map", "ids.csv", "--execute", env=env)
        self.assertExit(result, 0)
        return result

    def assertCarried(self, rel):
        """The destination object has every header and tag of its source."""
        self.assertEqual(self.head(DEST + rel), self.head(SOURCE + rel), rel)
        self.assertEqual(self.tags(DEST + rel), self.tags(SOURCE + rel), rel)

    def test_headers_and_tags_arrive_on_rewritten_and_server_copied_objects(self):
        self.put_object("page.html", PAGE, ContentType="text/html; charset=utf-8",
                        ContentDisposition='inline; filename="page.html"', **WEBSITE)
        self.put_object("notes.css", "p { margin: 0 }\n", ContentType="text/css", **WEBSITE)
        self.put_object("logo.png", b"\x89PNG not really", ContentType="image/png",
                        ContentDisposition="attachment", **WEBSITE)
        self.put_object("plain.png", b"nothing set", ContentType="image/png")

        result = self.copy()
        self.assertEqual(log_messages(result.stderr), [
            ("info", "[1/4] Copied (binary): logo.png"),
            ("info", "[2/4] Copied (no URLs to replace): notes.css"),
            ("info", "[3/4] Copied with 40 replacement(s): page.html"),
            ("info", "[4/4] Copied (binary): plain.png"),
        ])
        for rel in ("page.html", "notes.css", "logo.png", "plain.png"):
            with self.subTest(object=rel):
                self.assertCarried(rel)
        self.assertEqual(self.body(DEST + "page.html"), PAGE_REWRITTEN.encode())
        self.assertEqual(self.body(DEST + "logo.png"), b"\x89PNG not really")
        # Nothing that the source does not have is added.
        self.assertIsNone(self.head(DEST + "plain.png")["WebsiteRedirectLocation"])
        self.assertEqual(self.tags(DEST + "plain.png"), [])

    @moto_only(NO_STORAGE_CLASSES_OR_ENCRYPTION)
    def test_storage_class_and_encryption_arrive_on_rewritten_and_server_copied_objects(self):
        # A server-side copy gets STANDARD and the bucket's default encryption
        # unless it is told otherwise.
        self.put_object("page.html", PAGE, ContentType="text/html", StorageClass="STANDARD_IA",
                        **KMS)
        self.put_object("notes.css", "p {}", ContentType="text/css", StorageClass="ONEZONE_IA",
                        ServerSideEncryption="AES256")
        self.put_object("logo.png", b"png", ContentType="image/png",
                        StorageClass="INTELLIGENT_TIERING", **KMS)
        self.put_object("photo.jpg", b"jpeg", ContentType="image/jpeg", StorageClass="STANDARD_IA",
                        ServerSideEncryption="AES256")
        self.put_object("plain.png", b"png", ContentType="image/png")

        self.copy()
        for rel in ("page.html", "notes.css", "logo.png", "photo.jpg", "plain.png"):
            with self.subTest(object=rel):
                self.assertCarried(rel)
        plain = self.head(DEST + "plain.png")
        self.assertEqual((plain["StorageClass"], plain["ServerSideEncryption"]), (None, None))

    def test_encoded_bodies_are_decoded_rewritten_and_encoded_again_in_the_same_form(self):
        text = PAGE.encode()
        # name -> (Content-Encoding, stored body, how to read the stored form)
        encoded = {
            "gzip.js": ("gzip", gzip.compress(text, mtime=0), gzip.decompress),
            "x-gzip.css": ("x-gzip", gzip.compress(text, mtime=0), gzip.decompress),
            "zlib.html": ("deflate", zlib.compress(text), zlib.decompress),  # zlib-wrapped only
            "raw.html": ("deflate", raw_deflate(text), lambda b: zlib.decompress(b, -15)),
            "brotli.xml": ("br", brotli(text), lambda b: brotli(b, "-d")),
        }
        for rel, (coding, body, _) in encoded.items():
            self.put_object(rel, body, ContentEncoding=coding, ContentType="text/plain",
                            CacheControl="max-age=60", Tagging="kind=encoded")
        # Without a link the stored bytes go up as they are (encoding them
        # again would give other bytes: Python's gzip header is not zlib's).
        same = gzip.compress(b"console.log('no links here');\n", mtime=0)
        self.put_object("same.js", same, ContentEncoding="gzip", ContentType="text/javascript")

        result = self.copy()
        self.assertNotIn("level=warning", result.stderr)
        messages = log_messages(result.stderr)
        position = {rel: i for i, rel in enumerate(sorted([*encoded, "same.js"]), start=1)}
        for rel, (coding, _, read) in encoded.items():
            with self.subTest(object=rel):
                self.assertIn(("info", f"[{position[rel]}/6] Copied with 40 replacement(s): {rel}"),
                              messages)
                self.assertCarried(rel)
                self.assertEqual(read(self.body(DEST + rel)), PAGE_REWRITTEN.encode())
        self.assertIn(("info", "[4/6] Copied (no URLs to replace): same.js"), messages)
        self.assertEqual(self.body(DEST + "same.js"), same)
        self.assertCarried("same.js")

    def test_bodies_that_cannot_be_decoded_are_copied_unchanged_and_fail_the_run(self):
        cases = {
            "broken.html": ("gzip", gzip.compress(PAGE.encode())[:100],
                            "the gzip stream ends early"),
            "stacked.js": ("gzip, br", brotli(gzip.compress(PAGE.encode())),
                           'stacked content encodings "gzip, br"'),
            "unknown.css": ("compress", b"\x1f\x9d\x90not really",
                            'unsupported content encoding "compress"'),
        }
        for rel, (coding, body, _) in cases.items():
            self.put_object(rel, body, ContentEncoding=coding, ContentType="text/html",
                            CacheControl="no-cache", Tagging="kind=odd")

        result = self.run_tool("copy", SOURCE[:-1], "--id-map", "ids.csv", "--execute")
        # Copied, yet its old links stay: the run says which and fails.
        self.assertExit(result, 1)
        self.assertIn("  Errors:                 0\n", result.stdout)
        self.assertIn("  Files copied without rewriting: 3\n"
                      + "".join(f"    - {SOURCE}{rel}\n" for rel in sorted(cases)),
                      result.stdout)
        messages = log_messages(result.stderr)
        for i, (rel, (_, body, why)) in enumerate(sorted(cases.items()), start=1):
            with self.subTest(object=rel):
                self.assertIn(("warning", f"[{i}/3] not rewriting links in {rel}, copying it "
                                          f"unchanged: {why}"), messages)
                self.assertIn(("info", f"[{i}/3] Copied (binary): {rel}"), messages)
                self.assertEqual(self.body(DEST + rel), body)
                self.assertCarried(rel)

    def test_stored_aws_chunked_is_decoded_past_and_left_off_the_new_objects(self):
        self.put_object("page.html", gzip.compress(PAGE.encode()), ContentEncoding="gzip",
                        ContentType="text/html", CacheControl="no-cache")
        self.put_object("plain.css", "p {}", ContentType="text/css")
        self.put_object("pic.png", b"png", ContentType="image/png", Metadata={"k": "v"},
                        Tagging="t=1")
        with ServerModelProxy(self.server.endpoint, stored_aws_chunked=True) as proxy:
            result = self.copy(env={"AWS_ENDPOINT_URL_S3": proxy.endpoint})
        self.assertEqual(log_messages(result.stderr), [
            ("info", "[1/3] Copied with 40 replacement(s): page.html"),
            ("info", "[2/3] Copied (binary): pic.png"),
            ("info", "[3/3] Copied (no URLs to replace): plain.css")])
        self.assertEqual(gzip.decompress(self.body(DEST + "page.html")),
                         PAGE_REWRITTEN.encode())
        for rel in ("page.html", "plain.css", "pic.png"):
            with self.subTest(object=rel):
                self.assertCarried(rel)
        self.assertEqual(self.tags(DEST + "pic.png"), [{"Key": "t", "Value": "1"}])

    def test_keys_with_control_bytes_are_copied_under_the_same_name(self):
        # XML would hand a CR back as a LF: the listing must carry keys encoded.
        names = ["cr\rpage.html", "tab\tand space+plus.png"]
        for rel in names:
            self.put_object(rel, PAGE, ContentType="text/html")
        self.copy()
        self.assertEqual(self.keys(DEST), sorted(DEST + rel for rel in names))
        self.assertEqual(self.body(DEST + names[0]), PAGE_REWRITTEN.encode())
        self.assertEqual(self.body(DEST + names[1]), PAGE.encode())

    def test_an_object_stored_after_the_existence_check_is_never_replaced(self):
        self.put_object("page.html", PAGE, ContentType="text/html")
        self.put_object("pic.png", b"png", ContentType="image/png")
        self.put_object("zz.css", "p {}", ContentType="text/css")
        late = []

        def late_writer(operation, path):
            # Another writer stores two of the objects right after the check.
            if not late:
                for rel in ("page.html", "pic.png"):
                    self.s3.put_object(Bucket=self.bucket, Key=DEST + rel, Body=b"late")
                late.append(operation)

        # Servers that take no condition on CopyObject (refused here, as AWS's
        # older guide says S3 does) make the run look at the destination.
        with ServerModelProxy(self.server.endpoint, before_write=late_writer,
                              refuse_if_none_match={"CopyObject"}) as proxy:
            result = self.run_tool("copy", SOURCE[:-1], "--id-map", "ids.csv", "--execute",
                                   env={"AWS_ENDPOINT_URL_S3": proxy.endpoint})
            operations = proxy.counters()["operations"]
        self.assertExit(result, 1)
        self.assertIn("  Errors:                 2\n", result.stdout)
        errors = [m for level, m in log_messages(result.stderr) if level == "error"]
        self.assertEqual(len(errors), 2, result.stderr)
        self.assertTrue(errors[0].startswith(
            f'[1/3] Failed to upload page.html: uploading "{DEST}page.html": exists at '
            "destination: PutObject: 412"), errors[0])
        self.assertEqual(errors[1],
                         f'[2/3] Failed to copy pic.png: "{DEST}pic.png": exists at destination')
        warnings = [m for level, m in log_messages(result.stderr)
                    if level == "warning" and "If-None-Match" in m]
        self.assertEqual(len(warnings), 1, warnings)
        self.assertIn("does not take If-None-Match on CopyObject", warnings[0])
        for rel in ("page.html", "pic.png"):
            self.assertEqual(self.body(DEST + rel), b"late")
        self.assertEqual(self.body(DEST + "zz.css"), b"p {}")
        self.assertEqual(operations["CopyObject"], 1)

    def test_a_copy_refused_with_501_naming_no_header_fails_alone(self):
        # A 501 that names no header is that copy's own failure (a server
        # that cannot copy the object server-side), not a refusal of
        # If-None-Match: every other write keeps the condition.
        self.put_object("a.png", b"a", ContentType="image/png")
        self.put_object("b.png", b"b", ContentType="image/png")
        copies = []

        def watch(method, target, headers):
            if "x-amz-copy-source" in headers:
                copies.append((headers["x-amz-copy-source"].rsplit("/", 1)[1],
                               headers.get("if-none-match")))
            return None

        with ServerModelProxy(self.server.endpoint, screen=watch,
                              copy_not_implemented=lambda source: source.endswith("/a.png")
                              ) as proxy:
            result = self.run_tool("copy", SOURCE[:-1], "--id-map", "ids.csv", "--execute",
                                   env={"AWS_ENDPOINT_URL_S3": proxy.endpoint})
        self.assertExit(result, 1)
        errors = [m for level, m in log_messages(result.stderr) if level == "error"]
        self.assertEqual(len(errors), 1, result.stderr)
        self.assertTrue(errors[0].startswith(
            f'[1/2] Failed to copy a.png: copying "{SOURCE}a.png" to "{DEST}a.png": '
            "CopyObject: 501 NotImplemented"), errors[0])
        self.assertNotIn("If-None-Match", result.stderr)
        self.assertEqual(copies, [("a.png", "*"), ("b.png", "*")])
        self.assertEqual(self.keys(DEST), [DEST + "b.png"])

    def test_an_object_whose_content_is_an_error_document_is_rewritten_like_any_other(self):
        document = ('<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>InternalError</Code>'
                    f'<Message>boom</Message><Help>{link(123)}</Help></Error>\n')
        self.put_object("err.xml", document, ContentType="application/xml")
        result = self.copy()
        self.assertEqual(log_messages(result.stderr),
                         [("info", "[1/1] Copied with 1 replacement(s): err.xml")])
        self.assertEqual(self.body(DEST + "err.xml"), document.replace("/x/123", "/x/456").encode())

    def test_a_denied_tag_read_fails_the_object_instead_of_dropping_its_tags(self):
        # The run's permission check reads the first object's tags; a denial
        # for one later object only fails that object.
        self.put_object("index.html", PAGE, ContentType="text/html")
        self.put_object("tagged.html", PAGE, ContentType="text/html", Tagging="owner=web")
        self.put_object("untagged.html", PAGE, ContentType="text/html")
        self.server.deny("s3:GetObjectTagging", self.bucket, SOURCE + "tagged.html")

        result = self.run_tool("copy", SOURCE[:-1], "--id-map", "ids.csv", "--execute")
        self.assertExit(result, 1)
        self.assertIn("  Errors:                 1\n", result.stdout)
        failed = [m for level, m in log_messages(result.stderr) if level == "error"]
        self.assertEqual(len(failed), 1, result.stderr)
        self.assertTrue(failed[0].startswith(
            f'[2/3] Failed to download tagged.html: reading tags of "{SOURCE}tagged.html": '
            "GetObjectTagging: 403 AccessDenied"), failed[0])
        self.assertEqual(self.keys(DEST), [DEST + "index.html", DEST + "untagged.html"])

    # -- object ACLs and permissions

    def grants(self, key):
        """The object's grants as a set of (grantee, permission)."""
        out = set()
        for grant in self.s3.get_object_acl(Bucket=self.bucket, Key=key)["Grants"]:
            grantee = grant["Grantee"]
            who = grantee.get("ID") or grantee.get("URI") or grantee.get("EmailAddress")
            out.add((grantee["Type"], who, grant["Permission"]))
        return out

    def put_acl_course(self):
        """A public page, a public image, a private page and an image that
        grants its ACL to everyone signed in (and, as explicit grants replace
        the default ACL, full control to its owner)."""
        owner = self.s3.get_bucket_acl(Bucket=self.bucket)["Owner"]["ID"]
        self.put_object("page.html", PAGE, ContentType="text/html", ACL="public-read")
        self.put_object("pic.png", b"png", ContentType="image/png", ACL="public-read")
        self.put_object("private.css", "p {}", ContentType="text/css")
        self.put_object("shared.png", b"png", ContentType="image/png",
                        GrantFullControl=f'id="{owner}"',
                        GrantReadACP='uri="http://acs.amazonaws.com/groups/global/AuthenticatedUsers"')
        return ("page.html", "pic.png", "private.css", "shared.png")

    def test_object_acls_arrive_on_rewritten_and_server_copied_objects(self):
        # Neither local server sets ownership controls: ACLs are in use.
        rels = self.put_acl_course()
        result = self.copy()
        self.assertIn(f"--- Bucket Access ---\n  Object ACLs: {ACL_PLAN}\n", result.stdout)
        for rel in rels:
            with self.subTest(object=rel):
                self.assertEqual(self.grants(DEST + rel), self.grants(SOURCE + rel))
        self.assertIn(("Group", "http://acs.amazonaws.com/groups/global/AllUsers", "READ"),
                      self.grants(DEST + "page.html"))
        self.assertEqual(self.body(DEST + "page.html"), PAGE_REWRITTEN.encode())

    def test_bucket_settings_that_turn_object_acls_on_or_off(self):
        self.put_acl_course()
        cases = [  # ownership answer -> whether grants are carried, plan text
            ("BucketOwnerEnforced", False, "not used (BucketOwnerEnforced)"),
            ("ObjectWriter", True, "carried over (ObjectWriter)"),
            ("BucketOwnerPreferred", True, "carried over (BucketOwnerPreferred)"),
            (404, True, "carried over (no ownership controls set)"),
            (501, True, "carried over (ownership controls not supported by the server)"),
        ]
        for ownership, carried, text in cases:
            with self.subTest(ownership=ownership):
                self.delete_under(DEST)
                with ServerModelProxy(self.server.endpoint, ownership=ownership) as proxy:
                    env = {"AWS_ENDPOINT_URL_S3": proxy.endpoint}
                    dry = self.run_tool("copy", SOURCE[:-1], "--id-map", "ids.csv", env=env)
                    self.assertExit(dry, 0)
                    self.assertIn(f"  Object ACLs: {text}\n", dry.stdout)
                    self.copy(env=env)
                    operations = proxy.counters()["operations"]
                # The dry run reads the first object's ACL as a check; the
                # executed run that and each object's.
                self.assertEqual(operations.get("GetObjectAcl", 0), 1 + 1 + 4 if carried else 0)
                public = self.grants(DEST + "pic.png")
                self.assertEqual(
                    ("Group", "http://acs.amazonaws.com/groups/global/AllUsers", "READ") in public,
                    carried)

    def test_a_missing_permission_stops_the_run_before_it_copies(self):
        self.put_object("page.html", PAGE, ContentType="text/html", Tagging="t=1")
        self.put_object("pic.png", b"png", ContentType="image/png")
        cases = [  # proxy settings -> the permission named
            (dict(ownership=403), "s3:GetBucketOwnershipControls"),
            (dict(deny={"s3:GetObjectTagging"}), "s3:GetObjectTagging"),
            (dict(deny={"s3:PutObjectTagging"}), "s3:PutObjectTagging"),
            (dict(deny={"s3:GetObjectAcl"}), "s3:GetObjectAcl"),
            (dict(deny={"s3:PutObjectAcl"}), "s3:PutObjectAcl"),
            # With ACLs off, their permissions are not needed.
            (dict(ownership="BucketOwnerEnforced", deny={"s3:GetObjectAcl", "s3:PutObjectAcl"}),
             None),
        ]
        for settings, permission in cases:
            with self.subTest(settings=settings):
                self.delete_under(DEST)
                with ServerModelProxy(self.server.endpoint, **settings) as proxy:
                    result = self.run_tool("copy", SOURCE[:-1], "--id-map", "ids.csv",
                                           "--execute", env={"AWS_ENDPOINT_URL_S3": proxy.endpoint})
                    operations = proxy.counters()["operations"]
                if permission is None:
                    self.assertExit(result, 0)
                    self.assertEqual(self.tags(DEST + "page.html"), [{"Key": "t", "Value": "1"}])
                    continue
                self.assertExit(result, 1)
                self.assertRegex(result.stderr,
                                 rf"(?m)^Error: checking permissions: the caller lacks "
                                 rf"{permission} on .*: 403 AccessDenied")
                self.assertNotIn("--- Executing ---", result.stdout)
                self.assertEqual(self.keys(DEST), [])
                for write in ("PutObject", "CopyObject"):
                    self.assertNotIn(write, operations)

    def test_a_server_without_object_acls_is_said_and_the_run_goes_on(self):
        rels = self.put_acl_course()
        unreadable = ("GetObjectAcl answered no readable ACL (the ACL holds a grant without "
                      "grantee or permission)")
        cases = [  # proxy settings -> why ACLs are not carried, or None when the run stops
            (dict(ownership=501, object_acl=501), "GetObjectAcl answered 501 NotImplemented"),
            (dict(ownership="ObjectWriter", object_acl=400),
             "GetObjectAcl answered 400 AccessControlListNotSupported"),
            (dict(ownership="listing", object_acl="malformed"), unreadable),
            # A server that knows ownership controls keeps ACLs: an ACL the
            # tool cannot read stops the run rather than drop its grants.
            (dict(ownership="ObjectWriter", object_acl="malformed"), None),
        ]
        for settings, reason in cases:
            with self.subTest(settings=settings):
                self.delete_under(DEST)
                with ServerModelProxy(self.server.endpoint, **settings) as proxy:
                    result = self.run_tool("copy", SOURCE[:-1], "--id-map", "ids.csv",
                                           "--execute", env={"AWS_ENDPOINT_URL_S3": proxy.endpoint})
                    operations = proxy.counters()["operations"]
                if reason is None:
                    self.assertExit(result, 1)
                    self.assertIn("Error: checking permissions: checking s3:GetObjectAcl on "
                                  '"25SITE01_01/page.html": reading the ACL of '
                                  '"25SITE01_01/page.html": GetObjectAcl: the ACL holds a grant '
                                  "without grantee or permission", result.stderr)
                    self.assertEqual(self.keys(DEST), [])
                    continue
                self.assertExit(result, 0)
                self.assertIn("  Object ACLs: not carried (the server does not support them: "
                              f"{reason})\n", result.stdout)
                warnings = [m for level, m in log_messages(result.stderr) if level == "warning"]
                self.assertEqual(warnings, ["Object ACLs are not carried: the server does not "
                                            f"support them ({reason})"])
                # One read decides; grants are neither read nor written after it.
                self.assertEqual(operations.get("GetObjectAcl"), 1)
                self.assertNotIn("PutObjectAcl", operations)
                self.assertEqual(self.keys(DEST), sorted(DEST + rel for rel in rels))

    def test_an_acl_unreadable_after_others_were_read_fails_that_object(self):
        rels = self.put_acl_course()

        def malformed_for_pic(path):
            return "malformed" if path.endswith("/pic.png") else None

        with ServerModelProxy(self.server.endpoint, object_acl=malformed_for_pic) as proxy:
            result = self.run_tool("copy", SOURCE[:-1], "--id-map", "ids.csv", "--execute",
                                   env={"AWS_ENDPOINT_URL_S3": proxy.endpoint})
        self.assertExit(result, 1)
        self.assertIn(f"  Object ACLs: {ACL_PLAN}\n", result.stdout)
        failed = [m for level, m in log_messages(result.stderr) if level == "error"]
        self.assertEqual(len(failed), 1, result.stderr)
        self.assertIn("pic.png", failed[0])
        self.assertIn("the ACL holds a grant without grantee or permission", failed[0])
        self.assertEqual(self.keys(DEST), sorted(DEST + rel for rel in rels if rel != "pic.png"))

    def test_a_requester_pays_bucket_is_read_with_request_payer(self):
        self.put_object("page.html", PAGE, ContentType="text/html", Tagging="t=1")
        self.put_object("pic.png", b"png", ContentType="image/png")
        hint = "if the bucket is Requester Pays, run again with --request-payer requester"
        commands = [
            ("copy", SOURCE[:-1], "--execute"),
            ("batch", SOURCE[:6], "--all", "--execute", "--force"),
            ("audit", SOURCE[:-1]),
        ]
        for command in commands:
            with self.subTest(command=command[0]):
                self.delete_under(DEST)
                with ServerModelProxy(self.server.endpoint, requester_pays=True) as proxy:
                    env = {"AWS_ENDPOINT_URL_S3": proxy.endpoint}
                    refused = self.run_tool(*command, "--id-map", "ids.csv", env=env)
                    self.assertExit(refused, 1)
                    self.assertRegex(refused.stderr, r"403 AccessDenied[^\n]*\n" + hint + "\n")
                    proxy.unpaid = 0
                    paid = self.run_tool(*command, "--id-map", "ids.csv", "--request-payer",
                                         "requester", env=env)
                    # The audit finds the old links, which is status 1 too.
                    self.assertExit(paid, 1 if command[0] == "audit" else 0)
                    self.assertEqual(proxy.unpaid, 0)
                    self.assertNotIn(hint, paid.stderr)
                if command[0] == "audit":
                    self.assertIn("Problems found in 1 of 1 folder(s).", paid.stdout)
                else:
                    self.assertEqual(self.body(DEST + "page.html"), PAGE_REWRITTEN.encode())
                    self.assertEqual(self.tags(DEST + "page.html"), [{"Key": "t", "Value": "1"}])
        # Any other value is refused before a request is sent.
        wrong = self.run_tool("copy", SOURCE[:-1], "--id-map", "ids.csv", "--request-payer",
                              "owner")
        self.assertExit(wrong, 1)
        self.assertIn('Error: --request-payer: the only value is requester, not "owner"',
                      wrong.stderr)

    def test_a_refused_public_grant_fails_that_object_with_the_reason(self):
        rels = self.put_acl_course()
        with ServerModelProxy(self.server.endpoint, block_public_acls=True) as proxy:
            result = self.run_tool("copy", SOURCE[:-1], "--id-map", "ids.csv", "--execute",
                                   env={"AWS_ENDPOINT_URL_S3": proxy.endpoint})
        self.assertExit(result, 1)
        self.assertIn("  Errors:                 3\n", result.stdout)
        failed = {m.split(":", 1)[0]: m for level, m in log_messages(result.stderr)
                  if level == "error"}
        self.assertEqual(sorted(failed), ["[1/4] Failed to upload page.html",
                                          "[2/4] Failed to copy pic.png",
                                          "[4/4] Failed to copy shared.png"], result.stderr)
        for message in failed.values():
            self.assertIn("with the grants of its ACL (which takes s3:PutObjectAcl, and Block "
                          "Public Access refuses public grants)", message)
            self.assertIn("403 AccessDenied", message)
        self.assertEqual(self.keys(DEST), [DEST + rels[2]])

    def test_requests_per_object(self):
        # Per object: a page that is rewritten, and an image copied by the
        # server, each with and without tags.
        self.put_object("a.html", PAGE, ContentType="text/html", Tagging="t=1")
        self.put_object("b.html", PAGE, ContentType="text/html")
        self.put_object("d.png", b"png", ContentType="image/png", Tagging="t=1")
        self.put_object("e.png", b"png", ContentType="image/png")
        # Once per run: the ownership controls, and the permission checks on
        # the first object and on a key of the destination that holds nothing.
        per_run_off = {"GetBucketOwnershipControls": 1, "GetObjectTagging": 1,
                       "PutObjectTagging": 1}
        per_run_on = {**per_run_off, "GetObjectAcl": 1, "PutObjectAcl": 1}
        # Text: GetObject and PutObject, and GetObjectTagging when it has tags
        # (a PutObject cannot copy them). Others: HeadObject (what a copy does
        # not take along by itself) and CopyObject (which copies the tags).
        # With ACLs on, GetObjectAcl for each.
        per_object = {
            "a.html": {"GetObject": 1, "GetObjectTagging": 1, "PutObject": 1},
            "b.html": {"GetObject": 1, "PutObject": 1},
            "d.png": {"HeadObject": 1, "CopyObject": 1},
            "e.png": {"HeadObject": 1, "CopyObject": 1},
        }
        for ownership, per_run, acl_reads in (("BucketOwnerEnforced", per_run_off, 0),
                                              ("ObjectWriter", per_run_on, 1)):
            with self.subTest(ownership=ownership):
                self.delete_under(DEST)
                with ServerModelProxy(self.server.endpoint, ownership=ownership) as proxy:
                    self.copy(env={"AWS_ENDPOINT_URL_S3": proxy.endpoint})
                    operations = proxy.counters()["operations"]
                operations.pop("ListObjectsV2")
                expected = dict(per_run)
                for counts in per_object.values():
                    for operation, count in {**counts, "GetObjectAcl": acl_reads}.items():
                        if count:
                            expected[operation] = expected.get(operation, 0) + count
                self.assertEqual(operations, expected)

    def test_a_retried_write_that_meets_its_own_first_attempt(self):
        # The first attempt of a create-only upload lands but its answer is
        # lost; the retry meets 412. The object in the way is the upload's own
        # when it holds what was written, else another writer's. (moto passes
        # If-None-Match on CopyObject without enforcing it, so only uploads
        # meet a 412 here.)
        for rel, body, content_type in (("page.html", PAGE, "text/html"),
                                        ("plain.css", "p {}", "text/css")):
            for other_writer in (False, True):
                with self.subTest(object=rel, other_writer=other_writer):
                    self.delete_under(SOURCE)
                    self.delete_under(DEST)
                    self.put_object(rel, body, ContentType=content_type)
                    lost = []

                    def lose_first(operation, path):
                        if lost:
                            return False
                        lost.append(operation)
                        if other_writer:
                            self.s3.put_object(Bucket=self.bucket, Key=DEST + rel,
                                               Body=b"someone else's", ContentType=content_type)
                        return True

                    with ServerModelProxy(self.server.endpoint, lose_answer=lose_first) as proxy:
                        result = self.run_tool("copy", SOURCE[:-1], "--id-map", "ids.csv",
                                               "--execute",
                                               env={"AWS_ENDPOINT_URL_S3": proxy.endpoint})
                    self.assertEqual(len(lost), 1)
                    if not other_writer:
                        self.assertExit(result, 0)
                        self.assertIn("  Errors:                 0\n", result.stdout)
                        expected = PAGE_REWRITTEN if rel == "page.html" else body
                        expected = expected.encode()
                        self.assertEqual(self.body(DEST + rel), expected)
                        continue
                    self.assertExit(result, 1)
                    failed = [m for level, m in log_messages(result.stderr) if level == "error"]
                    self.assertEqual(len(failed), 1, result.stderr)
                    self.assertIn(f"exists at destination: {lost[0]}: 412", failed[0])
                    self.assertEqual(self.body(DEST + rel), b"someone else's")


if __name__ == "__main__":
    unittest.main()
