#!/usr/bin/env python3
"""Writes the sync button's animation files: two arrows on a circle turning once a second.

    python3 assets/tools/make_sync_anim.py   # writes assets/anim/sync.json and sync_white.json
"""
import json
import math
import os

SIZE = 48
RADIUS = 13.0
STROKE = 4.0
FRAMES = 60
RATE = 60


def arc(a0, a1):
    """A cubic Bezier path along the circle from angle a0 to a1 (degrees, clockwise)."""
    steps = max(1, math.ceil(abs(a1 - a0) / 90))
    angles = [math.radians(a0 + (a1 - a0) * i / steps) for i in range(steps + 1)]
    k = 4 / 3 * math.tan((angles[1] - angles[0]) / 4)
    v, i_t, o_t = [], [], []
    for t in angles:
        x, y = RADIUS * math.cos(t), RADIUS * math.sin(t)
        tx, ty = -math.sin(t) * RADIUS * k, math.cos(t) * RADIUS * k
        v.append([round(x, 3), round(y, 3)])
        i_t.append([round(-tx, 3), round(-ty, 3)])
        o_t.append([round(tx, 3), round(ty, 3)])
    i_t[0] = [0, 0]
    o_t[-1] = [0, 0]
    return {"ty": "sh", "nm": "arc", "ks": {"a": 0, "k": {"i": i_t, "o": o_t, "v": v, "c": False}}}


def head(angle):
    """A filled arrowhead at the arc's end, pointing along the clockwise tangent."""
    t = math.radians(angle)
    px, py = RADIUS * math.cos(t), RADIUS * math.sin(t)
    nx, ny = math.cos(t), math.sin(t)
    tx, ty = -math.sin(t), math.cos(t)
    pts = [[px + tx * 5, py + ty * 5], [px + nx * 5, py + ny * 5], [px - nx * 5, py - ny * 5]]
    pts = [[round(x, 3), round(y, 3)] for x, y in pts]
    return {"ty": "sh", "nm": "head", "ks": {"a": 0, "k": {"i": [[0, 0]] * 3, "o": [[0, 0]] * 3, "v": pts, "c": True}}}


def group(name, items):
    return {"ty": "gr", "nm": name, "it": items + [{
        "ty": "tr", "p": {"a": 0, "k": [0, 0]}, "a": {"a": 0, "k": [0, 0]}, "s": {"a": 0, "k": [100, 100]},
        "r": {"a": 0, "k": 0}, "o": {"a": 0, "k": 100}, "sk": {"a": 0, "k": 0}, "sa": {"a": 0, "k": 0}}]}


def animation(rgb, name):
    color = {"a": 0, "k": [rgb[0], rgb[1], rgb[2], 1]}
    stroke = {"ty": "st", "c": color, "o": {"a": 0, "k": 100}, "w": {"a": 0, "k": STROKE}, "lc": 2, "lj": 2}
    fill = {"ty": "fl", "c": color, "o": {"a": 0, "k": 100}, "r": 1}
    shapes = []
    for start in (200, 20):
        shapes.append(group("arc", [arc(start, start + 125), stroke]))
        shapes.append(group("head", [head(start + 125), fill]))
    layer = {
        "ddd": 0, "ind": 1, "ty": 4, "nm": "arrows", "sr": 1, "ao": 0, "ip": 0, "op": FRAMES, "st": 0, "bm": 0,
        "ks": {
            "o": {"a": 0, "k": 100},
            "r": {"a": 1, "k": [
                {"t": 0, "s": [0], "o": {"x": [0], "y": [0]}, "i": {"x": [1], "y": [1]}},
                {"t": FRAMES, "s": [360]}]},
            "p": {"a": 0, "k": [SIZE / 2, SIZE / 2, 0]},
            "a": {"a": 0, "k": [0, 0, 0]},
            "s": {"a": 0, "k": [100, 100, 100]},
        },
        "shapes": shapes,
    }
    return {"v": "5.7.4", "fr": RATE, "ip": 0, "op": FRAMES, "w": SIZE, "h": SIZE, "nm": name, "ddd": 0,
            "assets": [], "layers": [layer]}


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "anim")
    os.makedirs(out, exist_ok=True)
    for file, rgb in (("sync.json", (0.2, 0.2, 0.2)), ("sync_white.json", (1, 1, 1))):
        with open(os.path.join(out, file), "w") as f:
            json.dump(animation(rgb, file[:-5]), f, separators=(",", ":"))
            f.write("\n")


if __name__ == "__main__":
    main()
