#!/usr/bin/env bash
# Fills the sample system root and home with what the system update cache
# cleaner finds: downloaded system updates, the home's Software Update and
# App Store caches, installer residue, update logs, install logs in
# /var/log (newest first, with rotations) and an App Store download in the
# per-user temporary area.
# Arguments (or environment): the sample home and the sample system root.
set -euo pipefail
home=${1:-${TW_DEMO_HOME:?sample home}}
system=${2:-${TW_DEMO_SYSTEM_ROOT:?sample system root}}

# The files are listed here and made at the end by one program, not by a
# process or two each: sized <path> <bytes> (zeros), text <path> <contents>
# (one line), dated <path> <seconds since 1970> (its times set).
files=()
sized() { files+=(sized "$1" "$2"); }
text() { files+=(text "$1" "$2"); }
dated() { files+=(dated "$1" "$2"); }
make_files() {
  python3 - "${files[@]}" <<'PY'
import os, sys

args = sys.argv[1:]
for kind, path, value in zip(args[0::3], args[1::3], args[2::3]):
    if kind == "dated":
        os.utime(path, (int(value), int(value)))
        continue
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(b"\0" * int(value) if kind == "sized" else value.encode() + b"\n")
PY
}

u="$system/Library/Updates"
sized "$u/041-91233/macOS Sequoia 15.4.1 Update.pkg" 2400000
sized "$u/041-91233/BridgeOSUpdateCustomer.pkg" 380000
sized "$u/062-08812/Safari18.4SequoiaAuto.pkg" 910000
text "$u/index.plist" '<plist version="1.0"><dict><key>ProductPaths</key><dict/></dict></plist>'
text "$u/.DS_Store" ''

c="$home/Library/Caches/com.apple.SoftwareUpdate"
sized "$c/Downloads/XProtectPlistConfigData_10_15.pkg" 140000
sized "$c/Cache.db" 90000

a="$home/Library/Caches/com.apple.appstore"
sized "$a/497799835/Xcode 16.3.xip" 3400000
sized "$a/1176895641/Spark.pkg" 1200000
sized "$a/Cache.db" 60000

r="$system/macOS Install Data"
sized "$r/UpdateBundle/Payload.aar" 1800000
text "$r/Locked Files/InstallInfo.plist" '<plist version="1.0"><dict/></plist>'

l="$system/Library/Logs/SoftwareUpdate"
sized "$l/SoftwareUpdate.log" 22000
sized "$l/SUAssistant.log" 9000

# "/var" is a link to "private/var", as on the system itself.
if [ ! -e "$system/var" ] && [ ! -L "$system/var" ]; then
  ln -s private/var "$system/var"
fi
v="$system/private/var/log"
i=0
for name in install.log install.log.0.gz install.log.1.gz install.log.2.gz; do
  sized "$v/$name" $((50000 - i * 9000))
  dated "$v/$name" $((EPOCHSECONDS - i * 86400))
  i=$((i + 1))
done
text "$v/system.log" 'kernel: booted'

# The per-user temporary area ("/private/var/folders/<a>/<b>"); scripts/demo.sh
# makes its "T" folder the temporary folder of the apps.
t="$system/private/var/folders/zz/zyxvpxvq6csfxvn_n0000000000000"
mkdir -p "$t/T"
sized "$t/com.apple.appstore/MASTemporaryDownload.pkg" 700000
sized "$t/com.apple.SoftwareUpdate/041-93301/UpdateBrain.zip" 260000
make_files
