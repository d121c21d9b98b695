#!/usr/bin/env python3
"""Draws the ten preset book covers and the shelf's create tile as PNGs (stdlib only).

Run from the repository root: python3 assets/tools/make_book_covers.py
Covers 04, 07 and 09 are dark (light titles); the others are light (dark titles).
"""
import math
import struct
import zlib

W, H = 300, 400

# (top colour, bottom colour, accent, motif)
COVERS = [
    ((0xF4, 0xEE, 0xE1), (0xE6, 0xD9, 0xC0), (0xC9, 0x8B, 0x5A), "sun"),
    ((0xE3, 0xEE, 0xE8), (0xC6, 0xDD, 0xD0), (0x5E, 0x9C, 0x7E), "hills"),
    ((0xF6, 0xE4, 0xE4), (0xEC, 0xC8, 0xCB), (0xC0, 0x5A, 0x6A), "circles"),
    ((0x2D, 0x3A, 0x5A), (0x14, 0x1B, 0x2E), (0xE8, 0xC8, 0x7A), "moon"),
    ((0xEE, 0xEA, 0xF6), (0xD7, 0xD0, 0xEB), (0x7B, 0x6C, 0xB8), "stripes"),
    ((0xFB, 0xF2, 0xD8), (0xF1, 0xDE, 0xA6), (0xD0, 0x98, 0x2C), "hills"),
    ((0x3B, 0x24, 0x2A), (0x1D, 0x10, 0x14), (0xD9, 0x6A, 0x4E), "sun"),
    ((0xE2, 0xEC, 0xF4), (0xC3, 0xD6, 0xE6), (0x4F, 0x7F, 0xAE), "circles"),
    ((0x1F, 0x3A, 0x34), (0x0E, 0x1E, 0x1A), (0x8F, 0xC9, 0xA8), "stripes"),
    ((0xF2, 0xEF, 0xEA), (0xDE, 0xD8, 0xCF), (0x8A, 0x7D, 0x6B), "moon"),
]


def mix(a, b, t):
    return tuple(int(a[i] + (b[i] - a[i]) * t) for i in range(3))


def motif_alpha(kind, x, y):
    """Coverage 0..1 of the accent at a pixel."""
    if kind == "sun":
        d = math.hypot(x - 210, y - 300)
        return 0.55 if d < 60 else (0.25 if 70 < d < 76 else 0.0)
    if kind == "moon":
        d1 = math.hypot(x - 200, y - 110)
        d2 = math.hypot(x - 222, y - 98)
        return 0.8 if d1 < 46 and d2 > 40 else 0.0
    if kind == "hills":
        h1 = 300 + 30 * math.sin(x / 45.0)
        h2 = 330 + 22 * math.sin(x / 30.0 + 1.3)
        return 0.55 if y > h2 else (0.3 if y > h1 else 0.0)
    if kind == "circles":
        for cx, cy, r in ((220, 90, 38), (250, 160, 22), (190, 330, 50)):
            if abs(math.hypot(x - cx, y - cy) - r) < 3:
                return 0.6
        return 0.0
    if kind == "stripes":
        return 0.35 if y > 260 and ((x + y) // 14) % 2 == 0 else 0.0
    return 0.0


def png(width, height, rows):
    raw = b"".join(b"\x00" + bytes(r) for r in rows)

    def chunk(tag, data):
        c = struct.pack(">I", len(data)) + tag + data
        return c + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def cover(spec):
    top, bottom, accent, kind = spec
    rows = []
    for y in range(H):
        base = mix(top, bottom, y / (H - 1))
        row = []
        for x in range(W):
            a = motif_alpha(kind, x, y)
            c = mix(base, accent, a) if a else base
            if x < 14:  # the spine
                c = mix(c, (0, 0, 0), 0.12)
            row += [c[0], c[1], c[2], 255]
        rows.append(row)
    return png(W, H, rows)


def add_tile():
    size = 120
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            on = (abs(x - 60) < 3 and 36 < y < 84) or (abs(y - 60) < 3 and 36 < x < 84)
            row += [0x9A, 0x9A, 0xA0, 255] if on else [0, 0, 0, 0]
        rows.append(row)
    return png(size, size, rows)


if __name__ == "__main__":
    for i, spec in enumerate(COVERS, 1):
        with open("assets/images/book/book_cover_%02d.png" % i, "wb") as f:
            f.write(cover(spec))
    with open("assets/images/bookshelf/bookshelf_list_add.png", "wb") as f:
        f.write(add_tile())
