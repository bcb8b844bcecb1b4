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

from support import E2ETestCase, link, log_messages, moto_only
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

    def test_an_object_whose_content_is_an_error_document_is_rewritten_like_any_other(self):
        document = ('<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>InternalError</Code>'
                    f'<Message>boom</Message><Help>{link(123)}</Help></Error>\n')
        self.put_object("err.xml", document, ContentType="application/xml")
        result = self.copy()
        self.assertEqual(log_messages(result.stderr),
                         [("info", "[1/1] Copied with 1 replacement(s): err.xml")])
        self.assertEqual(self.body(DEST + "err.xml"), document.replace("/x/123", "/x/456").encode())

    def test_a_denied_tag_read_fails_the_object_instead_of_dropping_its_tags(self):
        self.put_object("tagged.html", PAGE, ContentType="text/html", Tagging="owner=web")
        self.put_object("untagged.html", PAGE, ContentType="text/html")
        self.server.deny("s3:GetObjectTagging", self.bucket, SOURCE + "tagged.html")

        result = self.run_tool("copy", SOURCE[:-1], "--id-map", "ids.csv", "--execute")
        self.assertExit(result, 1)
        self.assertIn("  Errors:                 1\n", result.stdout)
        failed = [m for level, m in log_messages(result.stderr) if level == "error"]
        self.assertEqual(len(failed), 1, result.stderr)
        self.assertTrue(failed[0].startswith(
            f'[1/2] Failed to download tagged.html: reading tags of "{SOURCE}tagged.html": '
            "GetObjectTagging: 403 AccessDenied"), failed[0])
        self.assertEqual(self.keys(DEST), [DEST + "untagged.html"])

    def test_requests_per_object(self):
        self.put_object("a.html", PAGE, ContentType="text/html", Tagging="t=1")
        self.put_object("b.html", PAGE, ContentType="text/html")
        self.put_object("c.css", "p {}", ContentType="text/css")
        self.put_object("d.png", b"png", ContentType="image/png", Tagging="t=1")
        self.put_object("e.png", b"png", ContentType="image/png")
        with FaultProxy(self.server.endpoint) as proxy:
            self.copy(env={"AWS_ENDPOINT_URL_S3": proxy.endpoint})
            operations = proxy.counters()["operations"]
        operations.pop("ListObjectsV2")
        # Text: GetObject and PutObject, and GetObjectTagging when it has tags
        # (a PutObject cannot copy them). Others: HeadObject (what a copy does
        # not take along by itself) and CopyObject (which copies the tags).
        self.assertEqual(operations, {"GetObject": 3, "GetObjectTagging": 1, "PutObject": 3,
                                      "HeadObject": 2, "CopyObject": 2})


if __name__ == "__main__":
    unittest.main()
