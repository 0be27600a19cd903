#!/usr/bin/env bash
# Configures (once) and builds into build/ (or $TW_BUILD_DIR).
# Arguments are build targets; none builds everything. TW_JOBS caps the
# number of parallel compile jobs (default: every core). TW_CMAKE_ARGS adds
# configure options for a new build folder. TW_CMAKE_REQUIRE names options
# (-DNAME=VALUE) an existing folder must have: where its cache says
# otherwise, it is configured again with them (the test command needs the
# tests of a folder the run command made without them).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${TW_BUILD_DIR:-build}
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${TW_BUILD_TYPE:-Release}" ${TW_CMAKE_ARGS:-} ${TW_CMAKE_REQUIRE:-}
else
  for option in ${TW_CMAKE_REQUIRE:-}; do
    setting=${option#-D}
    name=${setting%%=*}
    if ! grep -qxE "${name}:[A-Z]+=${setting#*=}" "$BUILD_DIR/CMakeCache.txt"; then
      cmake -S . -B "$BUILD_DIR" ${TW_CMAKE_REQUIRE}
      break
    fi
  done
fi
jobs=${TW_JOBS:-$(nproc)}
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$BUILD_DIR" -j"$jobs" "${targets[@]}"
