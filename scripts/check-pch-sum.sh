#!/usr/bin/env bash
# Checks the checksum written beside a shared precompiled header, which the
# compiler cache hashes in place of the header: on a scratch copy of the small
# tree in tests/pch-sum, built in two checkouts and then changed, the sum
# must agree between checkouts and change with every define, option and
# header the precompiled header depends on; a failed compile leaves no sum.
# Exits 77 (skipped) where ccache is not installed: nothing uses a sum then.
# Usage: check-pch-sum.sh [checkouts|options|headers|all]
# Each part builds a tree of its own, so the parts may run side by side; all
# (the default) runs them one after another.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
part=${1:-all}
case $part in
  checkouts | options | headers | all) ;;
  *)
    echo "usage: check-pch-sum.sh [checkouts|options|headers|all]" >&2
    exit 2
    ;;
esac
if ! command -v ccache > /dev/null; then
  echo "[pch] ccache is not installed: skipped"
  exit 77
fi
WORK=$(mktemp -d "${TMPDIR:-/tmp}/tw-pch-sum-XXXXXX")
trap 'rm -rf --one-file-system -- "$WORK"' EXIT
# A cache of its own: the check neither reads nor fills the shared one.
export CCACHE_DIR=$WORK/cache
export CCACHE_LOGFILE=$WORK/ccache.log
unset CCACHE_DISABLE CCACHE_RECACHE

fail() {
  echo "[pch] FAIL: $*"
  exit 1
}

# Two checkouts, their folders of different lengths and with non-ASCII names.
ONE="$WORK/Prüfung/src"
TWO="$WORK/zweite Kopie 확인/the tree/src"
mkdir -p "$ONE"
cp -R "$ROOT/tests/pch-sum/." "$ONE"

HEADER=CMakeFiles/check_pch.dir/cmake_pch.hxx.gch

# build <source> [cmake options...]: configures and builds the precompiled
# header in <source>/build (everything with ALL=1).
build() {
  local src=$1
  shift
  cmake -S "$src" -B "$src/build" -G Ninja -DTW_ROOT="$ROOT" "$@" > "$WORK/configure.log" 2>&1 ||
    { cat "$WORK/configure.log"; fail "configure of $src"; }
  if [ "${ALL:-0}" = 1 ]; then
    cmake --build "$src/build" > "$WORK/build.log" 2>&1
  else
    cmake --build "$src/build" --target "$HEADER" > "$WORK/build.log" 2>&1
  fi
}

sum_of() {
  local f="$1/build/$HEADER.sum"
  [ -s "$f" ] || fail "no sum beside the header in $1"
  cat "$f"
}

# Built in two checkouts, the header gets one sum, which the compiler cache
# hashes for the header's users.
checkouts() {
  mkdir -p "$TWO"
  cp -R "$ROOT/tests/pch-sum/." "$TWO"
  ALL=1 build "$ONE" || { cat "$WORK/build.log"; fail "build of $ONE"; }
  local base
  base=$(sum_of "$ONE")
  ALL=1 build "$TWO" || { cat "$WORK/build.log"; fail "build of $TWO"; }
  [ "$(sum_of "$TWO")" = "$base" ] || fail "two checkouts of the same tree give different sums"
  grep -q "Using pch.sum file" "$CCACHE_LOGFILE" ||
    fail "the compiler cache did not hash the sum for the header's users"
}

declare -A seen=()
expect_new() {
  local what=$1 sum
  sum=$(sum_of "$ONE")
  [ -z "${seen[$sum]:-}" ] || fail "$what: the sum stayed that of ${seen[$sum]}"
  seen[$sum]=$what
}

# Every define and option of the compile is in the sum; the same ones again
# give the same sum.
options() {
  seen=()
  build "$ONE" -DCHECK_DEFINES= -DCHECK_FLAGS= || { cat "$WORK/build.log"; fail "build of $ONE"; }
  expect_new base
  local base
  base=$(sum_of "$ONE")
  build "$ONE" -DCHECK_DEFINES=TW_CHECK_EXTRA=1 || fail "build with a define"
  expect_new "a define added"
  build "$ONE" -DCHECK_DEFINES=TW_CHECK_EXTRA=2 || fail "build with a define changed"
  expect_new "a define's value changed"
  build "$ONE" -DCHECK_DEFINES= -DCHECK_FLAGS=-funsigned-char || fail "build with an option"
  expect_new "an option added"
  build "$ONE" -DCHECK_FLAGS= || fail "build as at first"
  [ "$(sum_of "$ONE")" = "$base" ] || fail "the same inputs again give another sum"
}

# So is every header the precompiled header includes; a compile that fails
# leaves no sum of the header before it.
headers() {
  seen=()
  build "$ONE" -DCHECK_DEFINES= -DCHECK_FLAGS= || { cat "$WORK/build.log"; fail "build of $ONE"; }
  expect_new base
  # A macro that only the header's users expand: the header's own text is
  # the same, its definitions are not.
  sed -i 's/TW_CHECK_LIMIT 1/TW_CHECK_LIMIT 2/' "$ONE/inner.h"
  build "$ONE" || fail "build with the included header changed"
  expect_new "a header the precompiled header includes changed"

  echo '#error broken on purpose' >> "$ONE/inner.h"
  if build "$ONE"; then
    fail "a broken header built"
  fi
  [ ! -e "$ONE/build/$HEADER.sum" ] ||
    fail "a sum is left beside a header whose compile failed"
}

case $part in
  checkouts) checkouts ;;
  options) options ;;
  headers) headers ;;
  all)
    checkouts
    options
    headers
    ;;
esac
echo "[pch] the precompiled header's sum follows its meaning ($part)"
