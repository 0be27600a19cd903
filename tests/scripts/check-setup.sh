#!/usr/bin/env bash
# Runs scripts/setup.sh against stand-ins for dpkg-query, apt-get and sudo on
# the PATH, for each set of packages dpkg could report installed. The set-up
# asks apt for no package that would replace one installed (fuse and fuse3
# break each other, and either gives a fusermount) and tells apt never to
# remove a package.
set -euo pipefail
# "packages" checks what apt is asked for, "lock" the wait for apt's lock.
part=${1:-packages}
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Every package the set-up names, read from its own lists.
mapfile -t listed < <(sed -n '/^[A-Z_]*PACKAGES=(/,/)/p' "$source_dir/scripts/setup.sh" | grep -v '^ *#' |
                      sed -E 's/^[A-Z_]*PACKAGES=\(//; s/\).*$//' | tr -s ' ' '\n' | sed '/^$/d' | grep -vxE 'fuse3?' | sort -u)
[ "${#listed[@]}" -gt 10 ] || { echo "[setup-test] could not read the set-up's package list"; exit 1; }

mkdir "$scratch/bin"
cat >"$scratch/bin/dpkg-query" <<'STANDIN'
#!/bin/sh
# -W -f=FORMAT NAME...: a line for each name listed as installed.
shift 2
printf '%s\n' "$@" | awk 'NR == FNR { have[$0]; next } $0 in have { print $0 " install ok installed" }' "$TW_INSTALLED" -
exit 0
STANDIN
# apt-get as apt behaves at a lock another program holds: without a lock
# timeout it gives up at once; with one it waits for the lock. Each call is
# logged without the timeout, which every call must name.
cat >"$scratch/bin/apt-get" <<'STANDIN'
#!/bin/sh
timeout=
if [ "$1" = -o ] && [ "${2%%=*}" = DPkg::Lock::Timeout ]; then timeout=${2#*=}; shift 2; fi
[ -n "$timeout" ] || echo "no lock timeout: $*" >>"$TW_APT_LOG.errors"
if ! flock -n "$TW_APT_LOCKS" true; then
  echo "held when asked: $*" >>"$TW_APT_LOG.errors"
  [ -n "$timeout" ] || { echo "E: Could not get lock $TW_APT_LOCKS" >&2; exit 100; }
  flock -w "$timeout" "$TW_APT_LOCKS" true || exit 100
fi
printf '%s\n' "$*" >>"$TW_APT_LOG"
printf 'apt-get %s\n' "$*"
STANDIN
cat >"$scratch/bin/sudo" <<'STANDIN'
#!/bin/sh
exec "$@"
STANDIN
chmod 755 "$scratch/bin/"*
# apt's lock in the fixture: the machine's own may be held by anyone.
export TW_APT_LOCKS="$scratch/apt-lock"
: >"$TW_APT_LOCKS"

fail=0
if [ "$part" = packages ]; then
# name | installed besides the listed ones | listed ones missing | the install line expected ("" for none)
while IFS='|' read -r name extra absent expected; do
  : >"$scratch/installed"
  for p in "${listed[@]}"; do
    [[ " $absent " == *" $p "* ]] || echo "$p" >>"$scratch/installed"
  done
  for p in $extra; do echo "$p" >>"$scratch/installed"; done
  # The list may once again name fuse or fuse3 itself: what dpkg reports
  # is only what the case says.
  grep -vxE 'fuse3?' "$scratch/installed" >"$scratch/installed.new" || true
  for p in $extra; do echo "$p" >>"$scratch/installed.new"; done
  mv "$scratch/installed.new" "$scratch/installed"
  : >"$scratch/apt.log"
  if ! TW_INSTALLED="$scratch/installed" TW_APT_LOG="$scratch/apt.log" PATH="$scratch/bin:$PATH" \
      bash "$source_dir/scripts/setup.sh" >"$scratch/out.log" 2>&1; then
    cat "$scratch/out.log"; echo "[setup-test] $name: the set-up failed"; fail=1; continue
  fi
  if [ -s "$scratch/apt.log.errors" ]; then
    echo "[setup-test] $name: $(cat "$scratch/apt.log.errors")"; fail=1; rm -f "$scratch/apt.log.errors"
  fi
  actual=$(grep '^install' "$scratch/apt.log" || true)
  if [ "$actual" != "$expected" ]; then
    echo "[setup-test] $name: apt-get was asked: ${actual:-nothing}"
    echo "[setup-test] $name: expected:         ${expected:-nothing}"
    fail=1
  fi
  # Whatever it installs, apt is never asked for fuse where fuse3 is in
  # place, nor for fuse3 where fuse is.
  for p in $extra; do
    other=fuse; [ "$p" = fuse ] && other=fuse3
    if grep -qw -- "$other" <<<"$actual" && ! grep -qw -- "$other" <<<"$extra"; then
      echo "[setup-test] $name: asks for $other, which would remove $p"; fail=1
    fi
  done
done <<'TABLE'
fuse3 installed, nothing missing|fuse3||
fuse3 installed, another package missing|fuse3|lintian|install -y -qq --no-install-recommends --no-remove lintian
fuse installed, another package missing|fuse|lintian|install -y -qq --no-install-recommends --no-remove lintian
both installed, another package missing|fuse fuse3|lintian|install -y -qq --no-install-recommends --no-remove lintian
neither installed|||install -y -qq --no-install-recommends --no-remove fuse3
neither installed, another package missing||lintian|install -y -qq --no-install-recommends --no-remove lintian fuse3
TABLE

# The run command installs what building and running need, and none of the
# test toolchain: not on a desktop, and without a display only the virtual
# one it starts. The test command installs all of it. Each says what it will
# install before apt is asked.
test_only=(clang-14 libclang-rt-14-dev lld-14 gdb libgtest-dev libgmock-dev libbenchmark-dev lintian appstream
           desktop-file-utils openbox xterm dbus-x11 at-spi2-core gnome-keyring libxtst-dev libglib2.0-bin gvfs)
headless=(xvfb xauth)
needed=(cmake ninja-build qt6-base-dev libheif-dev sox gocryptfs fuse2fs pkexec fuse3)
# name | purpose | display | must be asked | must not be asked
while IFS='|' read -r name purpose display wanted unwanted; do
  : >"$scratch/installed"
  : >"$scratch/apt.log"
  if ! env -u DISPLAY -u WAYLAND_DISPLAY ${display:+DISPLAY=$display} TW_INSTALLED="$scratch/installed" \
      TW_APT_LOG="$scratch/apt.log" PATH="$scratch/bin:$PATH" \
      bash "$source_dir/scripts/setup.sh" $purpose >"$scratch/out.log" 2>&1; then
    cat "$scratch/out.log"; echo "[setup-test] $name: the set-up failed"; fail=1; continue
  fi
  if [ -s "$scratch/apt.log.errors" ]; then
    echo "[setup-test] $name: $(cat "$scratch/apt.log.errors")"; fail=1; rm -f "$scratch/apt.log.errors"
  fi
  asked=" $(grep '^install' "$scratch/apt.log" | sed 's/^install -y -qq --no-install-recommends --no-remove //') "
  for p in $wanted; do
    [[ "$asked" == *" $p "* ]] || { echo "[setup-test] $name: $p was not asked for"; fail=1; }
  done
  for p in $unwanted; do
    [[ "$asked" != *" $p "* ]] || { echo "[setup-test] $name: $p, which only the tests need, was asked for"; fail=1; }
  done
  said=$(grep -n '^\[setup\] installing' "$scratch/out.log" | head -1)
  first_apt=$(grep -n '^apt-get install' "$scratch/out.log" | head -1 | cut -d: -f1)
  if [ -z "$said" ] || [ -z "$first_apt" ] || [ "${said%%:*}" -gt "$first_apt" ]; then
    echo "[setup-test] $name: what is installed was not said before apt was asked"; fail=1
  elif [ " $(sed 's/^[^:]*: //' <<<"${said#*:}") " != "$asked" ]; then
    echo "[setup-test] $name: said ${said#*:}, asked$asked"; fail=1
  fi
done <<TABLE
the run command on a desktop|run|:0|${needed[*]}|${test_only[*]} ${headless[*]}
the run command without a display|run||${needed[*]} ${headless[*]}|${test_only[*]}
the test command|||${needed[*]} ${test_only[*]} ${headless[*]}|
TABLE
fi

if [ "$part" = lock ]; then
# apt's lock held by another program (unattended-upgrades, PackageKit): the
# set-up says whose it is and that it waits, waits for it, and only then asks
# apt, which it gives a lock timeout as well.
: >"$scratch/installed"
: >"$scratch/apt.log"
rm -f "$scratch/apt.log.errors"
mkfifo "$scratch/release" "$scratch/setup.out"
flock "$TW_APT_LOCKS" -c "read -r _ <'$scratch/release'" &
holder=$!
# The lock is taken once flock runs its command.
until ! flock -n "$TW_APT_LOCKS" true; do :; done
TW_INSTALLED="$scratch/installed" TW_APT_LOG="$scratch/apt.log" PATH="$scratch/bin:$PATH" TW_APT_LOCK_WAIT=600 \
  bash "$source_dir/scripts/setup.sh" run >"$scratch/setup.out" 2>&1 &
setup=$!
said=
while IFS= read -r line; do
  printf '%s\n' "$line" >>"$scratch/held.log"
  case "$line" in
    *"is using the package manager; waiting for it to finish"*)
      said=1
      [ ! -s "$scratch/apt.log" ] || { echo "[setup-test] held lock: apt was asked before the lock was free"; fail=1; }
      echo >"$scratch/release" ;;
  esac
done <"$scratch/setup.out"
status=0
wait "$setup" || status=$?
# A set-up that never said it waits has not let the holder go.
[ -n "$said" ] || echo >"$scratch/release"
wait "$holder" || true
if [ -z "$said" ] || [ "$status" -ne 0 ] || ! grep -q '^install ' "$scratch/apt.log" || [ -s "$scratch/apt.log.errors" ]; then
  echo "[setup-test] held lock: status $status; the set-up printed:"; sed 's/^/    /' "$scratch/held.log"
  [ ! -s "$scratch/apt.log.errors" ] || sed 's/^/    apt: /' "$scratch/apt.log.errors"
  fail=1
fi
fi

if [ "$part" = packages ]; then
grep -qE '^bash scripts/setup.sh run$' "$source_dir/scripts/run.sh" ||
  { echo "[setup-test] the run command does not ask the set-up for running alone"; fail=1; }
fi

[ "$fail" -eq 0 ] && echo "[setup-test] every case passed"
exit "$fail"
