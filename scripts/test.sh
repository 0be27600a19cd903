#!/usr/bin/env bash
# Installs what is missing, builds everything, runs every fuzz target for a
# bounded time, and runs every test offscreen on a private session bus.
#
# With TW_SANITIZE=1 the suite is built once with AddressSanitizer and
# UndefinedBehaviorSanitizer in a folder of its own (build-asan, or
# $TW_TEST_BUILD_DIR), leak detection on; any sanitizer report fails the run,
# a leak of our own code included, and so does one from a program a test
# starts: every report is written to a file and printed at the end.
# scripts/run.sh keeps its own optimised build; benchmarks are not built in
# the sanitized folder.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
bash scripts/setup.sh
if [ "${TW_SANITIZE:-0}" = 1 ]; then
  BUILD_DIR=${TW_TEST_BUILD_DIR:-build-asan}
  TW_BUILD_DIR=$BUILD_DIR TW_CMAKE_ARGS="-DTW_SANITIZE=ON -DTW_BUILD_BENCH=OFF" bash scripts/build.sh
else
  BUILD_DIR=${TW_BUILD_DIR:-build}
  bash scripts/build.sh
fi
# Every fuzz target for a bounded time (a small clang build of its own).
bash scripts/fuzz.sh

# Inherited by every process a test starts; the folder is open to all, as
# some tests run a case as another user.
REPORTS=$(realpath "$BUILD_DIR")/sanitizer-reports
rm -rf "$REPORTS"
mkdir -p "$REPORTS"
chmod 1777 "$REPORTS"
if [ "${TW_SANITIZE:-0}" = 1 ]; then
  # Whole stacks for every allocation: the system's Qt and GLib are built
  # without frame pointers, so the fast unwinder stops at their first frame
  # and a leak report names neither our caller nor a suppressible library.
  export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:fast_unwind_on_malloc=0:log_path=$REPORTS/asan
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:log_path=$REPORTS/ubsan
  export LSAN_OPTIONS=suppressions=$ROOT/tests/lsan.supp:print_suppressions=0
fi
export QT_QPA_PLATFORM=offscreen
status=0
dbus-run-session -- ctest --test-dir "$BUILD_DIR" --output-on-failure -j"${TW_JOBS:-$(nproc)}" --timeout 900 || status=$?
if [ -n "$(ls -A "$REPORTS")" ]; then
  for f in "$REPORTS"/*; do
    echo "==== $f"
    cat "$f"
  done
  echo "[test] sanitizer reports: $(ls "$REPORTS" | wc -l) (above)"
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
