#!/usr/bin/env python3
"""Writes hybrid.pdf: a classic cross-reference table whose trailer names a
cross-reference stream (/XRefStm) for the objects kept in a compressed object
stream, the layout one office suite writes. The link annotation (5) and its
URI action (6) live in the object stream; the page text stands uncompressed."""
import zlib

LINK = b"https://learn.example.com/tutorials/intro/99"

plain = {
    1: b"<< /Type /Catalog /Pages 2 0 R >>",
    2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
       b" /Resources << /Font << /F1 7 0 R >> >> /Annots [5 0 R] >>",
    7: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
}
content = b"BT /F1 12 Tf 72 720 Td (Lesson " + LINK + b" for this page) Tj ET"
compressed = {
    5: b"<< /Type /Annot /Subtype /Link /Rect [70 710 400 735] /Border [0 0 0] /A 6 0 R >>",
    6: b"<< /S /URI /URI (" + LINK + b") >>",
}

out = bytearray(b"%PDF-1.5\n%\xe2\xe3\xcf\xd3\n")
offsets = {}


def add(number, body):
    offsets[number] = len(out)
    out.extend(b"%d 0 obj\n%s\nendobj\n" % (number, body))


for number in (1, 2, 3):
    add(number, plain[number])
add(4, b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content))
add(7, plain[7])

header = b""
data = b""
for number, body in compressed.items():
    header += b"%d %d " % (number, len(data))
    data += body + b"\n"
packed = zlib.compress(header + data)
add(8, b"<< /Type /ObjStm /N %d /First %d /Filter /FlateDecode /Length %d >>\nstream\n%s\nendstream"
    % (len(compressed), len(header), len(packed), packed))

# The cross-reference stream: the compressed objects, the object stream and
# itself (type, offset or stream number, generation or index; 1, 4, 2 bytes).
xref_stream_at = len(out)
rows = b""
for index, number in enumerate(compressed):
    rows += bytes([2]) + (8).to_bytes(4, "big") + index.to_bytes(2, "big")
rows += bytes([1]) + offsets[8].to_bytes(4, "big") + (0).to_bytes(2, "big")
rows += bytes([1]) + xref_stream_at.to_bytes(4, "big") + (0).to_bytes(2, "big")
offsets[9] = xref_stream_at
out.extend(b"9 0 obj\n<< /Type /XRef /Size 10 /Index [5 2 8 2] /W [1 4 2] /Length %d >>\nstream\n%s\nendstream\nendobj\n"
           % (len(rows), rows))

# The table leaves the compressed objects out: readers that know no
# cross-reference streams never see them.
table_at = len(out)
out.extend(b"xref\n0 5\n0000000000 65535 f \n")
for number in range(1, 5):
    out.extend(b"%010d 00000 n \n" % offsets[number])
out.extend(b"7 3\n")
for number in range(7, 10):
    out.extend(b"%010d 00000 n \n" % offsets[number])
out.extend(b"trailer\n<< /Size 10 /Root 1 0 R /XRefStm %d /ID [<0123456789abcdef0123456789abcdef>"
           b"<0123456789abcdef0123456789abcdef>] >>\nstartxref\n%d\n%%%%EOF\n" % (xref_stream_at, table_at))

with open("hybrid.pdf", "wb") as f:
    f.write(out)
