#!/usr/bin/env bash
# App Updates: applications whose store or feed has a newer version, some
# that are current or newer than the store's, and what a loopback server
# needs to answer for the store, the feeds and Tarnwick's own feed: its port
# and certificate, kept in the sample. The hosts are pointed at it through the
# defaults suite "com.quelvo.Tarnwick.services". The server itself is started
# by scripts/demo.sh on every run, a kept sample's too, and ends when the run
# does.
set -euo pipefail
home=${TW_DEMO_HOME:?}
system=${TW_DEMO_SYSTEM_ROOT:?}
state="$home/.tarnwick-demo-updates"
mkdir -p "$state"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# Valid as long as a kept sample may be run again.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$state/key.pem" -out "$state/cert.pem" -days 3650 \
  -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -addext basicConstraints=critical,CA:TRUE \
  >/dev/null 2>&1

python3 - "$home" "$system" "$port" "$state/cert.pem" <<'PY'
import os, plistlib, sys
home, system, port, cert = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
base = "https://127.0.0.1:%d" % port

def bundle(folder, name, ident, version, feed=None, receipt=False):
    contents = os.path.join(folder, name + ".app", "Contents")
    os.makedirs(contents, exist_ok=True)
    info = {"CFBundleName": name, "CFBundleIdentifier": ident, "CFBundleShortVersionString": version,
            "CFBundlePackageType": "APPL"}
    if feed:
        info["SUFeedURL"] = feed
    with open(os.path.join(contents, "Info.plist"), "wb") as f:
        plistlib.dump(info, f)
    if receipt:
        os.makedirs(os.path.join(contents, "_MASReceipt"), exist_ok=True)
        open(os.path.join(contents, "_MASReceipt", "receipt"), "wb").close()

apps = os.path.join(system, "Applications")
bundle(apps, "Pixel Forge", "com.pixelforge.PixelForge", "2.3", receipt=True)
bundle(apps, "Old Timer", "com.oldtimer.Clock", "5.0", receipt=True)
bundle(apps, "Notely", "com.notely.mac", "1.4", feed=base + "/feeds/notely.xml")
bundle(apps, "Waveline", "com.waveline.audio", "3.0", feed=base + "/feeds/waveline.xml")
bundle(apps, "Plain Feed", "com.example.plainfeed", "1.0", feed="http://127.0.0.1:%d/feeds/notely.xml" % port)
bundle(os.path.join(home, "Applications"), "Sketchbook", "org.sketchbook.app", "0.9",
       feed=base + "/feeds/sketchbook.xml")

prefs = os.path.join(home, ".config", "com.quelvo.Tarnwick")  # the app's preferences
os.makedirs(prefs, exist_ok=True)
with open(os.path.join(prefs, "com.quelvo.Tarnwick.services.plist"), "wb") as f:
    plistlib.dump({"ServiceBaseURL": base, "ServiceCertificateFile": cert}, f)
PY

echo "$port" >"$state/port"
