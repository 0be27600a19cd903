#!/usr/bin/env bash
# A clipboard history in the app-group container (the app's folder in the
# home's data folder), as the menu-bar app records it: text, rich text, an
# image and files, one a favourite, recording on and kept a week. The history
# folder is its owner's alone.
set -euo pipefail
home=${TW_DEMO_HOME:?}

python3 - "$home" <<'PY'
import base64, datetime, fcntl, os, plistlib, sys, uuid, zlib, struct

home = sys.argv[1]
group = os.path.join(home, ".local/share/com.quelvo.Tarnwick")
folder = os.path.join(group, "ClipboardHistory")
os.makedirs(folder, exist_ok=True)
os.chmod(folder, 0o700)
now = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)

def png(w, h, rgb):
    raw = b"".join(b"\x00" + bytes(rgb) * w for _ in range(h))
    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xffffffff)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))

def fingerprint(kind, text, files, image, blobs):
    types = "".join(f"{k}#{len(blobs[k])}|" for k in sorted(blobs)[:64])
    return f"k:{kind};;t:{text or ''};;f:{files or ''};;img:{1 if image else 0};;types:{types}"

records = []
def record(kind, minutes_ago, blobs, text=None, files=None, image=False, app=None, bundle=None):
    rid = str(uuid.uuid4()).upper()
    meta = {"id": rid, "createdAt": now - datetime.timedelta(minutes=minutes_ago),
            "fingerprint": fingerprint(kind, text, files, image, blobs), "kind": kind}
    if text is not None: meta["plainTextPreview"] = text
    if files is not None: meta["fileNamePreview"] = files
    meta["hasImage"] = image
    meta["typeKeys"] = sorted(blobs)
    if bundle: meta["sourceBundleID"] = bundle
    if app: meta["sourceAppName"] = app
    body = {"meta": meta, "items": [{"blobs": {k: {"isPlist": False, "data": v} for k, v in blobs.items()}}],
            "fileBookmarks": []}
    path = os.path.join(folder, rid + ".plist")
    with open(path, "wb") as f:
        plistlib.dump(body, f, fmt=plistlib.FMT_BINARY, sort_keys=False)
    os.chmod(path, 0o600)
    records.append(meta)
    return rid

record("rich", 1, {"text/plain": "Meeting moved to Thursday 10:00, room Zürich".encode()},
       text="Meeting moved to Thursday 10:00, room Zürich", app="Mail", bundle="org.gnome.Evolution")
fav = record("rich", 25, {"text/plain": b"IBAN DE89 3704 0044 0532 0130 00"},
             text="IBAN DE89 3704 0044 0532 0130 00", app="Text Editor", bundle="org.gnome.TextEditor")
html = "<h2>Release notes</h2><p>Faster scans, a new <b>clipboard history</b> and fixes.</p>"
record("rich", 90, {"text/html": html.encode(), "text/plain": b"Release notes Faster scans"},
       text="Release notes Faster scans", app="Firefox", bundle="org.mozilla.firefox")
record("image", 60 * 5, {"image/png": png(160, 100, (52, 120, 198))}, image=True)
docs = os.path.join(home, "Documents")
uris = "\r\n".join("file://" + os.path.join(docs, n).replace(" ", "%20") for n in ("Notes.txt", "Report 2026.txt"))
record("files", 60 * 26, {"text/uri-list": uris.encode()}, files="Notes.txt\nReport 2026.txt")
record("text", 60 * 24 * 3, {"text/plain": b"   \n"}, text="")

records.sort(key=lambda m: m["createdAt"], reverse=True)
index = os.path.join(folder, "index.plist")
with open(index, "wb") as f:
    plistlib.dump(records, f, fmt=plistlib.FMT_BINARY, sort_keys=False)
os.chmod(index, 0o600)

# The suite: recording on, a week kept, one favourite, the card shown (kept
# alongside what other fragments, running at the same time, store there).
prefs = os.path.join(home, ".config/com.quelvo.Tarnwick")
os.makedirs(prefs, exist_ok=True)
suite = os.path.join(prefs, "group.com.quelvo.Tarnwick.plist")
with os.fdopen(os.open(suite, os.O_RDWR | os.O_CREAT, 0o600), "r+b") as f:
    fcntl.flock(f, fcntl.LOCK_EX)
    try:
        values = plistlib.loads(f.read())
    except Exception:
        values = {}
    values.update({"clipboard.recording.enabled": True, "clipboard.retention.option": "Keep 1 week",
                   "clipboard.favorites.ids": [fav], "settings.menubar.showClipboard": True})
    f.seek(0)
    f.truncate()
    f.write(plistlib.dumps(values, fmt=plistlib.FMT_BINARY))
PY
