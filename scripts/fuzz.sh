#!/usr/bin/env bash
# Builds the fuzz targets (clang 14, libFuzzer) into build-fuzz/ and runs them.
#   scripts/fuzz.sh                  every target, bounded (what the test command runs)
#   scripts/fuzz.sh TARGET MINUTES   one target for longer (names: tests/fuzz/*.cpp)
# A crash, a sanitizer report, a leak or an input slower than 2 seconds fails
# the run; the input is kept in build-fuzz/findings/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${TW_FUZZ_BUILD_DIR:-build-fuzz}
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  CC=clang-14 CXX=clang++-14 cmake -S tests/fuzz -B "$BUILD_DIR" -G Ninja
fi
cmake --build "$BUILD_DIR" -j"${TW_JOBS:-3}"

# replays_in_time TARGET LOG: the input a timeout wrote runs alone within
# the 2 second limit, three times out of three.
replays_in_time() {
  local name=$1 log=$2 input
  input=$(grep -aoE "Test unit written to [^ ]+" "$log" | tail -1 | sed 's/^Test unit written to //')
  [ -n "$input" ] && [ -f "$input" ] || return 1
  for _ in 1 2 3; do
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1 \
      "$BUILD_DIR/fuzz_$name" -timeout=2 -runs=1 "$input" >>"$log.replay" 2>&1 || return 1
  done
}

# One run: target, seconds, most inputs (0 for no limit), corpus folder.
run_one() {
  local name=$1 seconds=$2 runs=$3 work=$4
  local findings="$BUILD_DIR/findings/$name"
  mkdir -p "$findings" "$work"
  local log="$BUILD_DIR/logs/$name.log"
  mkdir -p "$(dirname "$log")"
  local limit=()
  [ "$runs" -gt 0 ] && limit=(-runs="$runs")
  # Freed memory stays with the allocator, and its quarantine of freed
  # blocks is recycled in smaller batches: handing memory back to the kernel
  # and recycling a large batch each stalled for seconds on a loaded machine,
  # and the stall was charged to whichever input ran then.
  if ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_release_to_os_interval_ms=-1:quarantine_size_mb=64 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
     "$BUILD_DIR/fuzz_$name" -max_total_time="$seconds" "${limit[@]}" -timeout=2 -rss_limit_mb=2048 \
       -max_len=65536 -print_final_stats=1 -artifact_prefix="$findings/" \
       "$work" "$ROOT/tests/fuzz/corpus/$name" >"$log" 2>&1; then
    echo "[fuzz] $name: $(grep -aE '^#[0-9]+.*(DONE|cov:)' "$log" | tail -1 | sed 's/^#//')"
  elif grep -aq 'ERROR: libFuzzer: timeout' "$log" && replays_in_time "$name" "$log"; then
    # The machine stalled the run, not the input: alone it is quick (seen
    # on a loaded machine, an input of 175 bytes charged 6 s that replays in
    # a few milliseconds). The input stays in the findings for a look.
    echo "[fuzz] $name: a stall charged to an input that replays alone within the limit three times; not a finding"
  else
    echo "[fuzz] $name FAILED; last lines of $log:"
    tail -40 "$log"
    return 1
  fi
}

if [ $# -ge 1 ]; then
  name=$1
  minutes=${2:-10}
  [ -x "$BUILD_DIR/fuzz_$name" ] || { echo "[fuzz] no target $name" >&2; exit 2; }
  # Inputs found on long runs are kept between runs; the seeds stay as they are.
  run_one "$name" $((minutes * 60)) 0 "$BUILD_DIR/corpus/$name"
  exit
fi

# Every target: about 20 seconds or 100,000 inputs each, one per core, on
# a fresh folder of found inputs so each run starts from the seeds alone.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export -f run_one replays_in_time
export BUILD_DIR ROOT
targets=$(cd tests/fuzz && ls -1 *.cpp | sed 's/\.cpp$//')
status=0
printf '%s\n' $targets | xargs -P "${TW_FUZZ_PARALLEL:-$(nproc)}" -I{} \
  bash -c 'run_one "$1" "${TW_FUZZ_SECONDS:-20}" 100000 "$2/$1"' _ {} "$scratch" || status=1
exit $status
