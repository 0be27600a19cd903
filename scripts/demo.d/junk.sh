#!/usr/bin/env bash
# Junk of every category for the junk cleanup: developer-tool data and
# simulators, user and system caches and logs, browser caches, a device
# backup, and applications with language folders. A cache folder also holds
# a link to the sample Documents, which a cleanup removes as a link only.
set -euo pipefail
home=${TW_DEMO_HOME:?}
system=${TW_DEMO_SYSTEM_ROOT:?}

# blob <path> <kibibytes>: a file that really takes that room on disk
# (allocated, not written, where the file system can). They are all made at
# the end by one program (make_blobs), not by two processes each.
blobs=()
blob() {
  blobs+=("$1" "$2")
}
make_blobs() {
  python3 - "${blobs[@]}" <<'PY'
import os, sys

args = sys.argv[1:]
for path, kibibytes in zip(args[0::2], args[1::2]):
    size = int(kibibytes) * 1024
    os.makedirs(os.path.dirname(path), exist_ok=True)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    try:
        os.posix_fallocate(fd, 0, size)
    except OSError:
        os.ftruncate(fd, 0)
        os.write(fd, b"\0" * size)
    finally:
        os.close(fd)
PY
}

plist() {  # plist <path> <key> <string> [<key> <string>...]
  local path=$1; shift
  mkdir -p "${path%/*}"
  {
    printf '<?xml version="1.0" encoding="UTF-8"?>\n'
    printf '<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n'
    printf '<plist version="1.0">\n<dict>\n'
    while [ $# -ge 2 ]; do
      printf '  <key>%s</key>\n  <string>%s</string>\n' "$1" "$2"
      shift 2
    done
    printf '</dict>\n</plist>\n'
  } > "$path"
}

dev="$home/Library/Developer"
# Developer tools: build products, archives, device symbols, caches, logs.
blob "$dev/Xcode/DerivedData/Weather-gkdzpqhx/Build/Products/Debug/Weather.app/Weather" 2400
blob "$dev/Xcode/DerivedData/Weather-gkdzpqhx/Index.noindex/DataStore/v5/records" 900
blob "$dev/Xcode/DerivedData/Recipes-fbnqwevu/Build/Intermediates.noindex/Recipes.build/objects.o" 1600
blob "$dev/Xcode/DerivedData/ModuleCache.noindex/Foundation-1KQX.pcm" 700
blob "$dev/Xcode/Archives/2026-03-14/Weather 14-03-2026, 10.12.xcarchive/Products/Weather.app/Weather" 1800
blob "$dev/Xcode/iOS DeviceSupport/17.4 (21E219)/Symbols/usr/lib/dyld" 3000
blob "$dev/Xcode/DocumentationCache/v240/index.db" 450
blob "$home/Library/Caches/com.apple.dt.Xcode/Cache.db" 320
blob "$home/Library/Logs/Xcode/xcodebuild-2026-03-14.log" 60
blob "$home/Library/Logs/Xcode/Sessions/session-1.xcactivitylog" 120
sim="$dev/CoreSimulator/Devices"
plist "$sim/5E1C2A7B-93D4-4F0E-8A61-2C3D4E5F6A7B/device.plist" \
  name "iPhone 15 Pro" runtime com.apple.CoreSimulator.SimRuntime.iOS-17-4 \
  deviceType com.apple.CoreSimulator.SimDeviceType.iPhone-15-Pro
blob "$sim/5E1C2A7B-93D4-4F0E-8A61-2C3D4E5F6A7B/data/Containers/Data/app.sqlite" 1400
plist "$sim/9A8B7C6D-1E2F-4A5B-8C9D-0E1F2A3B4C5D/device.plist" \
  name "iPad Air (5th generation)" runtime com.apple.CoreSimulator.SimRuntime.iOS-17-4 \
  deviceType com.apple.CoreSimulator.SimDeviceType.iPad-Air-5th-generation
blob "$sim/9A8B7C6D-1E2F-4A5B-8C9D-0E1F2A3B4C5D/data/Library/Caches/snapshots.db" 650

# User caches, some named after the sample applications below.
caches="$home/Library/Caches"
blob "$caches/com.lumen.Notes/Cache.db" 540
blob "$caches/com.lumen.Notes/fsCachedData/7F3A" 210
blob "$caches/com.parcel.Tracker/images/thumb-1.png" 380
blob "$caches/Ünïcode Fonts/font-cache.bin" 260
blob "$caches/pip/http/a/b/c/d/e/entry" 150
blob "$caches/thumbnails.cache" 90
mkdir -p "$caches"
ln -s ../../Documents "$caches/Documents (shortcut)"
# Browser caches, and the cache folder of one browser's vendor.
blob "$caches/com.apple.Safari/Cache.db" 1100
blob "$caches/com.apple.Safari/WebKitCache/Version 16/Blobs/1" 640
blob "$caches/Google/Chrome/Default/Cache/Cache_Data/data_1" 1300
blob "$caches/Google/Chrome/Default/Cache/Cache_Data/data_2" 800
blob "$caches/Firefox/Profiles/q1w2e3r4.default-release/cache2/entries/9F1A" 950
blob "$caches/Microsoft Edge/Default/Cache/Cache_Data/data_0" 560
blob "$caches/com.operasoftware.Opera/Cache/Cache_Data/index" 300

# User logs.
blob "$home/Library/Logs/Lumen Notes/notes.log" 75
blob "$home/Library/Logs/DiagnosticReports/Parcel Tracker-2026-03-12-101500.ips" 40
blob "$home/Library/Logs/fsck_hfs.log" 12

# A device backup.
backup="$home/Library/Application Support/MobileSync/Backup/00008110-001A2B3C4D5E801E"
plist "$backup/Info.plist" "Device Name" "Ann’s iPhone" "Product Name" "iPhone 14" "Product Version" "17.3.1"
blob "$backup/Manifest.db" 700
blob "$backup/3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28" 2200

# The system's caches and logs.
blob "$system/Library/Caches/com.apple.iconservices.store" 480
blob "$system/Library/Caches/com.lumen.Notes/shared.db" 160
blob "$system/Library/Logs/DiagnosticReports/Kernel-2026-03-10.panic" 35
blob "$system/Library/Logs/install.log" 220
blob "$system/private/var/log/system.log" 310
blob "$system/private/var/log/asl/2026.03.14.asl" 140

# Applications with language folders (English, Base and the person's own
# language are never offered).
for app in "Lumen Notes:com.lumen.Notes:de fr ja es" "Parcel Tracker:com.parcel.Tracker:de it pt-BR"; do
  IFS=: read -r name id langs <<<"$app"
  bundle="$system/Applications/$name.app"
  plist "$bundle/Contents/Info.plist" CFBundleIdentifier "$id" CFBundleName "$name"
  for l in en Base $langs; do
    blob "$bundle/Contents/Resources/$l.lproj/Localizable.strings" 24
  done
done

# The desktop's cache folder: an application's cache (named after its
# desktop entry), browser caches, and what the desktop keeps live, which is
# never offered.
cache=$home/.cache
blob "$cache/thunderbird/startupCache/startupCache.8.little" 640
blob "$cache/fontconfig/ab12-le64.cache-7" 96
blob "$cache/chromium/Default/Cache/Cache_Data/data_1" 2048
blob "$cache/mozilla/firefox/x1y2.default-release/cache2/entries/4F2A" 1536
blob "$cache/mesa_shader_cache_db/index" 256
blob "$cache/doc/by-app/readme" 4
mkdir -p "$home/.local/share/applications"
printf '[Desktop Entry]\nType=Application\nName=Mail\nExec=thunderbird %%u\n' \
  > "$home/.local/share/applications/thunderbird.desktop"
make_blobs
