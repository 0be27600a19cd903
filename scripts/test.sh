#!/usr/bin/env bash
# Installs what is missing, builds everything, and runs every test offscreen
# on a private session bus. The last line is CTest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
# Every fuzz target for a bounded time (a small clang build of its own).
bash scripts/fuzz.sh
export QT_QPA_PLATFORM=offscreen
BUILD_DIR=${TW_BUILD_DIR:-build}
exec dbus-run-session -- ctest --test-dir "$BUILD_DIR" --output-on-failure -j"${TW_JOBS:-$(nproc)}" --timeout 600
