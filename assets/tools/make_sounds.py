#!/usr/bin/env python3
"""Writes the typing-sound sets and the unlock sound as short 16-bit mono WAVs (stdlib only).

Run from the repository root: python3 assets/tools/make_sounds.py
Every set has its own timbre (pitch, decay, noise share, body resonance); the files of one
set differ in pitch so that random picks do not sound alike. The output is deterministic.
"""
import math
import os
import random
import struct

RATE = 22050
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sounds")

TRIO = ["Backspace", "Enter", "Space"]
PIANO_KEYS = TRIO + ["Comma", "Semicolon", "Slash", "Period", "QuoteSingle", "BracketLeft", "BracketRight"] + [
    chr(c) for c in range(ord("A"), ord("Z") + 1)
]


def numbered(n):
    return [str(i) for i in range(1, n + 1)]


# folder: (file stems, base pitch Hz, decay per second, noise share, length s, harmonics)
SETS = {
    "gangqin": (PIANO_KEYS, 262.0, 9.0, 0.02, 0.30, (1.0, 0.45, 0.2, 0.1)),
    "quanshui": (["Enter"] + numbered(8), 880.0, 28.0, 0.10, 0.16, (1.0, 0.0, 0.3)),
    "shuidi": (numbered(1), 1200.0, 35.0, 0.05, 0.12, (1.0, 0.2)),
    "jianqi": (TRIO + numbered(6), 1800.0, 18.0, 0.55, 0.18, (1.0, 0.6, 0.0, 0.3)),
    "muyu": (["Backspace", "Enter"] + numbered(1), 420.0, 30.0, 0.08, 0.14, (1.0, 0.0, 0.5)),
    "daziji": (TRIO + ["Up", "Down"] + numbered(5), 2400.0, 60.0, 0.70, 0.07, (1.0, 0.3)),
    "baoliegushou": (TRIO + numbered(4), 110.0, 22.0, 0.45, 0.20, (1.0, 0.7, 0.4)),
    "jixie1": (numbered(5), 3000.0, 80.0, 0.80, 0.05, (1.0,)),
    "jixie2": (TRIO + numbered(3), 2600.0, 70.0, 0.65, 0.06, (1.0, 0.4)),
    "jixie3": (TRIO + numbered(4), 2000.0, 65.0, 0.60, 0.06, (1.0, 0.2, 0.2)),
    "Cherry_G80_3000": (numbered(5), 1500.0, 55.0, 0.75, 0.07, (1.0, 0.5)),
    "Cherry_G80_3494": (TRIO + numbered(3), 1300.0, 50.0, 0.70, 0.08, (1.0, 0.3, 0.3)),
}


def tone(pitch, decay, noise, length, harmonics, seed):
    rng = random.Random(seed)
    n = int(RATE * length)
    out = []
    for i in range(n):
        t = i / RATE
        env = math.exp(-decay * t) * min(1.0, i / 40.0)
        s = sum(a * math.sin(2 * math.pi * pitch * (k + 1) * t) for k, a in enumerate(harmonics) if a)
        s = s / sum(harmonics) * (1.0 - noise) + (rng.random() * 2 - 1) * noise
        out.append(s * env * 0.7)
    return out


def write_wav(path, samples):
    data = b"".join(struct.pack("<h", max(-32767, min(32767, int(s * 32767)))) for s in samples)
    header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 1, 1, RATE, RATE * 2, 2, 16)
    header += b"data" + struct.pack("<I", len(data))
    with open(path, "wb") as f:
        f.write(header + data)


def main():
    count = 0
    for folder, (stems, pitch, decay, noise, length, harmonics) in SETS.items():
        os.makedirs(os.path.join(OUT, folder), exist_ok=True)
        for index, stem in enumerate(stems):
            # Piano letters walk up a major scale; other files step by a small interval.
            if folder == "gangqin":
                steps = [0, 2, 4, 5, 7, 9, 11]
                p = pitch * 2 ** ((steps[index % 7] + 12 * (index // 7)) / 12.0)
            else:
                p = pitch * (1.0 + 0.06 * index)
            samples = tone(p, decay, noise, length, harmonics, seed=f"{folder}/{stem}")
            write_wav(os.path.join(OUT, folder, stem + ".wav"), samples)
            count += 1
    # Unlock: two rising notes.
    first = tone(660.0, 8.0, 0.0, 0.18, (1.0, 0.3), seed="unlock1")
    second = tone(990.0, 6.0, 0.0, 0.30, (1.0, 0.3), seed="unlock2")
    write_wav(os.path.join(OUT, "unlock.wav"), first + second)
    count += 1
    print(f"wrote {count} files")


if __name__ == "__main__":
    main()
