#!/usr/bin/python3
"""The peer of the label benchmark: reportlab + qrcode drawing the same 80 x 80 mm part labels (two QR codes
of one square per dark module, the texts in the label font, the outline and the table), written to memory.
Prints the CPU seconds of the best of three runs (or of the given number of runs) for the given number of
labels (default 500)."""
import io
import sys
import time

import qrcode
from reportlab.lib.units import mm
from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.ttfonts import TTFont
from reportlab.pdfgen import canvas

PAGE = 80 * mm


def qr(c, payload, x, y, side=48.0):
    code = qrcode.QRCode(error_correction=qrcode.constants.ERROR_CORRECT_M, border=4)
    code.add_data(payload)
    code.make(fit=True)
    matrix = code.get_matrix()
    step = side / len(matrix)
    for r, row in enumerate(matrix):
        for k, dark in enumerate(row):
            if dark:
                c.rect(x + k * step, y + side - (r + 1) * step, step, step, stroke=0, fill=1)


def label(c, i):
    code = str(i + 1)
    qx, qy = 3 * mm + 3, PAGE - 3 * mm - 51
    c.setLineJoin(1)
    c.setLineCap(1)
    c.setLineWidth(1.6)
    c.roundRect(3 * mm, 3 * mm, PAGE - 6 * mm, PAGE - 6 * mm, 7, stroke=1, fill=0)
    qr(c, code + "_w.nc", qx, qy)
    qr(c, "ZV1|Kuchnia%20%C5%81%C3%B3d%C5%BA%202026%2F118|" + code + "|W|1", PAGE - qx - 48, qy)
    c.setFont("Label", 5.5)
    c.drawCentredString(qx + 24, qy - 6, "CNC")
    c.drawCentredString(PAGE - qx - 24, qy - 6, "ZELVARO")
    for text, y, size in (("Zlecenie: Kuchnia Łódź 2026/118", 211, 6.8), ("Element: " + code + "_w  1/2", 199, 9),
                          ("Szafka dolna Bok lewy", 188, 7.4), ("Nr szafki: S4", 179, 5.9)):
        c.setFont("Label", size)
        c.drawCentredString(PAGE / 2, y, text)
    w, h = 300 + (i * 37) % 2000, 100 + (i * 53) % 700
    scale = min(151 / w, 40 / h)
    pw, ph = max(18, w * scale), max(12, h * scale)
    bx, by = 38 + (151 - pw) / 2, 100 + (40 - ph) / 2
    c.setLineWidth(0.75)
    c.rect(bx, by, pw, ph, stroke=1, fill=0)
    c.setFont("Label", 10.5)
    c.drawCentredString(bx + pw / 2, by + ph + 13, str(w))
    c.setLineWidth(0.25)
    for k in range(1, 7):
        c.line(bx + 7, by + ph * k / 7, bx + pw - 7, by + ph * k / 7)
    c.setLineWidth(0.65)
    c.rect(17, 17, PAGE - 34, 54, stroke=1, fill=0)
    for k, (a, b) in enumerate((("Uwagi", "Uwaga na słoje"), ("Materiał", "Dąb Sonoma 18 mm"),
                                ("Krawędzie z obróbką", "L, P, D"), ("Strona z dodatkową obróbką", "Z"))):
        yb = 17 + (3 - k) * 13.5 + 4.5
        c.setFont("Label", 5.25)
        c.drawString(21, yb, a)
        c.setFont("Label", 6)
        c.drawRightString(PAGE - 21, yb, b)
    c.showPage()


def main():
    font, count = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 500
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    pdfmetrics.registerFont(TTFont("Label", font))
    best = None
    for _ in range(runs):
        start = time.process_time()
        out = io.BytesIO()
        c = canvas.Canvas(out, pagesize=(PAGE, PAGE))
        for i in range(count):
            label(c, i)
        c.save()
        seconds = time.process_time() - start
        best = seconds if best is None else min(best, seconds)
    print(f"reportlab+qrcode {count} labels: {best:.3f} s CPU, {len(out.getvalue()) / 1024:.0f} kB")


if __name__ == "__main__":
    main()
