#!/usr/bin/env python3
"""Writes the program icon: an ICO file holding seven sizes (16 to 256 pixels), each 32-bit RGBA stored as PNG.

The picture is the program's mark as the desktop program draws it when no image is installed: an orange
rounded square with a dark "Z". Usage: make_icon.py OUTPUT.ico
"""
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 128, 256)
ORANGE = (0xF5, 0x66, 0x00)
DARK = (0x09, 0x10, 0x16)
SAMPLES = 4  # per axis, for smooth edges


def inside_square(x, y):
    r = 0.18
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def inside_z(x, y):
    left, right, top, bottom, bar = 0.25, 0.75, 0.24, 0.76, 0.12
    if not (left <= x <= right and top <= y <= bottom):
        return False
    if y <= top + bar or y >= bottom - bar:
        return True
    # The diagonal from the top bar's right end to the bottom bar's left end.
    t = (y - top) / (bottom - top)
    centre = right - t * (right - left)
    return abs(x - centre) <= bar * 0.9


def pixels(size):
    rows = []
    for py in range(size):
        row = bytearray([0])  # PNG filter: none
        for px in range(size):
            cover = mark = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / size
                    y = (py + (sy + 0.5) / SAMPLES) / size
                    if inside_square(x, y):
                        cover += 1
                        if inside_z(x, y):
                            mark += 1
            if cover == 0:
                row += bytes(4)
                continue
            f = mark / cover
            rgb = [round(o * (1 - f) + d * f) for o, d in zip(ORANGE, DARK)]
            row += bytes(rgb + [round(255 * cover / SAMPLES ** 2)])
        rows.append(bytes(row))
    return b"".join(rows)


def png(size):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(pixels(size), 9)) +
            chunk(b"IEND", b""))


def main():
    images = [png(s) for s in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(sys.argv[1], "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    main()
