#!/usr/bin/env bash
# Reads back the order folder that the sample-job test wrote into OUT (its name in OUT/order.txt): every PDF
# passes qpdf's check, the cutting plan names the order, and the layers' working labels, rendered at 300 dpi,
# scan page by page to the codes in OUT/expected_qr.txt.
# Usage: check_order_documents.sh OUT
set -euo pipefail
out="$1"
for tool in qpdf pdftotext pdftoppm zbarimg; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done
order="$out/$(head -n 1 "$out/order.txt")"
[ -d "$order" ] || { echo "no order folder $order" >&2; exit 1; }
status=0

pdfs=0
while IFS= read -r -d '' pdf; do
  pdfs=$((pdfs + 1))
  if ! qpdf --check "$pdf" >/dev/null 2>&1; then
    echo "not a sound PDF: $pdf" >&2
    status=1
  fi
done < <(find "$order" -name '*.pdf' -print0)
[ "$pdfs" -ge 5 ] || { echo "only $pdfs PDFs in $order" >&2; status=1; }

name="$(basename "$order")"
plan_text="$(pdftotext "$order/PDF/PLAN_ROZKROJU.pdf" -)"
if ! grep -qF "$name" <<<"$plan_text"; then
  echo "the cutting plan does not name the order \"$name\"" >&2
  status=1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
pdftoppm -r 300 -gray "$order/Elementy pogrubiane/02 Etykiety robocze/ETYKIETY_ROBOCZE_WARSTW.pdf" "$work/page"
: >"$work/scanned.txt"
for page in $(ls "$work"/page-*.pgm | sort); do
  codes="$(zbarimg --raw -q -Sdisable -Sqrcode.enable "$page" 2>/dev/null || true)"
  [ -n "$codes" ] || codes="(no code on $(basename "$page"))"
  printf '%s\n' "$codes" >>"$work/scanned.txt"
done
if ! diff -u "$out/expected_qr.txt" "$work/scanned.txt" >&2; then
  echo "the working labels do not scan to their codes" >&2
  status=1
fi
exit $status
