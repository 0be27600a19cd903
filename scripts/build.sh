#!/usr/bin/env bash
# Configures (once) and builds into build/ (or $TW_BUILD_DIR).
# Arguments are build targets; none builds everything. TW_JOBS caps the
# number of parallel compile jobs (default: every core). TW_CMAKE_ARGS adds
# configure options for a new build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${TW_BUILD_DIR:-build}
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${TW_BUILD_TYPE:-Release}" ${TW_CMAKE_ARGS:-}
fi
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$BUILD_DIR" -j"${TW_JOBS:-$(nproc)}" "${targets[@]}"
