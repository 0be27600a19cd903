#!/usr/bin/env bash
# Large files of every kind and age for the large and old files finder: videos,
# disk images and archives, documents, pictures, music and files without a
# type, from a few days to several years old. Each is mostly a hole (only its
# first block is written), so the sample costs almost no disk; pictures, the
# PDF, the log and the sound keep real content at the start, so their
# previews show something. A few small files stay below the 50 MB minimum.
# Arguments (or environment): the sample home and the sample system root.
set -euo pipefail
home=${1:-${TW_DEMO_HOME:?sample home}}
export DEMO_HOME="$home"

python3 - <<'PY'
import base64, math, os, struct, time, wave, io, zlib

home = os.environ["DEMO_HOME"]
now = int(time.time())
MB = 1024 * 1024

def put(rel, size, days_ago, head=b"x" * 4096):
    path = os.path.join(home, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(head)
        f.truncate(max(size, len(head)))
    stamp = now - days_ago * 86400 - 3600
    os.utime(path, (stamp, stamp))

def png(width, height, top, bottom):
    rows = b""
    for y in range(height):
        t = y / (height - 1)
        c = bytes(int(a + (b - a) * t) for a, b in zip(top, bottom))
        rows += b"\0" + c * width
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))

def sine(seconds=4, rate=22050):
    buf = io.BytesIO()
    with wave.open(buf, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        frames = b"".join(struct.pack("<h", int(9000 * math.sin(2 * math.pi * 440 * i / rate)))
                          for i in range(seconds * rate))
        w.writeframes(frames)
    return buf.getvalue()

def pdf(title):
    text = "BT /F1 28 Tf 72 700 Td (%s) Tj ET" % title
    objs = ["<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
            "/Resources << /Font << /F1 5 0 R >> >> >>",
            "<< /Length %d >>\nstream\n%s\nendstream" % (len(text), text),
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    out = b"%PDF-1.4\n"
    offsets = []
    for i, o in enumerate(objs, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (i, o.encode())
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
    return out

log = "".join("2025-11-%02d 10:%02d:00 sync: uploaded chunk %d of the photo library backup\n" % (1 + i % 28, i % 60, i)
              for i in range(300)).encode()

# Videos
put("Movies/Holiday in Lisbon 2025.mov", 2600 * MB, 200)
put("Movies/Screen Recording 2026-03-04.mov", 820 * MB, 12)
put("Movies/Café Tour.mp4", 350 * MB, 3)
put("Movies/Old Camcorder Tapes/Tape 03.avi", 1400 * MB, 2100)
put("Movies/Concert.mkv", 4100 * MB, 420)
# Disk images, archives and installers
put("Downloads/ubuntu-24.04-desktop-amd64.iso", 5800 * MB, 410)
put("Downloads/Xcode 15.dmg", 3100 * MB, 95)
put("Downloads/Project Archive.zip", 240 * MB, 40)
put("Downloads/Tool Installer.pkg", 96 * MB, 1)
put("Documents/Backups/home-2023.tar.gz", 1900 * MB, 800)
# Documents
put("Documents/Annual Report 2025.pdf", 64 * MB, 150, pdf("Annual Report 2025"))
put("Documents/backup-sync.log", 130 * MB, 6, log)
put("Documents/Budget 2024.xlsx", 58 * MB, 600)
# Pictures and music
put("Pictures/Panorama Seoul.png", 88 * MB, 20, png(320, 200, (43, 58, 140), (242, 140, 56)))
put("Pictures/Scans/Family Album.tiff", 210 * MB, 380)
put("Music/Live at the Hall (Straße 7).wav", 75 * MB, 700, sine())
put("Music/Podcast Archive.mp3", 52 * MB, 28)
# No type at all
put("VirtualMachines/Debian.vdi", 9800 * MB, 31)
put("Developer/core-dump", 512 * MB, 0)
# Below the minimum: not listed
put("Documents/Small notes.txt", 10 * 1024, 2, b"Small notes\n")
put("Downloads/Almost large.zip", 49 * MB, 5)
PY
