#!/usr/bin/env bash
# Sample plug-ins for the plug-ins manager: QuickLook generators, Spotlight
# importers, preference panes, application-support and audio plug-ins and
# sandbox-container plug-ins under the sample home and the sample system
# root. Some have their host application installed, two are orphans (their
# application is gone), some belong to Apple (system items), and one audio
# plug-in is reached twice through a link.
set -euo pipefail
home=${TW_DEMO_HOME:-${1:?}}
system=${TW_DEMO_SYSTEM_ROOT:-${2:?}}

python3 - "$home" "$system" <<'PY'
import os, plistlib, sys, time

home, system = sys.argv[1], sys.argv[2]
now = time.time()
day = 86400


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def zeros(path, size):
    """A file of `size` zero bytes, written a piece at a time: a buffer of
    megabytes costs more to make than to write."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    piece = bytes(65536)
    with open(path, "wb") as f:
        while size > 0:
            f.write(piece[:size])
            size -= len(piece)


def bundle(path, bundle_id, name, size_kb=40, age_days=10):
    """A bundle folder with its Info.plist and a binary of the given size."""
    info = {"CFBundleIdentifier": bundle_id, "CFBundleName": name, "CFBundleExecutable": name}
    write(os.path.join(path, "Contents/Info.plist"), plistlib.dumps(info))
    zeros(os.path.join(path, "Contents/MacOS", name), size_kb * 1024)
    when = now - age_days * day
    for root, dirs, files in os.walk(path):
        for entry in dirs + files:
            os.utime(os.path.join(root, entry), (when, when))
    os.utime(path, (when, when))


def host(folder, name, bundle_id):
    """A host application, unless one of that name is already installed."""
    path = os.path.join(folder, name + ".app")
    if not os.path.exists(path):
        bundle(path, bundle_id, name, size_kb=200, age_days=30)


apps = os.path.join(system, "Applications")
host(apps, "Sound Studio", "com.example.soundstudio")
host(apps, "Inkwell", "com.example.inkwell")
host(apps, "Pixel Forge", "io.pixelforge.editor")

lib = os.path.join(home, "Library")
slib = os.path.join(system, "Library")

# Listed one level deep.
bundle(f"{lib}/QuickLook/Markdown Preview.qlgenerator", "org.example.markdownql", "Markdown Preview", 120, 40)
bundle(f"{lib}/QuickLook/.Hidden Preview.qlgenerator", "org.example.hidden", "Hidden", 10)
bundle(f"{slib}/QuickLook/Office Documents.qlgenerator", "com.example.officeql", "Office Documents", 640, 200)
bundle(f"{lib}/Spotlight/Sketch Importer.mdimporter", "com.example.sketch.importer", "Sketch Importer", 90, 75)
bundle(f"{slib}/Spotlight/Mail Importer.mdimporter", "com.apple.mail.importer", "Mail Importer", 310, 400)
bundle(f"{lib}/PreferencePanes/Flux Display.prefPane", "org.example.flux.pane", "Flux Display", 520, 3)
bundle(f"{slib}/PreferencePanes/Tablet.prefPane", "com.example.tablet.pane", "Tablet", 880, 600)

# Application Support: hosts found by the owner folder's name.
bundle(f"{lib}/Application Support/Pixel Forge/Filters/Glow.bundle", "io.pixelforge.glow", "Glow", 260, 12)
bundle(f"{lib}/Application Support/Sound Studio/Plug-Ins/Reverb.component", "com.example.reverb", "Reverb", 1400, 8)
bundle(f"{lib}/Application Support/Sound Studio/Plug-Ins/Echo.plugin", "com.example.echo", "Echo", 300, 8)
bundle(f"{slib}/Application Support/Sound Studio/Shared Effects.bundle", "com.example.shared", "Shared Effects", 2200, 60)
# Orphans: their applications are no longer installed.
bundle(f"{lib}/Application Support/Old Mixer/Plug-Ins/Compressor.plugin", "com.oldmixer.compressor", "Compressor",
       3600, 500)
bundle(f"{lib}/Application Support/Retired Tool/Export Helper.bundle", "net.retired.export", "Export Helper", 760, 900)
# An Apple plug-in whose owner folder has no application: a system item, never offered.
bundle(f"{lib}/Application Support/iCloud Helpers/Sync Agent.plugin", "com.apple.cloud.syncagent", "Sync Agent", 180, 20)
# Below the system's Application Support an unknown owner is no orphan.
bundle(f"{slib}/Application Support/Legacy Vendor/Printer Driver.plugin", "com.legacy.printer", "Printer Driver",
       1200, 1500)

# Sandbox containers.
bundle(f"{lib}/Containers/com.example.Inkwell/Data/Library/Plug-Ins/Spellcheck.plugin", "com.example.inkwell.spell",
       "Spellcheck", 450, 15)
bundle(f"{lib}/Containers/com.apple.Notes/Data/Library/Sync.bundle", "com.apple.notes.sync", "Sync", 95, 33)
os.makedirs(f"{lib}/Containers/com.example.Empty/Data/Library/Preferences", exist_ok=True)

# Audio plug-ins, user and system; one reached again through a link.
bundle(f"{lib}/Audio/Plug-Ins/Components/Tape Delay.component", "com.example.tapedelay", "Tape Delay", 2900, 70)
zeros(f"{lib}/Audio/Plug-Ins/VST3/Warm Synth.vst3", 5200 * 1024)
bundle(f"{slib}/Audio/Plug-Ins/Components/Peak Limiter.component", "com.apple.audio.peaklimiter", "Peak Limiter",
       700, 800)
bundle(f"{slib}/Audio/Plug-Ins/VST3/Grand Piano.vst3", "com.example.grandpiano", "Grand Piano", 9800, 120)
link = f"{lib}/Audio/Plug-Ins/Components/Reverb (link).component"
if not os.path.lexists(link):
    os.symlink(f"{lib}/Application Support/Sound Studio/Plug-Ins/Reverb.component", link)
PY
