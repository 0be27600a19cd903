#!/usr/bin/env bash
# Starts both apps on a sample home in build/demo-home and a sample system
# root in build/demo-system, so every module can be tried without touching
# your own files. Both folders are made anew on every run and filled by the
# fragments in scripts/demo.d/, in name order; each fragment gets the two
# folders as $TW_DEMO_HOME and $TW_DEMO_SYSTEM_ROOT (and as $1 and $2).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=$(realpath -m "${TW_BUILD_DIR:-build}")
export TW_DEMO_HOME="$BUILD_DIR/demo-home"
export TW_DEMO_SYSTEM_ROOT="$BUILD_DIR/demo-system"

mkdir -p "$BUILD_DIR"
# Only these two folders are ever removed, and never through a link.
for d in "$TW_DEMO_HOME" "$TW_DEMO_SYSTEM_ROOT"; do
  if [ -L "$d" ]; then
    echo "[demo] $d is a link; not touching it" >&2
    exit 1
  fi
  rm -rf --one-file-system -- "$d"
  mkdir -p "$d"
done

for fragment in scripts/demo.d/*.sh; do
  [ -e "$fragment" ] || continue
  echo "[demo] $(basename "$fragment")"
  bash "$fragment" "$TW_DEMO_HOME" "$TW_DEMO_SYSTEM_ROOT"
done

# The apps see the sample home as the home and the sample system as "/";
# a private session bus keeps them apart from a Tarnwick you may be running.
export HOME="$TW_DEMO_HOME"
export XDG_CONFIG_HOME="$TW_DEMO_HOME/.config"
export XDG_DATA_HOME="$TW_DEMO_HOME/.local/share"
export XDG_CACHE_HOME="$TW_DEMO_HOME/.cache"
export TW_SYSTEM_ROOT="$TW_DEMO_SYSTEM_ROOT"
# The per-user temporary folder in the system's own layout, when a fragment
# made one ("/private/var/folders/<a>/<b>/T").
for t in "$TW_DEMO_SYSTEM_ROOT"/private/var/folders/*/*/T; do
  if [ -d "$t" ]; then export TMPDIR="$t"; fi
done
unset DBUS_SESSION_BUS_ADDRESS
echo "[demo] sample home: $TW_DEMO_HOME"
exec bash scripts/run.sh
