#!/usr/bin/env python3
"""Draws the eight preset editor background pictures and the picture grids' add tile (stdlib only).

Run from the repository root: python3 assets/tools/make_editor_backgrounds.py

Each picture is a quiet texture whose average colour, taken in linear light as the editor's
colour sampler takes it, lands on the base colour the editor lists for it (the chrome palette
is derived from that colour), so after drawing, every channel is scaled in linear light until
the average matches.
"""
import math
import struct
import zlib

W, H = 800, 500

# (listed base colour, motif)
BACKGROUNDS = [
    (0xF3F3F3, "paper"),
    (0xECECE3, "linen"),
    (0xB0D2F9, "clouds"),
    (0xE3FAE8, "leaves"),
    (0xF7E5E4, "petals"),
    (0xEDDBCD, "waves"),
    (0xDEC392, "dunes"),
    (0xD9C7A4, "parchment"),
]


def to_linear(c):
    return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4


def to_srgb(x):
    x = min(max(x, 0.0), 1.0)
    return 12.92 * x if x <= 0.0031308 else 1.055 * x ** (1 / 2.4) - 0.055


def rgb(hex_colour):
    return tuple(((hex_colour >> s) & 0xFF) / 255.0 for s in (16, 8, 0))


def shade(kind, x, y):
    """Brightness offset (-1..1, small) and a tint weight 0..1 at a pixel."""
    u, v = x / W, y / H
    if kind == "paper":
        fibre = 0.5 + 0.5 * math.sin((x * 0.9 + y * 0.35) / 7.0) * math.sin((x * 0.2 - y) / 23.0)
        return 0.035 * (fibre - 0.5) - 0.03 * ((u - 0.5) ** 2 + (v - 0.5) ** 2), 0.0
    if kind == "linen":
        weave = (math.sin(x / 2.2) + math.sin(y / 2.2)) * 0.5
        return 0.025 * weave - 0.02 * v, 0.0
    if kind == "clouds":
        c = 0.0
        for cx, cy, r in ((0.2, 0.3, 0.16), (0.32, 0.26, 0.12), (0.7, 0.62, 0.2), (0.85, 0.55, 0.13),
                          (0.5, 0.85, 0.15)):
            d = math.hypot((u - cx) * 1.6, v - cy) / r
            c = max(c, max(0.0, 1 - d * d))
        return 0.08 * (0.5 - v) + 0.0, c * 0.7
    if kind == "leaves":
        t = 0.0
        for cx, cy, r, a in ((0.12, 0.2, 0.1, 0.6), (0.88, 0.8, 0.13, -0.5), (0.8, 0.18, 0.07, 1.2),
                             (0.2, 0.82, 0.08, -1.0)):
            dx, dy = (u - cx) * 1.6, v - cy
            rx = dx * math.cos(a) + dy * math.sin(a)
            ry = -dx * math.sin(a) + dy * math.cos(a)
            if (rx / r) ** 2 + (ry / (r * 0.45)) ** 2 < 1:
                t = max(t, 0.55 if abs(ry) > r * 0.03 else 0.25)
        return 0.02 * (u - 0.5), t
    if kind == "petals":
        t = 0.0
        for i in range(14):
            cx = (0.07 + 0.37 * i) % 1.0
            cy = (0.11 + 0.53 * i) % 1.0
            r = 0.025 + 0.012 * (i % 3)
            d = math.hypot((u - cx) * 1.6, v - cy)
            if d < r:
                t = max(t, 0.6 * (1 - d / r) + 0.2)
        return 0.03 * (0.5 - v), t
    if kind == "waves":
        wave = 0.5 + 0.5 * math.sin(x / 38.0 + 3 * math.sin(y / 90.0))
        band = 1.0 if (y + 12 * math.sin(x / 60.0)) % 80 < 3 else 0.0
        return 0.03 * (wave - 0.5), 0.35 * band
    if kind == "dunes":
        h1 = 0.62 + 0.06 * math.sin(u * 5.0 + 0.7)
        h2 = 0.78 + 0.05 * math.sin(u * 8.0 + 2.1)
        t = 0.45 if v > h2 else (0.25 if v > h1 else 0.0)
        return 0.06 * (0.4 - v), t
    if kind == "parchment":
        d = math.hypot(u - 0.5, (v - 0.5) * 0.8)
        blot = 0.5 + 0.5 * math.sin(x / 53.0) * math.cos(y / 41.0)
        return -0.12 * d * d + 0.02 * (blot - 0.5), 0.0
    return 0.0, 0.0


TINTS = {
    "clouds": (1.0, 1.0, 1.0),
    "leaves": (0.55, 0.78, 0.6),
    "petals": (0.93, 0.68, 0.7),
    "waves": (0.98, 0.95, 0.9),
    "dunes": (0.72, 0.55, 0.3),
}


def draw(base_hex, kind):
    base = rgb(base_hex)
    tint = TINTS.get(kind, base)
    lin = []
    for y in range(H):
        row = []
        for x in range(W):
            offset, t = shade(kind, x, y)
            c = [min(max(base[i] + offset, 0.0), 1.0) for i in range(3)]
            if t:
                c = [c[i] + (tint[i] - c[i]) * t for i in range(3)]
            row.append([to_linear(v) for v in c])
        lin.append(row)
    # Scale in linear light until the average is the listed colour.
    target = [to_linear(v) for v in base]
    for _ in range(4):
        sums = [0.0, 0.0, 0.0]
        for row in lin:
            for p in row:
                sums[0] += p[0]
                sums[1] += p[1]
                sums[2] += p[2]
        n = W * H
        ratio = [target[i] / (sums[i] / n) if sums[i] > 0 else 1.0 for i in range(3)]
        for row in lin:
            for p in row:
                for i in range(3):
                    p[i] = min(p[i] * ratio[i], 1.0)
    rows = []
    for row in lin:
        out = []
        for p in row:
            out += [int(round(to_srgb(p[i]) * 255)) for i in range(3)] + [255]
        rows.append(out)
    return rows


def png(width, height, rows):
    raw = bytearray()
    for r in rows:
        # "Sub" filter: smooth textures compress far better as differences.
        raw.append(1)
        prev = [0, 0, 0, 0]
        for i in range(0, len(r), 4):
            px = r[i:i + 4]
            raw += bytes((px[k] - prev[k]) & 0xFF for k in range(4))
            prev = px

    def chunk(tag, data):
        c = struct.pack(">I", len(data)) + tag + data
        return c + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def add_tile():
    """A dashed rounded frame with a plus, white on transparent: the grids tint it."""
    w, h = 150, 100
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            a = 0
            inset, radius = 3, 10
            # distance outside the rounded rectangle's inner box
            qx = max(abs(x + 0.5 - w / 2) - (w / 2 - inset - radius), 0)
            qy = max(abs(y + 0.5 - h / 2) - (h / 2 - inset - radius), 0)
            d = math.hypot(qx, qy) - radius
            if abs(d) < 1.2 and ((x + y) // 6) % 2 == 0:
                a = 200
            if (abs(x + 0.5 - w / 2) < 2 and abs(y + 0.5 - h / 2) < 16) or \
                    (abs(y + 0.5 - h / 2) < 2 and abs(x + 0.5 - w / 2) < 16):
                a = 255
            row += [255, 255, 255, a]
        rows.append(row)
    return png(w, h, rows)


if __name__ == "__main__":
    for i, (colour, kind) in enumerate(BACKGROUNDS, 1):
        with open("assets/images/theme/book_editor_background_%d.png" % i, "wb") as f:
            f.write(png(W, H, draw(colour, kind)))
    with open("assets/images/book/book_bg_selector_add.png", "wb") as f:
        f.write(add_tile())
