"""Appends to a PDF an incremental update with an empty, invisible signature
field on its first page, for pdfsig -sign to fill."""
import re
import subprocess
import sys

src, dst = sys.argv[1], sys.argv[2]
data = open(src, "rb").read()


def show(*args):
    return subprocess.run(["qpdf", *args, src], capture_output=True, text=True,
                          check=True).stdout.strip()


# The catalog and the first page as qpdf reads them, written again with the field.
out = show("--show-object=trailer")
root = int(re.search(r"/Root (\d+) 0 R", out).group(1))
size = int(re.search(r"/Size (\d+)", out).group(1))
catalog = show(f"--show-object={root}")
pages = show("--show-pages")
page = int(re.search(r"page 1: (\d+) 0 R", pages).group(1))
page_text = show(f"--show-object={page}")
field = size
if "/Annots" in page_text:
    sys.exit("the first page already has annotations")
new_page = page_text[:-2].rstrip() + f" /Annots [{field} 0 R] >>"
new_catalog = catalog[:-2].rstrip() + f" /AcroForm << /Fields [{field} 0 R] /SigFlags 3 >> >>"
startxref = int(re.findall(rb"startxref\s+(\d+)", data)[-1])
body = bytearray(data)
if not body.endswith(b"\n"):
    body += b"\n"
offsets = {}
widget = (f"<< /FT /Sig /T (Signature1) /Type /Annot /Subtype /Widget /F 132 /Rect [0 0 0 0]"
          f" /P {page} 0 R >>")
for number, text in ((root, new_catalog), (page, new_page), (field, widget)):
    offsets[number] = len(body)
    body += f"{number} 0 obj\n{text}\nendobj\n".encode()
xref = len(body)
body += b"xref\n"
for number in sorted(offsets):
    body += f"{number} 1\n{offsets[number]:010d} 00000 n \n".encode()
id_part = re.search(r"/ID \[[^\]]*\]", out)
carried_id = id_part.group(0) if id_part else ""
body += (f"trailer\n<< /Size {field + 1} /Root {root} 0 R /Prev {startxref} {carried_id} >>\n"
         f"startxref\n{xref}\n%%EOF\n").encode()
open(dst, "wb").write(body)
