# Sourced by the benchmarks' run.sh scripts: the source and build folders,
# installing the peer tools from Debian, and building one benchmark target.
# shellcheck shell=bash

source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build_dir="${BUILD_DIR:-$source_dir/build}"

# bench_install_missing TOOL[=PACKAGE]...: installs the package of every tool
# not on the PATH (the package is named as the tool unless given).
bench_install_missing() {
  local packages=() spec
  for spec in "$@"; do
    command -v "${spec%%=*}" >/dev/null 2>&1 || packages+=("${spec#*=}")
  done
  ((${#packages[@]})) || return 0
  echo "[bench] installing ${packages[*]}"
  local sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${packages[@]}"
}

# bench_build TARGET: configures the build folder once, then builds TARGET.
bench_build() {
  if [[ ! -f "$build_dir/build.ninja" && ! -f "$build_dir/Makefile" ]]; then
    cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  fi
  cmake --build "$build_dir" -j"${TW_JOBS:-4}" --target "$1"
}
