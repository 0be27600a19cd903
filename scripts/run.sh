#!/usr/bin/env bash
# Installs what is missing, builds, and starts the menu-bar app and the main app.
# Without a display it starts a virtual one; without a session bus it starts a
# private one, and then quitting Tarnwick also ends the menu-bar app it started.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh run
# A folder made here builds the apps alone; the test command adds the tests
# to it when it needs them.
export TW_CMAKE_ARGS=${TW_CMAKE_ARGS:--DTW_BUILD_TESTS=OFF -DTW_BUILD_BENCH=OFF}
jobs=${TW_JOBS:-$(nproc)}
echo "[run] building Tarnwick and TarnwickMenubar with $jobs parallel jobs (TW_JOBS=N scripts/run.sh takes fewer)"
# The build's output goes to a log; where it fails, the compiler's error is
# shown from there with where the whole log is.
build_dir=${TW_BUILD_DIR:-build}
# A build folder that an earlier run as root (sudo scripts/run.sh) left
# behind holds files this account cannot write: the build would fail before
# it began, and that is what is said, with how to mend it.
if [ "$(id -u)" -ne 0 ] && [ -e "$build_dir" ]; then
  foreign=$(find "$build_dir" ! -user "$(id -u)" -print -quit 2>/dev/null || true)
  if [ -n "$foreign" ]; then
    owner=$(stat -c %U "$foreign" 2>/dev/null || echo "another user")
    echo "[run] $(realpath "$build_dir") holds files that belong to $owner (left by an earlier run with sudo?)," \
         "so this account cannot build there: $foreign" >&2
    echo "[run] give the folder back to this account and run again: sudo chown -R $(id -un): $(realpath "$build_dir")" >&2
    exit 1
  fi
fi
if ! mkdir -p "$build_dir" 2>/dev/null || ! [ -w "$build_dir" ]; then
  echo "[run] the build folder $build_dir cannot be written by this account, so nothing was built" >&2
  exit 1
fi
build_log=$(realpath "$build_dir")/run-build.log
if ! : 2>/dev/null >"$build_log"; then
  echo "[run] the build log $build_log cannot be written by this account, so nothing was built" >&2
  exit 1
fi
if ! TW_JOBS=$jobs bash scripts/build.sh Tarnwick TarnwickMenubar >"$build_log" 2>&1; then
  echo "[run] the build failed:" >&2
  # Ninja starts the output of each step that failed with "FAILED:"; a
  # failure before the compiler ran (cmake's own) is read from the log's end.
  # One program reads the log, so a long error cannot end this script on a
  # closed pipe before it says where the whole log is.
  if grep -q '^FAILED: ' "$build_log"; then
    awk '/^FAILED: / { shown = 1 }
         shown && n < 60 { n++; if (length($0) > 2000) $0 = substr($0, 1, 2000) " …"; print }
         shown { total++ }
         END { if (total > n) printf "… and %d more lines\n", total - n }' "$build_log" >&2
  else
    tail -n 40 "$build_log" >&2
  fi
  echo "[run] the whole build log: $build_log" >&2
  exit 1
fi
BIN=$(realpath "$build_dir/bin")

# Qt wants a private runtime folder; root sessions and bare containers have none.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d "${TMPDIR:-/tmp}/tw-runtime-XXXXXX")
  chmod 700 "$XDG_RUNTIME_DIR"
  export XDG_RUNTIME_DIR
fi

XVFB_PID=""
cleanup() {
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # Xvfb picks a free display number and writes it to the pipe.
  exec 3< <(Xvfb -displayfd 1 -screen 0 1600x1000x24 -nolisten tcp 2>/dev/null & echo "pid $!")
  read -r -u 3 first
  read -r -u 3 second
  case "$first" in pid*) XVFB_PID=${first#pid }; num=$second ;; *) num=$first; XVFB_PID=${second#pid } ;; esac
  export DISPLAY=":$num"
  echo "[run] No display found: Tarnwick runs on a virtual display ($DISPLAY) that nobody can see."
  echo "[run] Press Ctrl+C to stop it (or close Tarnwick from a screenshot tool on $DISPLAY)."
fi

# On a private bus the secret service would be started by the bus itself on
# the first ask, and the keyring daemon's notices ("couldn't access control
# socket", "discover_other_daemon") would land in this terminal. It is started
# here first, on that bus, with its output in a log of its own; once up it
# runs on its own and never writes to this terminal.
start_keyring() {
  command -v gnome-keyring-daemon >/dev/null || return 0
  local log="${XDG_CACHE_HOME:-$HOME/.cache}/tarnwick/keyring.log"
  mkdir -p "${log%/*}" || return 0
  gnome-keyring-daemon --start --components=secrets >>"$log" 2>&1 </dev/null || true
}

# Runs the menu-bar app in the background and Tarnwick in the foreground;
# when Tarnwick ends, so does the menu-bar app started here.
run_both() {
  start_keyring
  "$1/TarnwickMenubar" &
  local menubar=$!
  local status=0
  "$1/Tarnwick" || status=$?
  kill "$menubar" 2>/dev/null || true
  wait "$menubar" 2>/dev/null || true
  return "$status"
}

if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  export -f run_both start_keyring
  # A bus started by an unprivileged daemon cannot raise its file limit; it
  # says so on every start, and that is harmless.
  dbus-run-session -- bash -c 'run_both "$0"' "$BIN" 2> >(grep -v --line-buffered 'Failed to set fd limit' >&2)
else
  # On the desktop's own bus the menu-bar app stays, as a login item would.
  "$BIN/TarnwickMenubar" &
  "$BIN/Tarnwick"
fi
