#!/usr/bin/env bash
# Builds and runs the duplicate finder benchmark beside jdupes and rdfind,
# installing them from Debian when they are missing. Arguments go to
# tw_bench_duplicates (--dir DIR  --rounds N  --scale N  --burn  --baseline OLD). The generated tree
# is the scan benchmark's and stays in $TW_BENCH_DIR (default
# /var/tmp/tw-bench-scan) for the next run.
set -euo pipefail

source "$(dirname "$0")/../common/bench.sh"

bench_install_missing jdupes rdfind /usr/bin/time=time

bench_build tw_bench_duplicates

exec "$build_dir/bench/duplicates/tw_bench_duplicates" "$@"
