#!/usr/bin/env bash
# Pictures for the similar photos finder in the sample home: a mountain lake
# kept four times (the original, a smaller export, a brighter copy on the
# Desktop and a crop in a folder with an accented name), a birthday cake
# saved twice, a city at night with a brighter, smaller backup copy, and a
# receipt scan that looks like none of them. Each is over the finder's
# default minimum size (40 KB) but for a small thumbnail of the lake, which
# the scan leaves out.
# Arguments (or environment): the sample home and the sample system root.
set -euo pipefail
home=${1:-${TW_DEMO_HOME:?sample home}}
export DEMO_HOME="$home"

python3 - <<'PY'
import multiprocessing, os, random, struct, time, zlib

home = os.environ["DEMO_HOME"]
now = int(time.time())

def lake(u, v):
    if v > 0.72:                                   # water
        return (30, 60 + int(40 * (1 - v)), 110)
    peak, left, right = (0.45, 0.22), 0.08, 0.86   # the mountain
    if v > peak[1] and left <= u <= right:
        edge = peak[1] + (0.72 - peak[1]) * (abs(u - peak[0]) / (peak[0] - left if u < peak[0] else right - peak[0]))
        if v >= edge:
            return (70, 78, 96) if v > 0.34 else (235, 238, 245)
    return (120 + int(100 * v), 170 + int(60 * v), 235)    # sky

def cake(u, v):
    d = ((u - 0.5) ** 2 + ((v - 0.55) * 1.3) ** 2) ** 0.5
    if d < 0.22:
        return (250, 225, 200) if v > 0.45 else (200, 60, 90)
    if d < 0.3:
        return (240, 240, 240)
    return (120 + int(60 * u), 70, 40)

def city(u, v):
    for x0, x1, top in ((0.05, 0.25, 0.35), (0.3, 0.45, 0.2), (0.6, 0.78, 0.45), (0.82, 0.95, 0.3)):
        if x0 <= u <= x1 and v >= top:
            lit = int(u * 40) % 3 == 0 and int(v * 30) % 2 == 0
            return (250, 220, 120) if lit else (25, 25, 40)
    return (10, 12 + int(30 * v), 40 + int(40 * v))

def receipt(u, v):
    return (20, 20, 20) if int(v * 40) % 3 == 0 and 0.1 < u < 0.3 + 0.6 * ((int(v * 40) * 37) % 10) / 10 else (245, 245, 240)

def png(scene, width, height, seed, bright=0, crop=0.0):
    rng = random.Random(seed)
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        v = crop + (1 - 2 * crop) * y / height
        for x in range(width):
            u = crop + (1 - 2 * crop) * x / width
            r, g, b = scene(u, v)
            n = rng.randrange(-14, 15)
            rows += bytes(max(0, min(255, c + bright + n)) for c in (r, g, b))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b""))

def write(rel, data, days_ago):
    path = os.path.join(home, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    stamp = now - days_ago * 86400 - 1800
    os.utime(path, (stamp, stamp))

PICTURES = [
    ("Pictures/Lake Tahoe 2026/Mountain lake.png", 60, (lake, 480, 320, 1)),
    ("Pictures/Lake Tahoe 2026/Mountain lake (export).png", 58, (lake, 360, 240, 2)),
    ("Desktop/Mountain lake \u2013 brighter.png", 4, (lake, 480, 320, 3, 28)),
    ("Pictures/Fotos Sommer \u2013 Caf\u00e9/Strand am See.png", 20, (lake, 440, 300, 4, 0, 0.04)),
    ("Pictures/Lake Tahoe 2026/thumb.png", 60, (lake, 72, 48, 5)),
    ("Pictures/Birthday/Cake.png", 90, (cake, 420, 320, 6)),
    ("Pictures/Birthday/Cake (1).png", 90, (cake, 420, 320, 7)),
    ("Pictures/City at night.png", 150, (city, 480, 320, 8)),
    ("Documents/Old phone backup/City at night.png", 400, (city, 400, 266, 9, 12)),
    ("Pictures/Receipt scan.png", 7, (receipt, 320, 480, 10)),
]

def make(picture):
    rel, days_ago, args = picture
    write(rel, png(*args), days_ago)

# Each picture is drawn pixel by pixel: one per core.
with multiprocessing.Pool() as pool:
    pool.map(make, PICTURES)
PY
