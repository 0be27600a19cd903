#!/usr/bin/env bash
# Leftovers of applications that are not installed in the sample home: files
# of removed apps in the home's and the system's Library folders (found by the
# global scan), some allow-listed kit caches it must pass over, and a
# hand-over file naming a just-removed app ("Sketchbook", in the Trash), as the
# menu-bar app writes it before it asks the main app to scan its leftovers.
set -euo pipefail
home=${TW_DEMO_HOME:?}
system=${TW_DEMO_SYSTEM_ROOT:?}

python3 - "$home" "$system" <<'PY'
import json, os, plistlib, sys, time

home, system = sys.argv[1], sys.argv[2]
lib, syslib = os.path.join(home, "Library"), os.path.join(system, "Library")


def write(path, data, size=0):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())
        if size:
            f.write(b"\0" * size)


# A just-removed app: its bundle in the Trash, its files still in the Library.
trash_app = os.path.join(home, ".Trash", "Sketchbook.app")
write(os.path.join(trash_app, "Contents", "Info.plist"),
      plistlib.dumps({"CFBundleIdentifier": "com.driftwood.Sketchbook", "CFBundleName": "Sketchbook"}))
write(os.path.join(lib, "Preferences", "com.driftwood.Sketchbook.plist"),
      plistlib.dumps({"lastCanvas": "~/Pictures/sketch.png"}))
write(os.path.join(lib, "Caches", "com.driftwood.Sketchbook", "brushes.cache"), b"", 3_400_000)
write(os.path.join(lib, "Containers", "com.driftwood.Sketchbook", "Data", "state.db"), b"", 820_000)
write(os.path.join(lib, "Application Support", "Sketchbook", "canvases.sqlite"), b"", 6_100_000)
write(os.path.join(lib, "Saved Application State", "com.driftwood.Sketchbook.savedState", "windows.plist"), b"w")

# Older removals that only the global scan finds.
write(os.path.join(lib, "Application Support", "com.lumenlabs.Prism", "library.db"), b"", 12_500_000)
write(os.path.join(lib, "Preferences", "com.lumenlabs.Prism.plist"), plistlib.dumps({"theme": "dark"}))
write(os.path.join(lib, "Group Containers", "5QW2PX8KLM.com.lumenlabs.shared", "prefs.plist"), b"p", 24_000)
write(os.path.join(lib, "LaunchAgents", "com.harborsync.helper.agent.plist"),
      plistlib.dumps({"Label": "com.harborsync.helper.agent", "ProgramArguments": ["/Applications/HarborSync.app"]}))
write(os.path.join(lib, "Caches", "com.harborsync.client", "blobs"), b"", 2_200_000)
write(os.path.join(syslib, "LaunchDaemons", "com.harborsync.helper.daemon.plist"),
      plistlib.dumps({"Label": "com.harborsync.helper.daemon"}))
write(os.path.join(syslib, "Application Support", "com.harborsync.Engine", "engine.bin"), b"", 1_500_000)
write(os.path.join(syslib, "Logs", "com.harborsync.install.log"), "installed 2.1\n" * 400)

# Kit caches and system data the allow list keeps out of the results.
write(os.path.join(lib, "Caches", "com.crashlytics.data.Sketchbook", "reports"), b"", 40_000)
write(os.path.join(lib, "Caches", "Yarn", "v6", "index"), b"y", 10_000)
write(os.path.join(lib, "Saved Application State", "com.apple.Preview.savedState", "windows.plist"), b"w")

# The hand-over of the just-removed app, in the app-group container (the
# app's folder in the home's data folder).
container = os.path.join(home, ".local", "share", "com.quelvo.Tarnwick")
write(os.path.join(container, "pending_uninstall_scan.json"), json.dumps({
    "ts": time.time(),
    "items": [{"bundleID": "com.driftwood.Sketchbook", "name": "Sketchbook.app",
               "trashPath": trash_app, "referencePath": "/Applications/Sketchbook.app"}],
}))
PY
