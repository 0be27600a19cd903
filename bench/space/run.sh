#!/usr/bin/env bash
# Builds and runs the space analyzer's benchmark, then scans one real tree
# three ways: our scan service with the size tree, gdu and ncdu, each
# exporting what it found, and prints their times and total bytes side by
# side. Installs gdu and ncdu from Debian when they are missing.
#   bench/space/run.sh [DIR (default /usr)] [--sizes 100000,1000000,3000000]
set -euo pipefail

source "$(dirname "$0")/../common/bench.sh"
root="/usr"
if [[ $# -gt 0 && "$1" != --* ]]; then root="$1"; shift; fi

bench_install_missing gdu ncdu python3

bench_build tw_bench_space

echo "[bench] load: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
"$build_dir/bench/space/tw_bench_space" --scan "$root" "$@"

work="$(mktemp -d)"
trap 'rm -rf -- "$work"' EXIT
# Sums an ncdu-format export (gdu writes the same format) three ways: as
# the tools show it (hard links once, folders' own blocks included), and as
# the space analyzer counts (every link of a file, folders only through what
# they hold), so the totals can be compared byte for byte.
sum_export() {
  python3 - "$1" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
seen = set()
shown = files = count = 0
def walk(node):
    global shown, files, count
    info = node[0] if isinstance(node, list) else node
    if not isinstance(info, dict) or info.get("excluded"):
        return
    count += 1
    size = info.get("dsize", 0)
    if not isinstance(node, list):
        files += size
    key = (info.get("dev"), info.get("ino"))
    if not (info.get("hlnkc") and "ino" in info and key in seen):
        shown += size
    if info.get("hlnkc") and "ino" in info:
        seen.add(key)
    if isinstance(node, list):
        for child in node[1:]:
            walk(child)
walk(data[3])
print(count, shown, files)
PY
}
t0=$(date +%s.%N)
gdu --no-progress --non-interactive --output-file "$work/gdu.json" "$root" >/dev/null 2>&1 || true
t1=$(date +%s.%N)
ncdu -0 -x -o "$work/ncdu.json" "$root" >/dev/null 2>&1 || true
t2=$(date +%s.%N)
read -r gcount gtotal gfiles < <(sum_export "$work/gdu.json")
read -r ncount ntotal nfiles < <(sum_export "$work/ncdu.json")
printf 'gdu  export of %s: %s entries, %.0f ms, %s bytes as gdu shows them, %s counted as we do\n' \
  "$root" "$gcount" "$(awk "BEGIN{print ($t1-$t0)*1000}")" "$gtotal" "$gfiles"
printf 'ncdu export of %s: %s entries, %.0f ms, %s bytes as ncdu shows them, %s counted as we do\n' \
  "$root" "$ncount" "$(awk "BEGIN{print ($t2-$t1)*1000}")" "$ntotal" "$nfiles"
