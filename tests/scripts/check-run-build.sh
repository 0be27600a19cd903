#!/usr/bin/env bash
# Runs scripts/run.sh on stand-in projects whose build fails: the person
# sees why (the compiler's or cmake's own error) and where the whole build
# log is, and the run command ends with a failure before starting anything.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail=0
# name | CMakeLists.txt body | what the person must see
while IFS='|' read -r name cmake_body expected; do
  project="$scratch/$name"
  mkdir -p "$project/scripts"
  cp "$source_dir/scripts/run.sh" "$source_dir/scripts/build.sh" "$project/scripts/"
  # Nothing to install for the stand-in.
  printf '#!/usr/bin/env bash\nexit 0\n' >"$project/scripts/setup.sh"
  printf 'int main() { return 0; }\n' >"$project/fine.cpp"
  printf 'int main() { return tw_stand_in_undeclared_name; }\n' >"$project/broken.cpp"
  printf 'cmake_minimum_required(VERSION 3.20)\nproject(StandIn CXX)\n%b\n' "$cmake_body" >"$project/CMakeLists.txt"
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY TW_JOBS=1 bash "$project/scripts/run.sh" >"$scratch/out.log" 2>&1 || status=$?
  if [ "$status" -eq 0 ]; then
    echo "[run-test] $name: the run command said nothing failed"; fail=1
  fi
  if ! grep -qF "$expected" "$scratch/out.log"; then
    echo "[run-test] $name: the error ($expected) was not shown; the run command printed:"
    sed 's/^/    /' "$scratch/out.log"; fail=1
  fi
  log=$(sed -n 's/^\[run\] the whole build log: //p' "$scratch/out.log")
  if [ -z "$log" ] || ! grep -qF "$expected" "$log" 2>/dev/null; then
    echo "[run-test] $name: the whole build log was not named, or does not hold the error"; fail=1
  fi
done <<'TABLE'
a compiler error|add_executable(Tarnwick broken.cpp)\nadd_executable(TarnwickMenubar fine.cpp)|tw_stand_in_undeclared_name
a configure error|message(FATAL_ERROR "tw-stand-in cannot be configured")|tw-stand-in cannot be configured
TABLE

[ "$fail" -eq 0 ] && echo "[run-test] every case passed"
exit "$fail"
