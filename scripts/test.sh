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
# the sanitized folder, so never timed there.
#
# The sanitized suite runs in two passes. The first records allocation stacks
# by frame pointers, which is fast but stops at the first frame of a system
# library built without them (Qt, GLib), so a leak inside such a library
# cannot be matched against tests/lsan.supp there. Every test that failed in
# the first pass runs again with whole stacks, and that second run decides
# for it; a report from any other program of the first pass (one that a
# passing test started) fails the run as it stands.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
bash scripts/setup.sh
SANITIZE=${TW_SANITIZE:-0}
if [ "$SANITIZE" = 1 ]; then
  BUILD_DIR=${TW_TEST_BUILD_DIR:-build-asan}
  TW_BUILD_DIR=$BUILD_DIR TW_CMAKE_ARGS="-DTW_SANITIZE=ON -DTW_BUILD_BENCH=OFF" TW_CMAKE_REQUIRE="-DTW_BUILD_TESTS=ON" \
    bash scripts/build.sh
else
  BUILD_DIR=${TW_BUILD_DIR:-build}
  # The run command may have made the folder without the tests.
  TW_CMAKE_REQUIRE="-DTW_BUILD_TESTS=ON -DTW_BUILD_BENCH=ON" bash scripts/build.sh
fi
# Every fuzz target for a bounded time (a small clang build of its own).
bash scripts/fuzz.sh

export QT_QPA_PLATFORM=offscreen
# One test per core: many tests start programs and decoders of their own,
# and twice as many jobs as cores only made each test slower (the suite's
# total time did not fall).
JOBS=${TW_TEST_JOBS:-$(nproc)}
REPORTS=$(realpath "$BUILD_DIR")/sanitizer-reports
rm -rf "$REPORTS"

# run_suite PASS [ctest arguments]: one ctest run; reports of every process it
# starts go to $REPORTS/PASS (the folder is open to all, as some tests run a
# case as another user).
run_suite() {
  local pass=$1
  shift
  mkdir -p "$REPORTS/$pass"
  chmod 1777 "$REPORTS" "$REPORTS/$pass"
  if [ "$SANITIZE" = 1 ]; then
    local unwind=1
    [ "$pass" = whole-stacks ] && unwind=0
    # A smaller quarantine of freed blocks (64 MB, not 256): with the
    # default, a widget test kept mapping fresh memory and spent twice the
    # processor time in page faults; a use soon after a free is still caught.
    export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:fast_unwind_on_malloc=$unwind:quarantine_size_mb=64:log_exe_name=1:log_path=$REPORTS/$pass/asan
    export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:log_exe_name=1:log_path=$REPORTS/$pass/ubsan
    export LSAN_OPTIONS=suppressions=$ROOT/tests/lsan.supp:print_suppressions=0
  fi
  dbus-run-session -- ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$JOBS" --timeout 900 "$@"
}

print_reports() {
  for f in "$@"; do
    echo "==== $f"
    cat "$f"
  done
}

status=0
run_suite first || status=$?
if [ "$SANITIZE" != 1 ]; then
  exit "$status"
fi

shopt -s nullglob
first_reports=("$REPORTS"/first/*)
failed_log=$BUILD_DIR/Testing/Temporary/LastTestsFailed.log
if [ "$status" -ne 0 ] && [ -s "$failed_log" ]; then
  # The programs of the failed tests: their first-pass reports are replaced
  # by the second pass's.
  rerun_programs=$(ctest --test-dir "$BUILD_DIR" --show-only=json-v1 | python3 -c '
import json, os, sys
failed = {line.split(":", 1)[1].strip() for line in open(sys.argv[1]) if ":" in line}
for test in json.load(sys.stdin)["tests"]:
    if test["name"] in failed and test.get("command"):
        print(os.path.basename(test["command"][0]))
' "$failed_log" | sort -u)
  echo "[test] $(wc -l < "$failed_log") test(s) failed in the first pass; running them again with whole allocation stacks"
  status=0
  run_suite whole-stacks --rerun-failed || status=$?
  kept=()
  for f in "${first_reports[@]}"; do
    # asan.<program>.<pid>
    program=$(basename "$f" | sed -E 's/^[a-z]+\.(.*)\.[0-9]+$/\1/')
    grep -qxF "$program" <<< "$rerun_programs" || kept+=("$f")
  done
  first_reports=("${kept[@]}")
fi
second_reports=("$REPORTS"/whole-stacks/*)
if [ ${#first_reports[@]} -gt 0 ] || [ ${#second_reports[@]} -gt 0 ]; then
  print_reports "${first_reports[@]}" "${second_reports[@]}"
  echo "[test] sanitizer reports: $(( ${#first_reports[@]} + ${#second_reports[@]} )) (above)"
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
