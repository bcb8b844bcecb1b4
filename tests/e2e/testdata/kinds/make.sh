#!/usr/bin/env bash
# Makes the Office, OpenDocument and EPUB fixtures from their sources in src/
# (and the H5P package with make_h5p.py)
# with the real tools: LibreOffice (Writer, Calc, Impress) and pandoc. Each
# links to the lessons casting/123 and safety/101 (the formulas files with
# HYPERLINK() formulas, the others with hyperlinks). Run from anywhere; the
# files are written beside this script. LibreOffice runs with a profile of
# its own, removed afterwards.
set -euo pipefail
cd "$(dirname "$0")"
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
office() {
  soffice "-env:UserInstallation=file://$profile" --headless "$@" &
  wait $!
}
office --infilter="HTML (StarWriter)" --convert-to 'docx:MS Word 2007 XML' --outdir . src/handout.html
office --infilter="HTML (StarWriter)" --convert-to odt --outdir . src/handout.html
office --infilter="calc_HTML_WebQuery" --convert-to 'xlsx:Calc MS Excel 2007 XML' --outdir . src/table.html
office --convert-to ods --outdir . src/formulas.fods
office --convert-to 'xlsx:Calc MS Excel 2007 XML' --outdir . src/formulas.fods
office --convert-to odp --outdir . src/slides.fodp
office --convert-to 'pptx:Impress MS PowerPoint 2007 XML' --outdir . src/slides.fodp
pandoc src/book.md -o book.epub
python3 make_h5p.py
