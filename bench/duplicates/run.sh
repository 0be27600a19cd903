#!/usr/bin/env bash
# Builds and runs the duplicate finder benchmark beside jdupes and rdfind,
# installing them from Debian when they are missing. Arguments go to
# tw_bench_duplicates (--dir DIR  --rounds N  --scale N). The generated tree
# is the scan benchmark's and stays in $TW_BENCH_DIR (default
# /var/tmp/tw-bench-scan) for the next run.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(cd "$here/../.." && pwd)"
build_dir="${BUILD_DIR:-$source_dir/build}"

missing=()
for tool in jdupes rdfind; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if ((${#missing[@]})); then
  echo "[bench] installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [[ ! -f "$build_dir/build.ninja" && ! -f "$build_dir/Makefile" ]]; then
  cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build_dir" -j"${TW_JOBS:-4}" --target tw_bench_duplicates

exec "$build_dir/bench/duplicates/tw_bench_duplicates" "$@"
