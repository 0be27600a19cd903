#!/usr/bin/env bash
# Compile launcher of the shared precompiled headers' carriers.
# Usage: pch-launcher.sh <source dir> <build dir> <compiler cache> <compiler> <args...>
#
# Runs the compile through the compiler cache. When it builds a precompiled
# header (an output ending in .gch) it then writes <header>.gch.sum beside it.
# With CCACHE_PCH_EXTSUM=1 the cache hashes that small file, not the header
# of 130-180 MB, for every object that uses the header: without it a clean
# checkout's build read the header again for each of about a thousand hits.
#
# The sum stands for what the header means, so it must change whenever the
# header could: the compiler's identity, every argument of the compile, and
# the header's whole preprocessed text with its macro definitions. The source
# and build folders are written as fixed names, so two checkouts of the same
# tree agree (a .gch itself is never byte-for-byte the same twice).
#
# A sum that is missing lets the cache fall back to hashing the header
# itself; a stale one would let it reuse a wrong object. So the old sum goes
# before the compile, and any doubt while writing the new one leaves none.
set -u
src=$1
bin=$2
shift 2
# "$@" is now: <compiler cache> <compiler> <args...>

out=
prev=
for a in "$@"; do
  [ "$prev" = -o ] && out=$a
  prev=$a
done
case $out in
  *.gch) ;;
  *) exec "$@" ;;
esac

sum=$out.sum
rm -f -- "$sum" || exit 1
"$@" || exit $?

compiler=$2
shift 2
args=("$@")

# Longest folder first: the build folder is often inside the source folder.
map_arg() {
  local a=$1
  if [ ${#bin} -ge ${#src} ]; then
    a=${a//"$bin"/@TW_BUILD@}
    a=${a//"$src"/@TW_SOURCE@}
  else
    a=${a//"$src"/@TW_SOURCE@}
    a=${a//"$bin"/@TW_BUILD@}
  fi
  printf '%s' "$a"
}

sed_escape() {
  printf '%s' "$1" | sed -e 's/[][\/.*^$&]/\\&/g'
}

write_sum() {
  # Folder names sed cannot take as one line are not mapped: no sum then.
  case $src$bin in *$'\n'*) return 1 ;; esac
  local first second
  if [ ${#bin} -ge ${#src} ]; then
    first="s/$(sed_escape "$bin")/@TW_BUILD@/g"
    second="s/$(sed_escape "$src")/@TW_SOURCE@/g"
  else
    first="s/$(sed_escape "$src")/@TW_SOURCE@/g"
    second="s/$(sed_escape "$bin")/@TW_BUILD@/g"
  fi

  # The same compile, preprocessed with its macro definitions kept, written
  # to standard output instead of the header and without a dependency file.
  local pre=() skip=0 a
  for a in "${args[@]}"; do
    if [ $skip = 1 ]; then
      skip=0
      continue
    fi
    case $a in
      -o | -MF | -MT | -MQ) skip=1 ;;
      -c | -MD | -MMD) ;;
      *) pre+=("$a") ;;
    esac
  done

  local cc1plus
  cc1plus=$("$compiler" -print-prog-name=cc1plus 2>/dev/null) || cc1plus=

  set -o pipefail
  {
    echo "compiler"
    "$compiler" -v 2>&1 || return 1
    if [ -f "$cc1plus" ]; then
      sha256sum < "$cc1plus" || return 1
    fi
    echo "arguments"
    for a in "${args[@]}"; do
      map_arg "$a"
      printf '\0'
    done
    echo "preprocessed"
    "$compiler" "${pre[@]}" -E -dD -o - | sed -e "$first" -e "$second" || return 1
  } | sha256sum > "$sum.tmp" || return 1
  mv -f -- "$sum.tmp" "$sum"
}

if ! write_sum; then
  echo "[pch] could not write $sum; the compiler cache hashes the whole header" >&2
  rm -f -- "$sum" "$sum.tmp"
fi
exit 0
