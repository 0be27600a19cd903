#!/usr/bin/env bash
# Builds and runs the scan benchmark next to its peers. Installs the peer
# tools from Debian when they are missing. Arguments go to tw_bench_scan
# (--only walk,dups,hash,phash,memory,threads  --rounds N  --no-cold  --workers N  --dir DIR
# --baseline OLD_TW_BENCH_SCAN, an earlier build's bench program: its engine and walk
# programs beside it run beside ours).
# Generated trees stay in $TW_BENCH_DIR (default /var/tmp/tw-bench-scan, about
# 3 GB) for the next run; remove that folder by hand when done.
set -euo pipefail

source "$(dirname "$0")/../common/bench.sh"

bench_install_missing gdu bfs jdupes rdfind rmlint fdupes du=coreutils openssl

bench_build tw_bench_scan

exec "$build_dir/bench/scan/tw_bench_scan" "$@"
