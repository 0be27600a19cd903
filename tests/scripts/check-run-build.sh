#!/usr/bin/env bash
# Runs scripts/run.sh on stand-in projects whose build fails: the person
# sees why (the compiler's or cmake's own error, however long) and where the
# whole build log is, and the run command ends with a failure before starting
# anything; a build folder this account cannot write is told as such.
set -euo pipefail
# "errors" runs the failing builds, "owned" the folder of another user;
# nothing runs both.
part=${1:-errors}
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail=0
if [ "$part" = errors ]; then
# name | CMakeLists.txt body | what the person must see
while IFS='|' read -r name cmake_body expected; do
  project="$scratch/$name"
  mkdir -p "$project/scripts"
  cp "$source_dir/scripts/run.sh" "$source_dir/scripts/build.sh" "$project/scripts/"
  # Nothing to install for the stand-in.
  printf '#!/usr/bin/env bash\nexit 0\n' >"$project/scripts/setup.sh"
  printf 'int main() { return 0; }\n' >"$project/fine.cpp"
  printf 'int main() { return tw_stand_in_undeclared_name; }\n' >"$project/broken.cpp"
  # An error of about 2 MB, far more than is shown: the first error comes
  # first, then 700 more of long names (few names keep the compiler's
  # spelling suggestions quick).
  long=$(printf '%0900d' 0)
  { printf 'int main() { return tw_stand_in_undeclared_name; }\n'
    for i in $(seq 700); do printf 'int tw_f%d() { return tw_stand_in_other_undeclared_name_%d_%s; }\n' "$i" "$i" "$long"; done
  } >"$project/huge.cpp"
  printf 'cmake_minimum_required(VERSION 3.20)\nproject(StandIn CXX)\n%b\n' "$cmake_body" >"$project/CMakeLists.txt"
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY TW_JOBS=1 bash "$project/scripts/run.sh" >"$scratch/out.log" 2>&1 || status=$?
  if [ "$status" -ne 1 ]; then
    echo "[run-test] $name: the run command ended with status $status, not 1 (a failure it said)"; fail=1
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
a compiler error of 2 MB|add_executable(Tarnwick huge.cpp)\nadd_executable(TarnwickMenubar fine.cpp)|tw_stand_in_undeclared_name
TABLE
fi

if [ "$part" = owned ]; then
# A build folder left by an earlier run as root: the run command says so and
# how to mend it, builds nothing, and never shows the old log as this
# build's error. As root the folder belongs to root and the run is a normal
# user's (nobody); as a normal user the suite cannot make root's folder, so a
# folder it cannot write stands in.
project="$scratch/owned"
mkdir -p "$project/scripts" "$project/build"
cp "$source_dir/scripts/run.sh" "$source_dir/scripts/build.sh" "$project/scripts/"
printf '#!/usr/bin/env bash\nexit 0\n' >"$project/scripts/setup.sh"
printf 'cmake_minimum_required(VERSION 3.20)\nproject(StandIn CXX)\n' >"$project/CMakeLists.txt"
printf 'FAILED: an old error of an earlier build\n' >"$project/build/run-build.log"
status=0
if [ "$(id -u)" -eq 0 ]; then
  chmod 755 "$scratch"
  chown -R nobody:nogroup "$project"
  chown root:root "$project/build" "$project/build/run-build.log"
  expected="belong to root"
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$project" setpriv --reuid=nobody --regid=nogroup --clear-groups \
    bash "$project/scripts/run.sh" >"$scratch/out.log" 2>&1 || status=$?
else
  chmod 555 "$project/build"
  expected="cannot be written by this account"
  env -u DISPLAY -u WAYLAND_DISPLAY bash "$project/scripts/run.sh" >"$scratch/out.log" 2>&1 || status=$?
  chmod 755 "$project/build"
fi
if [ "$status" -ne 1 ] || ! grep -qF "$expected" "$scratch/out.log" || grep -qF "the build failed" "$scratch/out.log" ||
   grep -qF "an old error" "$scratch/out.log"; then
  echo "[run-test] a build folder this account cannot write: status $status, and the run command printed:"
  sed 's/^/    /' "$scratch/out.log"; fail=1
fi
fi

[ "$fail" -eq 0 ] && echo "[run-test] every case passed"
exit "$fail"
