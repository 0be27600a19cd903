#!/usr/bin/env bash
# Copies for the duplicate finder in the sample home: a photo copied to the
# Desktop and Downloads (with a hard link and a link beside it, which are no
# copies), a song and a document copied into backups, and one-byte variants
# of the photo and the document that must never group with them. Every file
# is over the finder's default minimum size (200 KB).
# Arguments (or environment): the sample home and the sample system root.
set -euo pipefail
home=${1:-${TW_DEMO_HOME:?sample home}}
export DEMO_HOME="$home"

python3 - <<'PY'
import os, random, struct, time, zlib

home = os.environ["DEMO_HOME"]
now = int(time.time())
rng = random.Random(2026)

GRAIN = bytes(i % 24 for i in range(256))


def png(width, height, tint):
    # A sunset gradient with grain, so it is a real picture and not tiny.
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        t = y / height
        base = (int(40 + 200 * t), int(60 + tint * t), int(150 - 90 * t))
        pixel = [bytes(min(255, c + g) for c in base) for g in range(24)]
        rows += b"".join(pixel[g] for g in rng.randbytes(width).translate(GRAIN))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b""))

def write(rel, data, days_ago):
    path = os.path.join(home, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    stamp = now - days_ago * 86400 - 3600
    os.utime(path, (stamp, stamp))
    return path

photo = png(640, 420, 90)
song = rng.randbytes(900_000)
document = b"Annual plan 2026\n" + rng.randbytes(320_000).translate(bytes(32 + i % 95 for i in range(256)))

original = write("Pictures/Holiday 2026/Beach at sunset.png", photo, 40)
write("Desktop/Beach at sunset copy.png", photo, 3)
write("Downloads/IMG_2041.png", photo, 12)
write("Music/Podcast Episode 41.mp3", song, 30)
write("Documents/Backup/Podcast Episode 41.mp3", song, 200)
write("Documents/Annual plan 2026.txt", document, 9)
write("Documents/Backup/Annual plan 2026.txt", document, 120)

# The same file under a second name, and a link to it: neither is a copy.
hard = os.path.join(home, "Pictures/Holiday 2026/Beach (same file).png")
if not os.path.exists(hard):
    os.link(original, hard)
link = os.path.join(home, "Desktop/Beach shortcut.png")
if not os.path.lexists(link):
    os.symlink(original, link)

# One byte apart: other contents, never offered as copies.
def variant(data, at):
    b = bytearray(data)
    b[at] ^= 0x01
    return bytes(b)
write("Pictures/Beach at sunset edited.png", variant(photo, len(photo) - 1), 5)
write("Documents/Annual plan 2026 draft.txt", variant(document, len(document) // 2), 10)
PY
