"""Small PDFs for tests and benchmarks, uncompressed, with a classic
cross-reference table: the smallest one a reader opens with one link, and
the assembly of any list of objects."""


def make_pdf(uri):
    """A small uncompressed one-page PDF with a link annotation to `uri`."""
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R] >>",
        b"<< /Type /Annot /Subtype /Link /Rect [72 700 300 720] /A << /S /URI /URI ("
        + uri.encode() + b") >> >>",
    ]
    return assemble_pdf(objects)


def assemble_pdf(objects, version=b"1.4", trailing_bytes=b""):
    """The PDF whose objects 1, 2, ... are `objects` (their bodies), with a
    classic cross-reference table, object 1 as its root, and
    `trailing_bytes` after the %%EOF marker."""
    out = bytearray(b"%PDF-" + version + b"\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (number, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out + trailing_bytes)
