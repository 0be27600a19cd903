#!/usr/bin/env bash
# Fills the sample home's Downloads with files from several browsers and
# applications, each carrying its quarantine record as a "user." extended
# attribute where the file system takes them, and gives Chrome two profiles
# with small download histories, so the downloads manager can group them by
# source and profile.
# Arguments (or environment): the sample home and the sample system root.
set -euo pipefail
home=${1:-${TW_DEMO_HOME:?sample home}}
export DEMO_HOME="$home"

python3 - <<'PY'
import base64, json, os, sqlite3, time

home = os.environ["DEMO_HOME"]
dl = os.path.join(home, "Downloads")
chrome = os.path.join(home, "Library", "Application Support", "Google", "Chrome")
now = int(time.time())
attrs_ok = True

# A small picture, so thumbnails and the preview have something to show.
SUNSET = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAADAAAAAgCAIAAADbtmxLAAABWUlEQVR42s3Oh0YEABwH4N/7JJFIt/fs9t533d6723vnJBKJRCKRSCQSiUQi"
    "kUgkEjl6h17j/z3BhznGdJ65scCaLLLHS5zRMne4whuw+H2OoMcXdoWijkTclklaSmlTJWto5XW9omZSVi2rFbuq7FSXPJqiT1sI6PIhfS5qyMaN"
    "mZQpnTGn8pZk0Zoo2+JVe6zhiLacka4r3HeHRp7gxBuY+vyb/rWtgHc76NkJuXfDrr2Icz/qOIjZQWpzGLeB1OYoYQWpzXHSAlKbk5QZpDanaRNI"
    "bc4yRpDanGcNILW5yOlBanOZ14HU5qqgBanNdVEDUpubdTVIbW5LKpDa3JWVILW5ryhAavNQlYPU5rEmA6nNU10KUpvnhgSkNi9NMUhtXlsikNq8"
    "tYUgtXnvCEBq89Hlg9Tms8cDqc1XnwtSm+8BB6Q2P0M2SG1+RyyQ2szGTJDa/E0Y/4bH3dijCOveAAAAAElFTkSuQmCC")

def write(rel, size, agent=None, days_ago=0, fill=b"x"):
    global attrs_ok
    path = os.path.join(dl, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(fill if size is None else fill * size)
    stamp = now - days_ago * 86400 - 3600
    os.utime(path, (stamp, stamp))
    if agent is not None and attrs_ok:
        value = "0083;%08x;%s;%s" % (stamp, agent, "5D1E3C2A-9A7B-4C1D-8E2F-%012d" % (abs(hash(rel)) % 10**12))
        try:
            os.setxattr(path, "user.com.apple.quarantine", value.encode())
        except OSError:
            attrs_ok = False
    return path

chrome_default = [
    write("Quarterly Report 2026.pdf", 184_000, "Google Chrome", 1),
    write("Holiday Photos.zip", 2_400_000, "Google Chrome", 3),
    write("Résumé – Alex Martin.docx", 46_000, "Google Chrome", 9),
]
chrome_work = [
    write("Design Assets/Brand Kit v3.zip", 5_800_000, "Google Chrome", 2),
    write("Design Assets/Logo Dark.png", None, "Google Chrome", 2, SUNSET),
    write("Invoice-2026-044.pdf", 71_000, "Google Chrome", 14),
]
write("Setup Tarnwick 2.4.dmg", 9_200_000, "Safari", 5)
write("Podcast Episode 41.mp3", 3_100_000, "Safari", 21)
write("Team Offsite Agenda.pdf", 58_000, "Slack", 4)
write("Screen Recording Notes.mov", 6_400_000, "Slack", 30)
write("Firefox Export.csv", 12_000, "Firefox", 6)
write("Meeting Notes.txt", None, "Microsoft Teams", 7, b"Notes from the weekly sync\n- budget\n- hiring\n")
write("Zoom Recording.m4a", 1_900_000, "zoom.us", 12)
write("IMG_2041.png", None, "sharingd", 2, SUNSET)
write("IMG_2042.png", None, "sharingd", 2, SUNSET)
write("ubuntu-24.04-desktop.iso", 12_000_000, "Transmission", 40)
write("Old Installers/Tool 1.0.pkg", 700_000, "Transmission", 90)
write("config backup.json", None, None, 50, b'{"theme": "dark", "sync": true}\n')
write("mystery.bin", 64_000, None, 120)
app = os.path.join(dl, "Sample Utility.app", "Contents")
os.makedirs(os.path.join(app, "MacOS"), exist_ok=True)
with open(os.path.join(app, "Info.plist"), "w") as f:
    f.write('<plist version="1.0"><dict/></plist>\n')
with open(os.path.join(app, "MacOS", "sample"), "wb") as f:
    f.write(b"\0" * 420_000)
if attrs_ok:
    try:
        os.setxattr(os.path.join(dl, "Sample Utility.app"), "user.com.apple.quarantine",
                    b"0083;00000000;Google Chrome;APP")
    except OSError:
        pass
chrome_default.append(os.path.join(dl, "Sample Utility.app"))

os.makedirs(chrome, exist_ok=True)
with open(os.path.join(chrome, "Local State"), "w") as f:
    json.dump({"profile": {"info_cache": {"Default": {"name": "Alex"}, "Profile 1": {"name": "Work"}}}}, f, indent=2)

def history(folder, targets):
    path = os.path.join(chrome, folder)
    os.makedirs(path, exist_ok=True)
    db = sqlite3.connect(os.path.join(path, "History"))
    db.execute("CREATE TABLE downloads (id INTEGER PRIMARY KEY, guid VARCHAR NOT NULL DEFAULT '', "
               "current_path LONGVARCHAR NOT NULL, target_path LONGVARCHAR NOT NULL, start_time INTEGER NOT NULL, "
               "received_bytes INTEGER NOT NULL, total_bytes INTEGER NOT NULL)")
    for t in targets:
        size = os.path.getsize(t) if os.path.isfile(t) else 0
        db.execute("INSERT INTO downloads (current_path, target_path, start_time, received_bytes, total_bytes) "
                   "VALUES (?, ?, ?, ?, ?)", (t, t, now, size, size))
    # A download that is no longer on disk.
    db.execute("INSERT INTO downloads (current_path, target_path, start_time, received_bytes, total_bytes) "
               "VALUES ('', ?, ?, 0, 0)", (os.path.join(dl, "deleted long ago.zip"), now))
    db.commit()
    db.close()

history("Default", chrome_default)
history("Profile 1", [p.replace(home, "~", 1) for p in chrome_work])
if not attrs_ok:
    print("[demo] downloads: this file system takes no user extended attributes; sources show as Unknown")
PY
