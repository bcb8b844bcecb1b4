#!/usr/bin/env bash
# Regenerates hyperref.pdf from hyperref.tex with pdfTeX (Debian's
# texlive-latex-recommended, which the project does not install: the small
# PDF is checked in instead). The fixed date keeps the output reproducible.
set -euo pipefail
cd "$(dirname "$0")"
SOURCE_DATE_EPOCH=0 FORCE_SOURCE_DATE=1 pdflatex -interaction=batchmode hyperref.tex >/dev/null
rm -f hyperref.aux hyperref.log hyperref.out
