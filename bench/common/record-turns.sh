#!/usr/bin/env bash
# Runs a page benchmark with a flight recorder on its GUI thread and one on
# the scheduler of every core, and writes out both whenever a GUI turn takes
# more CPU than the threshold, so a long turn can be told apart: our work
# (samples in our code), page faults or reclaim (kernel stacks), or time the
# machine took (the thread charged for CPU while no sample came and its core
# switched to nothing else).
#
#   bench/common/record-turns.sh OUT_DIR THRESHOLD_MS BENCH_PROGRAM [ARGS...]
#
# Needs perf and the right to trace the scheduler (root here). Each snapshot
# is OUT_DIR/thread.data.<time> and OUT_DIR/cores.data.<time>; the benchmark's
# output is OUT_DIR/out.txt, the turns it signalled OUT_DIR/err.txt. Look at
# one with bench/common/turn-report.py OUT_DIR/thread.data.<time> START_S END_S.
set -uo pipefail
[ $# -ge 3 ] || { echo "usage: $0 OUT_DIR THRESHOLD_MS BENCH_PROGRAM [ARGS...]" >&2; exit 2; }
out=$1 ms=$2 program=$3
shift 3
mkdir -p "$out"
out=$(cd "$out" && pwd)

# The cores' recorder first: the benchmark signals the thread's, and every
# signalled turn is passed on to this one.
perf record -a --overwrite --switch-output=signal -m 16M -k CLOCK_MONOTONIC \
  -e sched:sched_switch -e sched:sched_wakeup -o "$out/cores.data" >"$out/cores.log" 2>&1 &
cores=$!

uptime >"$out/out.txt"
TW_BENCH_SIGNAL_PIDFILE="$out/thread.pid" TW_BENCH_SIGNAL_MS="$ms" QT_QPA_PLATFORM=offscreen \
  "$program" "$@" --events >>"$out/out.txt" 2>"$out/err.txt" &
bench=$!
perf record --overwrite --switch-output=signal -m 64M -t "$bench" -k CLOCK_MONOTONIC -F 2000 \
  -e cpu-clock/call-graph=dwarf/ -e page-faults/call-graph=no/ -e sched:sched_switch/call-graph=fp/ \
  --call-graph dwarf,16384 --switch-events -o "$out/thread.data" >"$out/thread.log" 2>&1 &
thread=$!
echo "$thread" >"$out/thread.pid"

seen=0
while kill -0 "$bench" 2>/dev/null; do
  sleep 0.5
  now=$(grep -c '^\[bench\] turn of' "$out/err.txt" 2>/dev/null)
  if [ "${now:-0}" -gt "$seen" ]; then
    seen=$now
    kill -USR2 "$cores"
  fi
done
wait "$bench"
uptime >>"$out/out.txt"
kill -INT "$thread" "$cores"
wait "$thread" "$cores" 2>/dev/null
exit 0
