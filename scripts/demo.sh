#!/usr/bin/env bash
# Starts both apps on a sample home in build/demo-home and a sample system
# root in build/demo-system, so every module can be tried without touching
# your own files. The two folders are filled by the fragments in
# scripts/demo.d/, in name order; each fragment gets them as $TW_DEMO_HOME and
# $TW_DEMO_SYSTEM_ROOT (and as $1 and $2).
#
# The fragments run at once, a few per core (see make_sample), and the sample
# is made once per version of the fragments and kept in build/demo-cache. A
# run reuses the sample left by the last run when nothing in it changed, and
# otherwise copies it back from the cache in a few seconds (at the same
# paths, so paths written into the sample stay right). The copies keep holes
# as holes and allocated files allocated: modules that read a file's room on
# disk show the same after a copy back.
#
# --sample-only makes (or restores) the sample and ends there, without
# starting the apps (bench/round.py times it in a build folder of its own).
set -euo pipefail
SAMPLE_ONLY=0
if [ "${1:-}" = --sample-only ]; then SAMPLE_ONLY=1; fi
cd "$(dirname "$0")/.."
# The sample's fragments and update services need python3 and curl; the
# run command at the end installs the rest.
bash scripts/setup.sh demo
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

# Fragments that write the same files run one after another, in name order,
# in one lane; every other fragment is a lane of its own. The base layout
# comes first, alone; then the lanes run at once, as many as there are cores,
# the longest first. A fragment named in AFTER also waits for another lane's
# fragment (always started before it) to finish. A line per fragment tells
# how long it took, followed by what it said.
# (The app-group suite that several fragments add to is locked while each
# one writes it.)
LANES=(
  "junk.sh"  # before the update cache's lane: that one waits for it
  # "Pixel Forge.app"; /var a folder (the uninstaller's receipts), not a link
  "plugins.sh uninstaller.sh updatecache.sh updater.sh"
  "downloads.sh duplicates.sh"  # Downloads/IMG_2041.png
  vaults.sh similar.sh trash.sh cleanup.sh recent.sh screenshots.sh installers.sh largeold.sh
)
declare -A AFTER=(
  [updatecache.sh]=junk.sh  # /private/var/log/system.log
)
export TW_DEMO_PID=$$  # what a fragment's helper (the update server) ends with

run_lane() {
  local fragment name start status out
  for fragment in "$@"; do
    name=${fragment##*/}
    if [ -n "${AFTER[$name]:-}" ]; then
      until [ -e "$LOGS/done-${AFTER[$name]}" ]; do
        [ -e "$LOGS/failed" ] && return 1
        sleep 0.05
      done
    fi
    start=${EPOCHREALTIME/./}
    status=0
    PATH=$FRAGMENT_PATH bash "$fragment" "$TW_DEMO_HOME" "$TW_DEMO_SYSTEM_ROOT" >"$LOGS/$name.log" 2>&1 || status=$?
    out=$(printf '[demo] %-20s %6.1f s' "$name" "$(( ${EPOCHREALTIME/./} - start ))e-6"
          if [ "$status" -ne 0 ]; then printf ' FAILED (exit %d)' "$status"; fi
          if [ -s "$LOGS/$name.log" ]; then printf '\n%s' "$(sed 's/^/    /' "$LOGS/$name.log")"; fi)
    printf '%s\n' "$out"  # one write, so lines of lanes running at once do not mix
    if [ "$status" -ne 0 ]; then
      : >"$LOGS/failed"
      return 1
    fi
    : >"$LOGS/done-$name"
  done
}

make_sample() {
  local fragment lane lanes=() grouped=" " cores
  cores=$(nproc 2>/dev/null || echo 4)
  # The fragments' python3 is the system's own when there is one: they need
  # nothing beyond its standard library, and a version manager's shim on
  # PATH costs seconds a start on a busy machine (a dozen starts in all). It
  # comes first on the fragments' PATH, so a script started by name (the
  # update server) gets it too; the apps keep the PATH they were given.
  FRAGMENT_PATH=$PATH
  if [ -x /usr/bin/python3 ]; then
    mkdir -p "$BUILD_DIR/demo-tools"
    ln -sfn /usr/bin/python3 "$BUILD_DIR/demo-tools/python3"
    FRAGMENT_PATH="$BUILD_DIR/demo-tools:$PATH"
  fi
  LOGS=$(mktemp -d "${TMPDIR:-/tmp}/tw-demo-XXXXXX")
  for lane in "${LANES[@]}"; do
    lanes+=("$(printf 'scripts/demo.d/%s ' $lane)")
    grouped+="$lane "
  done
  for fragment in scripts/demo.d/*.sh; do
    [ -e "$fragment" ] || continue
    case "$fragment" in */00-base.sh) continue ;; esac
    [[ "$grouped" == *" ${fragment##*/} "* ]] || lanes+=("$fragment")
  done
  run_lane scripts/demo.d/00-base.sh || { rm -rf -- "$LOGS"; return 1; }
  for lane in "${lanes[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$cores" ]; do wait -n || true; done
    # shellcheck disable=SC2086  # a lane is a list of fragments
    run_lane $lane &
  done
  wait
  local failed=0
  [ -e "$LOGS/failed" ] && failed=1
  rm -rf -- "$LOGS"
  return "$failed"
}

if [ -f "$CACHE/recipe" ] && [ "$(cat "$CACHE/recipe")" = "$recipe" ] && [ -f "$CACHE/contents" ] &&
   [ -d "$TW_DEMO_HOME" ] && [ -d "$TW_DEMO_SYSTEM_ROOT" ] && [ "$(contents)" = "$(cat "$CACHE/contents")" ]; then
  echo "[demo] sample unchanged since the last run"
elif [ -f "$CACHE/recipe" ] && [ "$(cat "$CACHE/recipe")" = "$recipe" ] && [ -d "$CACHE/demo-home" ]; then
  echo "[demo] restoring the sample"
  remove "$TW_DEMO_HOME" "$TW_DEMO_SYSTEM_ROOT"
  cp -a --reflink=auto --sparse=auto "$CACHE/demo-home" "$TW_DEMO_HOME"
  cp -a --reflink=auto --sparse=auto "$CACHE/demo-system" "$TW_DEMO_SYSTEM_ROOT"
else
  echo "[demo] making the sample (once per change of scripts/demo.d)"
  remove "$TW_DEMO_HOME" "$TW_DEMO_SYSTEM_ROOT" "$CACHE"
  mkdir -p "$TW_DEMO_HOME" "$TW_DEMO_SYSTEM_ROOT"
  started=${EPOCHREALTIME/./}
  if ! make_sample; then
    echo "[demo] the sample could not be made (see the lines above)" >&2
    exit 1
  fi
  mkdir -p "$CACHE"
  cp -a --reflink=auto --sparse=auto "$TW_DEMO_HOME" "$CACHE/demo-home" &
  copy_home=$!
  cp -a --reflink=auto --sparse=auto "$TW_DEMO_SYSTEM_ROOT" "$CACHE/demo-system"
  wait "$copy_home"
  echo "$recipe" >"$CACHE/recipe"
  took="$(( ${EPOCHREALTIME/./} - started ))e-6"
  printf '[demo] sample made in %.1f s\n' "$took"
  printf 'SUMMARY demo sample_s=%.1f\n' "$took"
fi
contents >"$CACHE/contents"
[ "$SAMPLE_ONLY" = 1 ] && exit 0

# What the sample needs running is started on every run, whether the sample
# was just made, restored or kept: the loopback update services, on the port
# and with the certificate that scripts/demo.d/updater.sh put in the sample.
# Its own session, its output to a log beside the sample (so the sample stays
# unchanged): the server never writes to this terminal, and it watches this
# run (this script, which becomes run.sh) to end with it.
start_update_services() {
  local state="$TW_DEMO_HOME/.tarnwick-demo-updates" log="$BUILD_DIR/demo-update-server.log" port python=python3
  [ -f "$state/port" ] || return 0
  port=$(cat "$state/port")
  if [ -x /usr/bin/python3 ]; then python=/usr/bin/python3; fi
  setsid "$python" scripts/demo.d/updater_server.py --port "$port" --cert "$state/cert.pem" --key "$state/key.pem" \
    --watch $$ >"$log" 2>&1 </dev/null &
  local server=$!
  # Ready before the apps start asking (a loaded machine starts python slowly).
  for _ in $(seq 1 200); do
    if curl -s -o /dev/null --cacert "$state/cert.pem" "https://127.0.0.1:$port/search"; then
      echo "[demo] update services on 127.0.0.1:$port (log: $log)"
      return 0
    fi
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  echo "[demo] the update services did not start on 127.0.0.1:$port (see $log):" \
       "App Updates will say it couldn't check" >&2
}
start_update_services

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
