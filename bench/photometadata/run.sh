#!/usr/bin/env bash
# Builds and runs the metadata stripper benchmark. Arguments go to
# tw_bench_photometadata (--dir DIR  --megabytes N  --rounds N). The generated
# movie stays in $TW_BENCH_DIR (default /var/tmp/tw-bench-photometa).
set -euo pipefail

source "$(dirname "$0")/../common/bench.sh"

bench_build tw_bench_photometadata

exec "$build_dir/bench/photometadata/tw_bench_photometadata" "$@"
