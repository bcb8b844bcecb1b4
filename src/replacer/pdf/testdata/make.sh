#!/usr/bin/env bash
# Regenerates the PDF fixtures from link.ps: what Ghostscript's pdfwrite
# makes of it with and without compressed page content; qpdf's rewrites of
# the uncompressed one with a cross-reference stream, linearized, with
# compressed object streams, and encrypted with an owner password only
# (RC4 and AES-128 in plain objects, AES-256 in object streams, AES-256
# linearized); and the hybrid file that make_hybrid.py writes. pdftex/ holds the pdfTeX fixture.
set -euo pipefail
cd "$(dirname "$0")"
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile=gs-compressed.pdf link.ps
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dCompressPages=false -sOutputFile=gs-uncompressed.pdf link.ps
qpdf --static-id --object-streams=generate --compress-streams=n gs-uncompressed.pdf xref-stream.pdf
qpdf --static-id --linearize --compress-streams=n gs-uncompressed.pdf linearized.pdf
qpdf --static-id --object-streams=generate gs-uncompressed.pdf object-streams.pdf
qpdf --static-id --static-aes-iv --allow-weak-crypto --encrypt "" owner 128 --use-aes=n -- \
  gs-uncompressed.pdf rc4.pdf
qpdf --static-id --static-aes-iv --allow-weak-crypto --encrypt "" owner 128 --use-aes=y -- \
  gs-uncompressed.pdf aes128.pdf
qpdf --static-id --static-aes-iv --object-streams=generate --encrypt "" owner 256 -- \
  gs-uncompressed.pdf aes256.pdf
qpdf --static-id --static-aes-iv --linearize --encrypt "" owner 256 -- \
  gs-uncompressed.pdf linearized-aes256.pdf
python3 make_hybrid.py
