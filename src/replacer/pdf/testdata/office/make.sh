#!/usr/bin/env bash
# Regenerates the PDFs that real tools make of links.html: LibreOffice's
# export (links in annotations, page content compressed), qpdf's
# linearization of it, and a signed copy. The signature goes into an empty
# invisible field that add_signature_field.py adds in an incremental update
# (pdfsig's own new field would embed a whole font), made by poppler's pdfsig
# with a self-signed certificate in a throwaway NSS database. LibreOffice runs
# with a profile of its own and is stopped by its process id if it hangs.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
soffice_pid=
cleanup() {
  if [[ -n $soffice_pid ]] && kill -0 "$soffice_pid" 2>/dev/null; then kill "$soffice_pid"; fi
  rm -rf "$work"
}
trap cleanup EXIT

soffice --headless "-env:UserInstallation=file://$work/profile" \
  --convert-to pdf:writer_web_pdf_Export --outdir "$work" links.html &
soffice_pid=$!
for _ in $(seq 120); do
  kill -0 "$soffice_pid" 2>/dev/null || break
  sleep 1
done
if kill -0 "$soffice_pid" 2>/dev/null; then
  echo "soffice did not finish in two minutes" >&2
  exit 1
fi
wait "$soffice_pid"
soffice_pid=
cp "$work/links.pdf" office-links.pdf

qpdf --linearize office-links.pdf office-linearized.pdf

mkdir "$work/nss"
certutil -N -d "sql:$work/nss" --empty-password
head -c 64 /dev/urandom >"$work/noise"
certutil -S -n coursecarry-test -s "CN=Coursecarry Test Signer" -x -t "CTu,Cu,Cu" -k rsa \
  -g 2048 -Z SHA256 -v 1200 -d "sql:$work/nss" -z "$work/noise" \
  --keyUsage digitalSignature,nonRepudiation
python3 add_signature_field.py office-links.pdf "$work/field.pdf"
pdfsig -sign Signature1 -nssdir "sql:$work/nss" -nick coursecarry-test \
  -reason "course fixture" "$work/field.pdf" office-signed.pdf
