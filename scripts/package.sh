#!/usr/bin/env bash
# Builds the Debian package of the apps (build/tarnwick_<version>_<arch>.deb).
# Install it with: sudo apt-get install ./build/tarnwick_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
BUILD_DIR=${TW_BUILD_DIR:-build}
cd "$BUILD_DIR"
cpack -G DEB -B "$PWD" >/dev/null
ls -1 "$PWD"/tarnwick_*.deb
