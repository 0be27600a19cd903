#!/usr/bin/env python3
"""Independent reference for the DCT and perceptual-hash golden values in
FileHashesTest.cpp. Same IEEE double arithmetic in the same order; Python
floats never fuse a multiply and an add. Run it and paste what it prints."""
import math


def dct_ii(x):
    n = len(x)
    out = []
    for k in range(n):
        a = k * math.pi
        s = 0.0
        for i in range(n):
            angle = (float(2 * i + 1) * a) / float(2 * n)
            s = s + math.cos(angle) * x[i]
        out.append(s * (math.sqrt(1.0 / n) if k == 0 else math.sqrt(2.0 / n)))
    return out


def phash(raster):
    rows = [dct_ii([float(raster[r * 32 + c]) for c in range(32)]) for r in range(32)]
    c = [[0.0] * 32 for _ in range(32)]
    for k in range(32):
        col = dct_ii([rows[r][k] for r in range(32)])
        for u in range(32):
            c[u][k] = col[u]
    block = [c[u][v] for u in range(8) for v in range(8) if not (u == 0 and v == 0)]
    median = sorted(block)[31]
    h = 0
    for j, value in enumerate(block):
        if value > median:
            h |= 1 << j
    return h, len(set(block)) == 63


def rasters():
    yield "gradient", [(r * 7 + c * 3) & 255 for r in range(32) for c in range(32)]
    seed = 20240601
    noise = []
    for _ in range(1024):
        seed = (seed * 1103515245 + 12345) % (1 << 31)
        noise.append((seed >> 16) & 255)
    yield "noise", noise
    yield "blocks", [255 if ((r // 4) + (c // 4)) % 2 else 0 for r in range(32) for c in range(32)]
    yield "flat", [128] * 1024
    yield "leftBright", [200 if c < 16 else 40 for r in range(32) for c in range(32)]


if __name__ == "__main__":
    for values in ([1.0, 2.0, 3.0, 4.0], [float(i) for i in range(32)], [255.0, 0.0, 17.5]):
        print("dct", values[:4], [v.hex() for v in dct_ii(values)])
    for name, raster in rasters():
        h, distinct = phash(raster)
        print(name, "0x%016x" % h, "bits", bin(h).count("1"), "distinct", distinct)
