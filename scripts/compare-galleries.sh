#!/usr/bin/env bash
# Renders every screen gallery of two builds and lists the pictures that differ.
#
#   scripts/compare-galleries.sh <old-build-dir> <new-build-dir>
#
# Each gallery program (tests/**/gallery/<name> in a build folder) is run once
# from each build, offscreen on a private bus, into the same output folder and
# with the same throw-away home, so nothing but the build can tell the two
# runs apart. The pictures are then compared byte for byte.
#
# Prints one line per picture that differs ("differs", "only in old", "only
# in new") and per gallery that failed or is missing from one build. Exits 0
# when every picture is the same, 1 when any differs, 2 on bad arguments.
#
# TW_GALLERY_SCRATCH names the scratch folder (default: a new temporary one,
# kept so the pictures can be looked at); TW_GALLERY_JOBS runs that many
# galleries at once (default 4); TW_GALLERY_ONLY limits the run to galleries
# whose names match that extended regular expression.
set -uo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 <old-build-dir> <new-build-dir>" >&2
  exit 2
fi
old=$(cd "$1" 2>/dev/null && pwd) || { echo "[galleries] no build folder $1" >&2; exit 2; }
new=$(cd "$2" 2>/dev/null && pwd) || { echo "[galleries] no build folder $2" >&2; exit 2; }
scratch=${TW_GALLERY_SCRATCH:-$(mktemp -d "${TMPDIR:-/tmp}/tw-galleries-XXXXXX")}
mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd)
jobs=${TW_GALLERY_JOBS:-4}
only=${TW_GALLERY_ONLY:-.}

# Gallery programs of a build, by name (their folder under tests/ told apart
# only where two share a name).
galleries() {
  find "$1/tests" -path '*/CMakeFiles' -prune -o -type f -perm -u+x -path '*/gallery/*' -print 2>/dev/null |
    sed "s|^$1/tests/||" | sort
}

mapfile -t oldList < <(galleries "$old")
mapfile -t newList < <(galleries "$new")
mapfile -t all < <(printf '%s\n' "${oldList[@]}" "${newList[@]}" | grep -v '^$' | grep -E -- "$only" | sort -u)
if [ ${#all[@]} -eq 0 ]; then
  echo "[galleries] no gallery programs found" >&2
  exit 2
fi

# Renders one gallery of one build into $scratch/<side>/<gallery>.
render() {
  local side=$1 build=$2 rel=$3
  local key=${rel//\//_}
  local work=$scratch/run/$key
  local dest=$scratch/$side/$key
  rm -rf "$work" "$dest"
  mkdir -p "$work/home" "$(dirname "$dest")"
  if [ ! -x "$build/tests/$rel" ]; then
    echo "missing" >"$dest.status"
    return
  fi
  (
    cd "$work" || exit 1
    env -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_DATA_HOME -u XDG_STATE_HOME \
      HOME="$work/home" QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8 TZ=UTC \
      timeout 600 dbus-run-session -- "$build/tests/$rel" "$work/png" >"$work/log" 2>&1
  )
  echo $? >"$dest.status"
  mv "$work/log" "$dest.log"
  if [ -d "$work/png" ]; then mv "$work/png" "$dest"; else mkdir -p "$dest"; fi
  rm -rf "$work"
}
export -f render
export scratch

# Old and new of one gallery run one after the other, in the same folder.
printf '%s\n' "${all[@]}" |
  xargs -P "$jobs" -I{} bash -c 'render old "$0" "$2" && render new "$1" "$2"' "$old" "$new" {}

differ=0
for rel in "${all[@]}"; do
  key=${rel//\//_}
  o=$scratch/old/$key
  n=$scratch/new/$key
  os=$(cat "$o.status" 2>/dev/null || echo missing)
  ns=$(cat "$n.status" 2>/dev/null || echo missing)
  if [ "$os" != 0 ] || [ "$ns" != 0 ]; then
    echo "failed    $rel (old: $os, new: $ns)"
    differ=1
  fi
  while IFS= read -r png; do
    if [ ! -f "$o/$png" ]; then
      echo "only in new  $rel/$png"
      differ=1
    elif [ ! -f "$n/$png" ]; then
      echo "only in old  $rel/$png"
      differ=1
    elif ! cmp -s "$o/$png" "$n/$png"; then
      echo "differs   $rel/$png"
      differ=1
    fi
  done < <( (cd "$o" 2>/dev/null && find . -type f -name '*.png'; cd "$n" 2>/dev/null && find . -type f -name '*.png') |
              sed 's|^\./||' | sort -u)
done

echo "[galleries] pictures in $scratch/{old,new}" >&2
exit $differ
