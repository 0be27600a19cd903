#!/usr/bin/env bash
# Gives the sample home screenshots and screen recordings of several ages:
# the screenshot folder set in the capture preferences ("location" under
# ~/Pictures), the Screenshots folder of Pictures, and two on the Desktop,
# so the screenshots manager finds them by name and age, previews them and
# plays a recording. Pictures are small gradients, recordings short
# uncompressed videos, all written here without outside tools.
# Arguments (or environment): the sample home and the sample system root.
set -euo pipefail
home=${1:-${TW_DEMO_HOME:?sample home}}
export DEMO_HOME="$home"

python3 - <<'PY'
import os, struct, time, zlib

home = os.environ["DEMO_HOME"]
now = int(time.time())

def png(path, w, h, a, b, days):
    rows = []
    for y in range(h):
        row = bytearray([0])
        for x in range(w):
            t = (x + y) / (w + h)
            row += bytes(int(a[i] + (b[i] - a[i]) * t) for i in range(3))
        rows.append(bytes(row))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) \
        + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b"")
    write(path, data, days)

def avi(path, w, h, frames, fps, days):
    # Uncompressed 24-bit frames: any player with an AVI reader shows them.
    stride = w * 3
    body = []
    for f in range(frames):
        frame = bytearray()
        for y in range(h):
            for x in range(w):
                frame += bytes(((x * 4 + f * 9) % 256, (y * 6) % 256, (f * 10) % 256))
        body.append(bytes(frame))
    size = stride * h
    def ck(fourcc, data):
        pad = b"\0" if len(data) % 2 else b""
        return fourcc + struct.pack("<I", len(data)) + data + pad
    def lst(kind, data):
        return b"LIST" + struct.pack("<I", len(data) + 4) + kind + data
    avih = struct.pack("<IIIIIIIIII16x", 1000000 // fps, size * fps, 0, 0x10, frames, 0, 1, size, w, h)
    strh = b"vids" + b"DIB " + struct.pack("<IHHIIIIIIIIhhhh", 0, 0, 0, 0, 1, fps, 0, frames, size, 0xffffffff, 0, 0, 0, w, h)
    strf = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, size, 0, 0, 0, 0)
    hdrl = lst(b"hdrl", ck(b"avih", avih) + lst(b"strl", ck(b"strh", strh) + ck(b"strf", strf)))
    movi_chunks, index, offset = b"", b"", 4
    for frame in body:
        c = ck(b"00db", frame)
        index += b"00db" + struct.pack("<III", 0x10, offset, len(frame))
        movi_chunks += c
        offset += len(c)
    riff = b"AVI " + hdrl + lst(b"movi", movi_chunks) + ck(b"idx1", index)
    write(path, b"RIFF" + struct.pack("<I", len(riff)) + riff, days)

def write(path, data, days):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    stamp = now - int(days * 86400) - 600
    os.utime(path, (stamp, stamp))

captures = os.path.join(home, "Pictures", "Bildschirmfotos")
shots = os.path.join(home, "Pictures", "Screenshots")
desktop = os.path.join(home, "Desktop")

png(os.path.join(captures, "Screenshot 2026-12-12 at 09.41.07.png"), 320, 200, (40, 90, 200), (230, 120, 60), 1)
png(os.path.join(captures, "Screenshot 2026-12-08 at 17.02.55.png"), 320, 200, (20, 160, 120), (250, 220, 90), 5)
png(os.path.join(captures, "Screen Shot 2026-11-20 at 11.15.30.png"), 320, 200, (120, 40, 160), (240, 180, 220), 23)
png(os.path.join(captures, "Projekt Übersicht/Screenshot Entwurf ä.png"), 320, 200, (200, 60, 60), (250, 230, 160), 75)
avi(os.path.join(captures, "Screen Recording 2026-12-10 at 14.20.11.avi"), 64, 40, 24, 12, 3)
png(os.path.join(shots, "截图 2026-06-02.png"), 320, 200, (60, 60, 60), (200, 200, 200), 190)
png(os.path.join(shots, "Screenshot 2025-07-14 at 08.00.00.png"), 320, 200, (10, 80, 40), (160, 240, 200), 520)
avi(os.path.join(shots, "Screen Recording 2026-02-03 at 10.00.00.avi"), 64, 40, 24, 12, 310)
png(os.path.join(desktop, "Screenshot 2026-12-13 at 08.05.12.png"), 320, 200, (250, 160, 40), (40, 40, 120), 0.2)
png(os.path.join(desktop, "Holiday.png"), 320, 200, (100, 180, 250), (250, 250, 250), 40)

# Where the system saves screenshots: a text with a tilde, as the capture
# tool writes it, beside a key the manager must leave alone.
prefs = os.path.join(home, "Library", "Preferences")
os.makedirs(prefs, exist_ok=True)
with open(os.path.join(prefs, "com.apple.screencapture.plist"), "w") as f:
    f.write('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n'
            '<plist version="1.0">\n<dict>\n'
            '\t<key>location</key>\n\t<string>~/Pictures/Bildschirmfotos</string>\n'
            '\t<key>type</key>\n\t<string>png</string>\n'
            '</dict>\n</plist>\n')
PY
