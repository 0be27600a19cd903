#!/usr/bin/env bash
# Builds and runs the scan benchmark next to its peers. Installs the peer
# tools from Debian when they are missing. Arguments go to tw_bench_scan
# (--only walk,dups,hash,phash,memory,threads  --rounds N  --no-cold  --workers N  --dir DIR
# --baseline OLD_TW_BENCH_SCAN, an earlier build's bench program run beside ours).
# Generated trees stay in $TW_BENCH_DIR (default /var/tmp/tw-bench-scan, about
# 3 GB) for the next run; remove that folder by hand when done.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(cd "$here/../.." && pwd)"
build_dir="${BUILD_DIR:-$source_dir/build}"

missing=()
for tool in gdu bfs jdupes rdfind rmlint fdupes du openssl; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if ((${#missing[@]})); then
  packages=()
  for tool in "${missing[@]}"; do
    case "$tool" in
      du) packages+=(coreutils) ;;
      *) packages+=("$tool") ;;
    esac
  done
  echo "[bench] installing ${packages[*]}"
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${packages[@]}"
fi

if [[ ! -f "$build_dir/build.ninja" && ! -f "$build_dir/Makefile" ]]; then
  cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build_dir" -j4 --target tw_bench_scan

exec "$build_dir/bench/scan/tw_bench_scan" "$@"
