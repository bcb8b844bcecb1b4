#!/usr/bin/env bash
# Regenerates the PDF fixtures from link.ps: what Ghostscript's pdfwrite
# makes of it with and without compressed page content, and qpdf's rewrites
# of the uncompressed one with a cross-reference stream and linearized.
set -euo pipefail
cd "$(dirname "$0")"
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile=gs-compressed.pdf link.ps
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dCompressPages=false -sOutputFile=gs-uncompressed.pdf link.ps
qpdf --static-id --object-streams=generate --compress-streams=n gs-uncompressed.pdf xref-stream.pdf
qpdf --static-id --linearize --compress-streams=n gs-uncompressed.pdf linearized.pdf
