#!/usr/bin/env bash
# An installed app to remove by hand, so the menu-bar app's inbox of removed
# apps can be tried: "Tidepool.app" in the home's Applications folder, with
# files of its own in the Library. Move it to the Trash (or delete it) while
# both apps run: about two seconds later the menu-bar panel opens on "Apps
# Removed", and "Open Tarnwick to Scan Leftovers" opens Leftovers on its files.
# The offer is opt-in; the sample settings turn it on.
set -euo pipefail
home=${TW_DEMO_HOME:?}

python3 - "$home" <<'PY'
import os, plistlib, sys

home = sys.argv[1]
lib = os.path.join(home, "Library")


def write(path, data, size=0):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())
        if size:
            f.write(b"\0" * size)


app = os.path.join(home, "Applications", "Tidepool.app")
write(os.path.join(app, "Contents", "Info.plist"),
      plistlib.dumps({"CFBundleIdentifier": "com.saltmarsh.Tidepool", "CFBundleName": "Tidepool",
                      "CFBundleExecutable": "Tidepool", "CFBundleShortVersionString": "3.2"}))
write(os.path.join(app, "Contents", "MacOS", "Tidepool"), "#!/bin/sh\nexit 0\n")
os.chmod(os.path.join(app, "Contents", "MacOS", "Tidepool"), 0o755)

write(os.path.join(lib, "Preferences", "com.saltmarsh.Tidepool.plist"), plistlib.dumps({"lastTide": "high"}))
write(os.path.join(lib, "Caches", "com.saltmarsh.Tidepool", "charts.cache"), b"", 2_600_000)
write(os.path.join(lib, "Application Support", "Tidepool", "stations.sqlite"), b"", 4_300_000)

# "settings.menubar.suggestCleanupAfterAppRemoval" on, in the app-group suite
# in the app's configuration folder (kept alongside whatever other fragments,
# running at the same time, store there).
import fcntl
prefs = os.path.join(home, ".config", "com.quelvo.Tarnwick", "group.com.quelvo.Tarnwick.plist")
os.makedirs(os.path.dirname(prefs), exist_ok=True)
with os.fdopen(os.open(prefs, os.O_RDWR | os.O_CREAT, 0o600), "r+b") as f:
    fcntl.flock(f, fcntl.LOCK_EX)
    try:
        values = plistlib.loads(f.read())
    except Exception:
        values = {}
    values["settings.menubar.suggestCleanupAfterAppRemoval"] = True
    f.seek(0)
    f.truncate()
    f.write(plistlib.dumps(values))
PY
