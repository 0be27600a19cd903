#!/usr/bin/env bash
# Starts both apps on a sample home in build/demo-home and a sample system
# root in build/demo-system, so every module can be tried without touching
# your own files. The two folders are filled by the fragments in
# scripts/demo.d/, in name order; each fragment gets them as $TW_DEMO_HOME and
# $TW_DEMO_SYSTEM_ROOT (and as $1 and $2).
#
# Making the sample takes minutes, so it is made once per version of the
# fragments and kept in build/demo-cache. A run reuses the sample left by the
# last run when nothing in it changed, and otherwise copies it back from the
# cache in a few seconds (at the same paths, so paths written into the sample
# stay right).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=$(realpath -m "${TW_BUILD_DIR:-build}")
export TW_DEMO_HOME="$BUILD_DIR/demo-home"
export TW_DEMO_SYSTEM_ROOT="$BUILD_DIR/demo-system"
CACHE="$BUILD_DIR/demo-cache"

mkdir -p "$BUILD_DIR"
# Only these folders are ever removed, and never through a link.
for d in "$TW_DEMO_HOME" "$TW_DEMO_SYSTEM_ROOT" "$CACHE"; do
  if [ -L "$d" ]; then
    echo "[demo] $d is a link; not touching it" >&2
    exit 1
  fi
done
remove() { rm -rf --one-file-system -- "$@"; }

# What the sample is made from, and what it holds now.
recipe=$(cat scripts/demo.sh scripts/demo.d/*.sh 2>/dev/null | sha256sum | cut -d' ' -f1)
contents() {
  (cd "$BUILD_DIR" && find demo-home demo-system -printf '%p %y %s %T@ %m %l\n' 2>/dev/null | LC_ALL=C sort | sha256sum |
    cut -d' ' -f1)
}

if [ -f "$CACHE/recipe" ] && [ "$(cat "$CACHE/recipe")" = "$recipe" ] && [ -f "$CACHE/contents" ] &&
   [ -d "$TW_DEMO_HOME" ] && [ -d "$TW_DEMO_SYSTEM_ROOT" ] && [ "$(contents)" = "$(cat "$CACHE/contents")" ]; then
  echo "[demo] sample unchanged since the last run"
elif [ -f "$CACHE/recipe" ] && [ "$(cat "$CACHE/recipe")" = "$recipe" ] && [ -d "$CACHE/demo-home" ]; then
  echo "[demo] restoring the sample"
  remove "$TW_DEMO_HOME" "$TW_DEMO_SYSTEM_ROOT"
  cp -a --reflink=auto --sparse=always "$CACHE/demo-home" "$TW_DEMO_HOME"
  cp -a --reflink=auto --sparse=always "$CACHE/demo-system" "$TW_DEMO_SYSTEM_ROOT"
else
  echo "[demo] making the sample (once per change of scripts/demo.d)"
  remove "$TW_DEMO_HOME" "$TW_DEMO_SYSTEM_ROOT" "$CACHE"
  mkdir -p "$TW_DEMO_HOME" "$TW_DEMO_SYSTEM_ROOT"
  for fragment in scripts/demo.d/*.sh; do
    [ -e "$fragment" ] || continue
    echo "[demo] $(basename "$fragment")"
    bash "$fragment" "$TW_DEMO_HOME" "$TW_DEMO_SYSTEM_ROOT"
  done
  mkdir -p "$CACHE"
  cp -a --reflink=auto --sparse=always "$TW_DEMO_HOME" "$CACHE/demo-home"
  cp -a --reflink=auto --sparse=always "$TW_DEMO_SYSTEM_ROOT" "$CACHE/demo-system"
  echo "$recipe" >"$CACHE/recipe"
fi
contents >"$CACHE/contents"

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
