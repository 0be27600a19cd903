#!/usr/bin/env bash
# Starts both apps offscreen on a throw-away home for a few seconds and fails
# when either writes anything to standard error: a normal start is quiet, also
# on a machine without a sound server or a keyring (the throw-away runtime
# folder holds no sound server's socket, and none is named).
# Usage: check-quiet-start.sh <build dir>
set -uo pipefail
# On a bus of its own: the suite's shared session bus carries other tests'
# posts, and a poster that has already quit is rightly reported as one whose
# user could not be confirmed. That is not this start's doing.
if [ -z "${TW_QUIET_OWN_BUS:-}" ]; then
  TW_QUIET_OWN_BUS=1 exec dbus-run-session -- bash "$0" "$@"
fi
BUILD_DIR=$(realpath "${1:-build}")
WORK=$(mktemp -d "${TMPDIR:-/tmp}/tw-quiet-XXXXXX")
trap 'rm -rf --one-file-system -- "$WORK"' EXIT
mkdir -p "$WORK/home" "$WORK/runtime"
chmod 700 "$WORK/runtime"

run() {
  local name=$1
  (
    export HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/runtime" QT_QPA_PLATFORM=offscreen
    unset QT_LOGGING_RULES PULSE_SERVER
    exec "$BUILD_DIR/bin/$name"
  ) 2>"$WORK/$name.err" >/dev/null &
  echo $!
}

status=0
for app in TarnwickMenubar Tarnwick; do
  pid=$(run "$app")
  # Long enough for the window, its first scans and timers to run.
  sleep "${TW_QUIET_SECONDS:-4}"
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  # Without a tray host the menu-bar app says once that it has none yet;
  # the offscreen platform says what it cannot do (no real desktop does).
  if grep -v -e '^\[Menubar\] no tray host\( yet\)\?: ' -e '^This plugin does not support ' "$WORK/$app.err" | grep -q .; then
    echo "[quiet-start] $app wrote to standard error:" >&2
    cat "$WORK/$app.err" >&2
    status=1
  fi
done
exit $status
