#!/usr/bin/env bash
# Sample applications for the uninstaller: bundles in the sample
# "/Applications" (and its Utilities folder) and in the home's Applications,
# with XML and binary Info.plist files and .icns icons, plus the files each
# one leaves in the sample home's Library and the system Library, so the
# uninstaller lists real sizes, dates and related files.
set -euo pipefail
home=${TW_DEMO_HOME:?}
system=${TW_DEMO_SYSTEM_ROOT:?}

python3 - "$home" "$system" <<'PY'
import os, plistlib, struct, sys, time, zlib

home, system = sys.argv[1], sys.argv[2]
now = time.time()
day = 86400


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


SHAPES = {}


def shape(edge):
    """Per row, the runs of (kind, length) of the tile: 0 outside, 1 the
    gradient, 2 the white disc. Worked out once per edge: every icon has it."""
    if edge not in SHAPES:
        radius, margin = edge * 0.2, edge * 0.08
        rows = []
        for y in range(edge):
            runs = []
            for x in range(edge):
                inside = margin <= x < edge - margin and margin <= y < edge - margin
                if inside:
                    cx = min(max(x, margin + radius), edge - margin - radius)
                    cy = min(max(y, margin + radius), edge - margin - radius)
                    inside = (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2
                kind = 0 if not inside else 2 if (x - edge / 2) ** 2 + (y - edge / 2) ** 2 <= (edge * 0.2) ** 2 else 1
                if runs and runs[-1][0] == kind:
                    runs[-1][1] += 1
                else:
                    runs.append([kind, 1])
            rows.append(runs)
        SHAPES[edge] = rows
    return SHAPES[edge]


def png(edge, top, bottom):
    """A rounded tile with a vertical gradient and a white disc."""
    rows = []
    for y, runs in enumerate(shape(edge)):
        t = y / max(edge - 1, 1)
        pixel = {0: b"\0\0\0\0", 1: bytes([round(a + (b - a) * t) for a, b in zip(top, bottom)] + [255]),
                 2: bytes((255, 255, 255, 255))}
        rows.append(b"\0" + b"".join(pixel[kind] * length for kind, length in runs))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", edge, edge, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
            + chunk(b"IEND", b""))


def icns(top, bottom):
    body = b""
    for kind, edge in ((b"ic07", 128), (b"ic08", 256)):
        data = png(edge, top, bottom)
        body += kind + struct.pack(">I", len(data) + 8) + data
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def app(folder, name, bundle_id, version, top, bottom, binary=False, idle_days=1, size_kb=400,
        app_store=False, localized=None):
    bundle = os.path.join(folder, name + ".app")
    info = {
        "CFBundleIdentifier": bundle_id,
        "CFBundleName": name,
        "CFBundleShortVersionString": version,
        "CFBundleExecutable": name,
        "CFBundleIconFile": "AppIcon",
        "CFBundleDevelopmentRegion": "en",
    }
    write(os.path.join(bundle, "Contents/Info.plist"),
          plistlib.dumps(info, fmt=plistlib.FMT_BINARY if binary else plistlib.FMT_XML))
    write(os.path.join(bundle, "Contents/Resources/AppIcon.icns"), icns(top, bottom))
    for language, display in (localized or {}).items():
        text = '/* Localized names */\n"CFBundleDisplayName" = "%s";\n' % display
        write(os.path.join(bundle, "Contents/Resources/%s.lproj/InfoPlist.strings" % language),
              b"\xff\xfe" + text.encode("utf-16-le"))
    executable = os.path.join(bundle, "Contents/MacOS", name)
    # Written a piece at a time: a buffer of tens of megabytes costs more to
    # make than to write.
    os.makedirs(os.path.dirname(executable), exist_ok=True)
    with open(executable, "wb") as f:
        f.write(b"#!/bin/sh\n")
        piece = b"#" * 65536
        left = size_kb * 1024
        while left > 0:
            f.write(piece[:left])
            left -= len(piece)
    os.chmod(executable, 0o755)
    if app_store:
        write(os.path.join(bundle, "Contents/_MASReceipt/receipt"), b"receipt")
    # The uninstaller reads the last use from the main executable's access time.
    used = now - idle_days * day
    os.utime(executable, (used, used))
    return bundle


def leftovers(bundle_id, name, scale=1):
    lib = os.path.join(home, "Library")
    write(os.path.join(lib, "Caches", bundle_id, "Cache.db"), b"c" * (180_000 * scale))
    write(os.path.join(lib, "Preferences", bundle_id + ".plist"),
          plistlib.dumps({"WindowFrame": "0 0 800 600", "LaunchCount": 12}, fmt=plistlib.FMT_BINARY))
    write(os.path.join(lib, "Application Support", name, "Library.sqlite"), b"d" * (350_000 * scale))
    write(os.path.join(lib, "Saved Application State", bundle_id + ".savedState", "windows.plist"), b"w" * 2048)
    write(os.path.join(lib, "HTTPStorages", bundle_id, "httpstorages.sqlite"), b"h" * 24_000)


apps = os.path.join(system, "Applications")
user_apps = os.path.join(home, "Applications")

app(apps, "Acme Widget", "com.acme.widget", "3.2.1", (96, 165, 250), (37, 99, 235), idle_days=2, size_kb=900)
app(apps, "Acme WidgetPro", "com.acme.widgetpro", "1.0", (129, 140, 248), (79, 70, 229), binary=True, idle_days=6,
    size_kb=2400)
app(apps, "Nimbus Notes", "com.nimbus.notes", "12.4", (252, 211, 77), (217, 119, 6), binary=True, app_store=True,
    size_kb=5200, localized={"de": "Nimbus Notizen", "fr": "Nimbus Notes FR"})
forge = app(apps, "Pixel Forge", "io.pixelforge.editor", "2024.2", (248, 113, 113), (220, 38, 38), idle_days=130,
            size_kb=18000)
app(apps, "Quelvo Vault", "com.quelvo.vault", "1.4", (52, 211, 153), (5, 150, 105), app_store=True, size_kb=1200)
app(apps, "Photoshop", "com.adobe.Photoshop", "25.5", (59, 130, 246), (30, 58, 138), idle_days=40, size_kb=30000)
app(os.path.join(apps, "Utilities"), "Chrome", "com.google.Chrome", "123.0", (250, 204, 21), (202, 138, 4),
    binary=True, idle_days=3, size_kb=16000)
app(apps, "Teams", "com.microsoft.teams2", "24.0", (167, 139, 250), (109, 40, 217), idle_days=200, size_kb=9000)
app(user_apps, "Tiny Timer", "org.example.tinytimer", "0.9", (148, 163, 184), (71, 85, 105), idle_days=95,
    size_kb=300)

for bundle_id, name, scale in (("com.acme.widget", "Acme Widget", 1), ("com.acme.widgetpro", "Acme WidgetPro", 2),
                               ("com.nimbus.notes", "Nimbus Notes", 3), ("io.pixelforge.editor", "Pixel Forge", 6),
                               ("com.adobe.Photoshop", "Photoshop", 4), ("com.google.Chrome", "Chrome", 5),
                               ("com.microsoft.teams2", "Teams", 2), ("org.example.tinytimer", "Tiny Timer", 1)):
    leftovers(bundle_id, name, scale)

lib = os.path.join(home, "Library")
# Crash reports and website data of two products whose names share a prefix:
# each application is offered only its own.
write(os.path.join(lib, "Application Support/CrashReporter/Acme Widget_2026-01-05-101500.crash"), b"x" * 6000)
write(os.path.join(lib, "Application Support/CrashReporter/Acme WidgetPro_2026-01-06-091200.crash"), b"x" * 9000)
write(os.path.join(lib, "WebKit/WebsiteData/https_com.acme.widget_0.localstorage"), b"l" * 40_000)
write(os.path.join(lib, "WebKit/WebsiteData/https_com.acme.widgetpro_0.localstorage"), b"l" * 60_000)
write(os.path.join(lib, "Containers/io.pixelforge.editor/Data/Library/Preferences/prefs.plist"), b"p" * 120_000)
write(os.path.join(lib, "Logs/Pixel Forge/render.log"), b"r" * 800_000)
write(os.path.join(lib, "Cookies/com.google.Chrome.binarycookies"), b"k" * 12_000)
# A launch agent that names the application only inside (found by a deep scan).
write(os.path.join(lib, "LaunchAgents/io.pixelforge.updater.plist"),
      plistlib.dumps({"Label": "io.pixelforge.updater",
                      "ProgramArguments": [forge + "/Contents/MacOS/Pixel Forge", "--update"]}))
# Pixel Forge's login-item helper, evaluated under its own name.
helper = os.path.join(forge, "Contents/Library/LoginItems/Forge Helper.app")
write(os.path.join(helper, "Contents/Info.plist"),
      plistlib.dumps({"CFBundleIdentifier": "io.pixelforge.helper", "CFBundleDisplayName": "Forge Helper"}))
write(os.path.join(lib, "Caches/Forge Helper/state"), b"s" * 30_000)

write(os.path.join(system, "Library/Application Support/Photoshop/Plug-ins.cache"), b"p" * 500_000)
write(os.path.join(system, "Library/LaunchDaemons/com.adobe.agsservice.plist"),
      plistlib.dumps({"Label": "com.adobe.agsservice", "Program": "/Library/Application Support/Adobe/AGS"}))
write(os.path.join(system, "var/db/receipts/com.adobe.Photoshop.pkg.bom"), b"b" * 20_000)
write(os.path.join(system, "var/db/receipts/com.adobe.Photoshop.pkg.plist"),
      plistlib.dumps({"PackageIdentifier": "com.adobe.Photoshop.pkg"}))
PY
