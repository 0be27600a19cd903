#!/usr/bin/env bash
# Builds and runs the similar photos benchmark, then scores findimagedupes on
# the same generated pictures (installed from Debian when missing), so the
# three levels can be read side by side with it. Arguments go to
# tw_bench_similar (--dir DIR  --pictures N  --no-grouping  --no-pictures);
# with --scan [N] [--rounds R] [--baseline OLD] it times Scan to the three
# levels grouped on N small photos against decoding them once, and nothing
# else.
set -euo pipefail

source "$(dirname "$0")/../common/bench.sh"

bench_build tw_bench_similar

if [[ ${1:-} == --scan ]]; then
  exec "$build_dir/bench/similar/tw_bench_similar" "$@"
fi

bench_install_missing findimagedupes

dir=/var/tmp/tw-bench-similar
args=("$@")
for ((i = 0; i < ${#args[@]}; ++i)); do
  [[ ${args[i]} == --dir ]] && dir=${args[i + 1]}
done

"$build_dir/bench/similar/tw_bench_similar" "$@"

# findimagedupes prints one group of similar pictures per line. Its threshold
# is a percentage of equal fingerprint bits (256 bits): 98.5, 97 and 95 are
# about 4, 8 and 13 bits of 256 scaled to 64, and 90 is its default.
echo "== findimagedupes on the same pictures"
printf '%-10s %10s %8s\n' threshold precision recall
for threshold in 98.5 97 95 90; do
  findimagedupes -q -R -t "$threshold" "$dir" 2>/dev/null | python3 -c '
import itertools, os, re, sys
files = sorted(f for f in os.listdir(sys.argv[1]) if re.match(r"s\d+_", f))
base = lambda p: os.path.basename(p).split("_")[0]
said = set()
for line in sys.stdin:
    paths = sorted(os.path.basename(p) for p in line.split())
    said.update(itertools.combinations(paths, 2))
truth = {(a, b) for a, b in itertools.combinations(files, 2) if base(a) == base(b)}
tp = len(said & truth); fp = len(said - truth); fn = len(truth - said)
print("%-10s %10.3f %8.3f" % (sys.argv[2], tp / (tp + fp) if tp + fp else 1, tp / (tp + fn) if tp + fn else 1))
' "$dir" "$threshold"
done
