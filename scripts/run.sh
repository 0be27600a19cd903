#!/usr/bin/env bash
# Installs what is missing, builds, and starts the menu-bar app and the main app.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh Tarnwick TarnwickMenubar
BIN=${TW_BUILD_DIR:-build}/bin
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "[run] no display found; starting a virtual one (Xvfb :99)"
  Xvfb :99 -screen 0 1600x1000x24 >/dev/null 2>&1 &
  export DISPLAY=:99
  sleep 1
fi
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  exec dbus-run-session -- bash -c "'$BIN/TarnwickMenubar' & '$BIN/Tarnwick'"
fi
"$BIN/TarnwickMenubar" &
exec "$BIN/Tarnwick"
