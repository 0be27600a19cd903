#!/usr/bin/env bash
# Installer files for the installers finder: disk images, packages and
# archives in the sample home's Downloads (and one on the Desktop). "Orbit
# Player" is installed in the sample /Applications, so its installers are
# "Already Installed"; older versions of two products sit beside the newest;
# one disk image lies twice in one folder under names that differ only in
# letter case (an exact duplicate); the archives hold an application or a
# package, and one archive without an installer word is left out.
# Arguments (or environment): the sample home and the sample system root.
set -euo pipefail
home=${1:-${TW_DEMO_HOME:?sample home}}
system=${2:-${TW_DEMO_SYSTEM_ROOT:?sample system root}}

python3 - "$home" "$system" <<'PY'
import io, os, sys, tarfile, time, zipfile

home, system = sys.argv[1], sys.argv[2]
dl = os.path.join(home, "Downloads")
now = time.time()
day = 86400


def stamp(path, days_ago):
    t = now - days_ago * day - 3600
    os.utime(path, (t, t))


def blob(rel, size, days_ago, folder=dl):
    path = os.path.join(folder, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(os.urandom(4096) * (size // 4096) + os.urandom(size % 4096))
    stamp(path, days_ago)
    return path


# The installed application.
bundle = os.path.join(system, "Applications", "Orbit Player.app", "Contents")
os.makedirs(os.path.join(bundle, "MacOS"), exist_ok=True)
with open(os.path.join(bundle, "Info.plist"), "w") as f:
    f.write('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>'
            "<key>CFBundleName</key><string>Orbit Player</string>"
            "<key>CFBundleIdentifier</key><string>io.orbit.player</string>"
            "<key>CFBundleShortVersionString</key><string>4.2</string>"
            "<key>CFBundleExecutable</key><string>Orbit Player</string></dict></plist>\n")
with open(os.path.join(bundle, "MacOS", "Orbit Player"), "wb") as f:
    f.write(b"\0" * 200_000)

# Already installed, and an older version of it.
blob("Orbit Player 4.2 (Universal).dmg", 3_400_000, 6)
blob("Orbit Player 4.1.dmg", 3_300_000, 70)
# A product series: the newest stays, the older ones are "Older Version".
blob("Sketchbook-Setup_3.0.pkg", 2_100_000, 4)
blob("Sketchbook-Setup_2.5.pkg", 2_000_000, 120)
blob("Old Installers/Sketchbook-Setup_2.0.pkg", 1_900_000, 300)
# One image twice in one folder (letter case apart): "Duplicate Copy".
first = blob("Terminal Plus 1.8.dmg", 1_200_000, 30)
copy = os.path.join(dl, "terminal plus 1.8.dmg")
with open(first, "rb") as src, open(copy, "wb") as dst:
    dst.write(src.read())
stamp(copy, 2)
# Needed installers.
blob("Rescue Disk 2.0.iso", 5_600_000, 15)
blob("Printer Driver Installer 7.pkg", 900_000, 45)
blob("Backup Tool 7.3.iso", 4_800_000, 12, os.path.join(home, "Desktop"))

# Archives: an application inside, a package inside, and one that is no installer.
path = os.path.join(dl, "FontTool-Installer.zip")
with zipfile.ZipFile(path, "w") as z:
    z.writestr("FontTool.app/Contents/Info.plist", "<plist/>")
    z.writestr("FontTool.app/Contents/MacOS/FontTool", b"\0" * 50_000)
stamp(path, 9)
path = os.path.join(dl, "notes-export-setup.tar.gz")
with tarfile.open(path, "w:gz") as t:
    data = os.urandom(30_000)
    info = tarfile.TarInfo("Notes Export.pkg")
    info.size = len(data)
    t.addfile(info, io.BytesIO(data))
stamp(path, 25)
path = os.path.join(dl, "Vacation Photos.zip")
with zipfile.ZipFile(path, "w") as z:
    z.writestr("beach.jpg", os.urandom(40_000))
stamp(path, 3)
PY
