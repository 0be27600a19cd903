#!/usr/bin/env bash
# Runs scripts/setup.sh against stand-ins for dpkg-query, apt-get and sudo on
# the PATH, for each set of packages dpkg could report installed. The set-up
# asks apt for no package that would replace one installed (fuse and fuse3
# break each other, and either gives a fusermount) and tells apt never to
# remove a package.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Every package the set-up names, read from its own list.
mapfile -t listed < <(sed -n '/^PACKAGES=(/,/^)/p' "$source_dir/scripts/setup.sh" | sed '1d;$d' | tr -s ' ' '\n' | sed '/^$/d')
[ "${#listed[@]}" -gt 10 ] || { echo "[setup-test] could not read the set-up's package list"; exit 1; }

mkdir "$scratch/bin"
cat >"$scratch/bin/dpkg-query" <<'STANDIN'
#!/bin/sh
# -W -f=FORMAT NAME...: a line for each name listed as installed.
shift 2
printf '%s\n' "$@" | awk 'NR == FNR { have[$0]; next } $0 in have { print $0 " install ok installed" }' "$TW_INSTALLED" -
exit 0
STANDIN
cat >"$scratch/bin/apt-get" <<'STANDIN'
#!/bin/sh
printf '%s\n' "$*" >>"$TW_APT_LOG"
STANDIN
cat >"$scratch/bin/sudo" <<'STANDIN'
#!/bin/sh
exec "$@"
STANDIN
chmod 755 "$scratch/bin/"*

fail=0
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

[ "$fail" -eq 0 ] && echo "[setup-test] every case passed"
exit "$fail"
