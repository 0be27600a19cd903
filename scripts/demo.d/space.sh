#!/usr/bin/env bash
# Sizes of every kind for the space analyzer's chart: films, music, photos by
# year, caches, projects with deep dependency trees, downloads and a long
# tail of small files (about 450 MB, allocated rather than written). One
# program makes them all: a process per file made this the slowest fragment.
set -euo pipefail
home=${TW_DEMO_HOME:?}

python3 - "$home" <<'PY'
import os, sys

home = sys.argv[1]


def make(rel, kilobytes):
    """A file that really occupies its size on disk, without writing it."""
    path = os.path.join(home, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    try:
        os.posix_fallocate(fd, 0, kilobytes * 1024)
    except OSError:
        os.ftruncate(fd, 0)
        os.write(fd, b"\0" * (kilobytes * 1024))
    finally:
        os.close(fd)


make("Movies/Trip to Lisbon.mov", 60000)
make("Movies/Family reunion 2024.mp4", 41000)
make("Movies/Projects/Short film/Render final.mov", 30000)
make("Movies/Projects/Short film/Proxy media/A001.mov", 12000)
make("Downloads/ubuntu-24.04.iso", 70000)
make("Downloads/Installer 2.4.dmg", 18000)
for i in range(1, 41):
    make("Downloads/misc/file %d.bin" % i, (i * 37) % 300 + 4)
for a in range(1, 7):
    for t in range(1, 9):
        make("Music/Library/Artist %d/Album/%d Track.m4a" % (a, t), 800 + (a * 700 + t * 311) % 1400)
for year in range(2022, 2027):
    for i in range(1, 12 + (year - 2022) * 6 + 1):
        make("Pictures/Photos/%d/IMG_%d.heic" % (year, 1000 + i), 300 + (i * 419 + year) % 900)
for c in ("com.apple.Safari", "Google/Chrome", "com.spotify.client", "pip"):
    for i in range(1, 13):
        make("Library/Caches/%s/blob%d" % (c, i), (i * 613) % 2500 + 8)
make("Library/Developer/Xcode/DerivedData/App-1/Build/Intermediates/objects.o", 26000)
make("Library/Mail/V10/Mailboxes/Inbox.mbox/messages.db", 9000)
make("Library/Application Support/Slack/IndexedDB/db.ldb", 7000)
for p in (1, 2):
    for i in range(1, 61):
        folder = "Developer/project-%d/node_modules" % p
        depth = (i * 7 + p) % 9 + 1
        for d in range(1, depth + 1):
            folder += "/pkg%d" % ((i + d) % 4)
        make("%s/index%d.js" % (folder, i), (i * 53) % 400 + 4)
    make("Developer/project-%d/.git/objects/pack/pack.pack" % p, 9000 * p)
make("Documents/Taxes/receipts.zip", 14000)
make("Documents/Others/old backup.tar", 11000)
make("Documents/Con 자백/notes.txt", 40)
make(".Trash/old presentation.key", 6000)
PY
