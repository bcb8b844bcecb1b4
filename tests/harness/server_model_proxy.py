"""A proxy in front of a local S3 server that answers as Amazon S3 does where
the local servers behave otherwise. Each behaviour is off unless asked for:

- stored_aws_chunked: object answers (GetObject, HeadObject) name
  "aws-chunked" in their Content-Encoding, as some servers store it.
- hide_tags: a caller without tag permission: answers lose
  x-amz-tagging-count, and GetObjectTagging answers 403 AccessDenied.
- refuse_if_none_match: operations (e.g. {"CopyObject"}) whose requests
  carrying If-None-Match are answered 501 NotImplemented naming the header.
- copy_not_implemented: a function of a CopyObject's x-amz-copy-source
  ("/bucket/key", as sent); when it returns true the copy is answered 501
  NotImplemented naming no header, as a server that cannot copy that object
  server-side answers (the RADOS Gateway for SSE-KMS sources).
- before_write: called with (operation, path) before a PutObject, CopyObject
  or CompleteMultipartUpload is passed on, e.g. to store an object under the
  same key first (a writer that comes after the tool's existence check).
- lose_answer: called with (operation, path) after a write was passed on and
  answered; when it returns true the answer is lost (the connection closes
  without it), so the write landed but the client cannot know.
- ownership: the bucket's ObjectOwnership setting as GetBucketOwnershipControls
  answers it ("BucketOwnerEnforced", "ObjectWriter", ...), or an HTTP status
  answered instead (403 AccessDenied, 404 OwnershipControlsNotFoundError,
  501 NotImplemented). None passes the request on.
- ownership may also be "listing": the answer of a server that does not know
  the request and answers it as a GET of the bucket (a bucket listing).
- object_acl: GetObjectAcl answered in place of the server, as by one without
  object ACLs: 501 (NotImplemented), 400 (AccessControlListNotSupported) or
  "malformed" (a document whose Permission stands outside its Grant). May
  be a function of the request's path returning one of these, or None to
  pass the request on.
- deny: IAM permissions the caller lacks, as AWS enforces them:
  "s3:GetObjectTagging" (as hide_tags), "s3:PutObjectTagging" (PutObjectTagging
  and writes carrying x-amz-tagging are refused; a CopyObject, which on AWS is
  refused too when its source has tags, is passed on, as the proxy does not
  know the source's tags), "s3:GetObjectAcl", "s3:PutObjectAcl" (PutObjectAcl
  and writes carrying x-amz-grant-* are refused).
- requester_pays: the bucket is Requester Pays and the caller not its owner:
  every request that does not carry a signed x-amz-request-payer: requester
  is refused with 403 AccessDenied (counted in `unpaid`).
- block_public_acls: writes granting AllUsers or AuthenticatedUsers are
  refused, as Block Public Access does.
- cut_listings: called with the query of a ListObjectsV2 request (a dict of
  its decoded parameters); when it returns true the answer says it is
  truncated and names no continuation token, as a faulty server might.

It counts requests and injects faults like FaultProxy, whose options it takes.
"""

import re
import urllib.parse

from fault_proxy import FaultProxy, _error_response, _headers, _operation

WRITES = ("PutObject", "CopyObject", "CompleteMultipartUpload")


def _answer(status, reason, fields, body=b""):
    head = f"HTTP/1.1 {status} {reason}\r\n"
    for name, value in fields:
        head += f"{name}: {value}\r\n"
    head += f"Content-Length: {len(body)}\r\n\r\n"
    return head.encode("latin-1"), body


def _error(status, reason, code, message):
    body = ('<?xml version="1.0" encoding="UTF-8"?>\n'
            f"<Error><Code>{code}</Code><Message>{message}</Message>"
            "<RequestId>MODEL3</RequestId></Error>").encode()
    return _answer(status, reason, [("Content-Type", "application/xml")], body)


def _denied(message="Access Denied"):
    return _error(403, "Forbidden", "AccessDenied", message)


def _ownership_answer(setting):
    if setting == 404:
        return _error(404, "Not Found", "OwnershipControlsNotFoundError",
                      "The bucket ownership controls were not found")
    if setting == 501:
        return _error(501, "Not Implemented", "NotImplemented",
                      "A header you provided implies functionality that is not implemented")
    if setting == "listing":
        body = ('<?xml version="1.0" encoding="UTF-8"?>\n<ListBucketResult '
                'xmlns="http://s3.amazonaws.com/doc/2006-03-01/"><Name>bucket</Name>'
                "<KeyCount>0</KeyCount><IsTruncated>false</IsTruncated></ListBucketResult>").encode()
        return _answer(200, "OK", [("Content-Type", "application/xml")], body)
    if isinstance(setting, int):
        return _denied()
    body = ('<?xml version="1.0" encoding="UTF-8"?>\n<OwnershipControls '
            'xmlns="http://s3.amazonaws.com/doc/2006-03-01/"><Rule><ObjectOwnership>'
            f"{setting}</ObjectOwnership></Rule></OwnershipControls>").encode()
    return _answer(200, "OK", [("Content-Type", "application/xml")], body)


def _object_acl_answer(kind):
    if kind == 501:
        return _error(501, "Not Implemented", "NotImplemented",
                      "A header you provided implies functionality that is not implemented")
    if kind == 400:
        return _error(400, "Bad Request", "AccessControlListNotSupported",
                      "The bucket does not allow ACLs")
    body = ('<?xml version="1.0" encoding="UTF-8"?>\n<AccessControlPolicy '
            'xmlns="http://s3.amazonaws.com/doc/2006-03-01/"><Owner><ID>123456789000</ID>'
            "<DisplayName>S3rver</DisplayName></Owner><AccessControlList><Grant>"
            '<Grantee xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
            'xsi:type="CanonicalUser"><ID>123456789000</ID></Grantee></Grant>'
            "<Permission>FULL_CONTROL</Permission></AccessControlList>"
            "</AccessControlPolicy>").encode()
    return _answer(200, "OK", [("Content-Type", "application/xml")], body)


PUBLIC_GROUPS = ("http://acs.amazonaws.com/groups/global/AllUsers",
                 "http://acs.amazonaws.com/groups/global/AuthenticatedUsers")


def _not_implemented(header=None):
    named = f"<Header>{header}</Header>" if header else ""
    body = ('<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>NotImplemented</Code>'
            f"<Message>A header you provided implies functionality that is not implemented"
            f"</Message>{named}<RequestId>MODEL1</RequestId></Error>").encode()
    return _answer(501, "Not Implemented", [("Content-Type", "application/xml")], body)


def _edit_head(head, drop=(), encoding_prefix=None):
    """The head without headers named in `drop`, and with `encoding_prefix`
    in front of its Content-Encoding (or as it, when it had none)."""
    lines = head.split(b"\r\n")
    out = [lines[0]]
    seen_encoding = False
    for line in lines[1:]:
        name, _, value = line.partition(b":")
        lower = name.strip().lower().decode("latin-1")
        if lower in drop:
            continue
        if encoding_prefix is not None and lower == "content-encoding":
            seen_encoding = True
            line = name + b": " + encoding_prefix.encode() + b"," + value.strip()
        out.append(line)
    if encoding_prefix is not None and not seen_encoding:
#Before the blank line that ends the head.
        out.insert(len(out) - 2, b"Content-Encoding: " + encoding_prefix.encode())
    return b"\r\n".join(out)


class ServerModelProxy(FaultProxy):

    def __init__(self, upstream, stored_aws_chunked=False, hide_tags=False,
                 refuse_if_none_match=(), before_write=None, lose_answer=None, ownership=None,
                 object_acl=None, deny=(), block_public_acls=False, requester_pays=False,
                 cut_listings=None, copy_not_implemented=None, **options):
        super().__init__(upstream, **options)
        self.stored_aws_chunked = stored_aws_chunked
        self.deny = set(deny)
        self.hide_tags = hide_tags or "s3:GetObjectTagging" in self.deny
        self.refuse_if_none_match = set(refuse_if_none_match)
        self.copy_not_implemented = copy_not_implemented
        self.before_write = before_write
        self.lose_answer = lose_answer
        self.ownership = ownership
        self.object_acl = object_acl if callable(object_acl) else (lambda path: object_acl)
        self.block_public_acls = block_public_acls
        self.cut_listings = cut_listings
        self.requester_pays = requester_pays
        self.unpaid = 0

    def _refusal(self, operation, fields, path):
        """The answer AWS would give in place of passing the request on, or None."""
        grants = [value for name, value in fields.items() if name.startswith("x-amz-grant-")]
        if self.requester_pays:
            signed = fields.get("authorization", "").partition("SignedHeaders=")[2]
            signed = signed.split(",", 1)[0].split(";")
            if fields.get("x-amz-request-payer") != "requester" or "x-amz-request-payer" not in signed:
                self.unpaid += 1
                return _denied()
        if operation == "GetBucketOwnershipControls" and self.ownership is not None:
            return _ownership_answer(self.ownership)
        if operation == "GetObjectAcl" and self.object_acl(path) is not None:
            return _object_acl_answer(self.object_acl(path))
        if operation == "GetObjectAcl" and "s3:GetObjectAcl" in self.deny:
            return _denied()
        if "s3:PutObjectAcl" in self.deny and (operation == "PutObjectAcl" or grants):
            return _denied()
        if self.block_public_acls and any(g in value for value in grants for g in PUBLIC_GROUPS):
            return _denied("Access Denied because of Block Public Access (public ACL)")
        if "s3:PutObjectTagging" in self.deny:
            if operation == "PutObjectTagging" or "x-amz-tagging" in fields:
                return _denied()
        return None

    def _forward(self, upstream, raw_request, method):
        head, _, _ = raw_request.partition(b"\r\n\r\n")
        fields = _headers(head + b"\r\n\r\n")
        target = head.split(b"\r\n", 1)[0].decode("latin-1").split(" ")[1]
        operation = _operation(method, target, fields)
        if operation in self.refuse_if_none_match and "if-none-match" in fields:
            return upstream, _not_implemented("If-None-Match"), False
        if (operation == "CopyObject" and self.copy_not_implemented is not None
                and self.copy_not_implemented(fields["x-amz-copy-source"])):
            return upstream, _not_implemented(), False
        refusal = self._refusal(operation, fields, target.split("?", 1)[0])
        if refusal is not None:
            return upstream, refusal, False
        if self.hide_tags and operation == "GetObjectTagging":
            denied_head, gap, denied_body = _error_response(403, "MODEL2").partition(b"\r\n\r\n")
            return upstream, (denied_head + gap, denied_body), False
        if self.before_write is not None and operation in WRITES:
            self.before_write(operation, target.split("?", 1)[0])
        upstream, (resp_head, resp_body), close_after = super()._forward(upstream, raw_request,
                                                                           method)
        status = int(resp_head.split(b" ", 2)[1])
        if (self.lose_answer is not None and operation in WRITES
                and self.lose_answer(operation, target.split("?", 1)[0])):
            # Closes the client's connection without an answer.
            if upstream is not None:
                upstream.close()
            raise OSError("answer lost")
        if (operation == "ListObjectsV2" and status == 200 and self.cut_listings is not None
                and self.cut_listings(dict(urllib.parse.parse_qsl(target.partition("?")[2],
                                                                 keep_blank_values=True)))):
            body = re.sub(rb"<NextContinuationToken>[^<]*</NextContinuationToken>", b"", resp_body)
            body = re.sub(rb"<IsTruncated>false</IsTruncated>", b"<IsTruncated>true</IsTruncated>",
                          body)
            return upstream, _answer(200, "OK", [("Content-Type", "application/xml")], body), \
                close_after
        if operation in ("GetObject", "HeadObject") and status == 200:
            resp_head = _edit_head(
                resp_head,
                drop=("x-amz-tagging-count",) if self.hide_tags else (),
                encoding_prefix="aws-chunked" if self.stored_aws_chunked else None)
        return upstream, (resp_head, resp_body), close_after
