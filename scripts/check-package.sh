#!/usr/bin/env bash
# Builds the Debian package from a build folder into a scratch folder and
# checks it without installing it: every file belongs to root, the maintainer
# scripts parse, the desktop entries and the AppStream data pass their
# validators, the programs the entries start are in the package, the helper
# installer's polkit action names it, the programs carry the distribution's
# hardening, and lintian finds no error nor a warning with a standard mend.
#
# Usage: check-package.sh BUILD_DIR [PART FOLDER]
# Without a part, builds into a scratch folder and runs every check. The
# parts let the checks run side by side on one package: "make" builds and
# unpacks it into FOLDER, in place of what an earlier run left there;
# "contents", "hardening" and "lintian" each check what "make" left.
set -euo pipefail
usage="usage: check-package.sh BUILD_DIR [make|contents|hardening|lintian FOLDER]"
build=$(cd "${1:?$usage}" && pwd)
part=${2:-all}
case $part in
  all)
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    ;;
  make | contents | hardening | lintian)
    scratch=${3:?$usage}
    ;;
  *)
    echo "$usage" >&2
    exit 2
    ;;
esac
fail=0

# The sanitized build's programs are several times larger and nothing ships
# from it: its package leaves out the shared-library dependency scan, which
# took most of the check's time there (the layout checked is the same).
make_package() {
  local cpack_args=()
  if grep -qx 'TW_SANITIZE:BOOL=ON' "$build/CMakeCache.txt"; then
    cpack_args+=(-D CPACK_DEBIAN_PACKAGE_SHLIBDEPS=OFF)
  fi
  # What an earlier run left must not pass for this build's package.
  rm -rf --one-file-system -- "$scratch/out" "$scratch/control" "$scratch/root"
  mkdir -p "$scratch"
  cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" "${cpack_args[@]}" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; echo "[package] cpack failed"; exit 1; }
  local deb
  deb=$(ls "$scratch"/out/tarnwick_*.deb)
  dpkg-deb -e "$deb" "$scratch/control"
  dpkg-deb -x "$deb" "$scratch/root"
  # cpack's staging copy: the package holds the same.
  rm -rf --one-file-system -- "$scratch/out/_CPack_Packages"
}

# The entries, the maintainer scripts, the desktop entries and the AppStream
# data, and the files they name.
check_contents() {
  local f p exec icon path
  # Owner and group of every entry of the data archive.
  if dpkg-deb -c "$deb" | awk '$2 != "root/root" { print; bad = 1 } END { exit bad }'; then :; else
    echo "[package] entries not owned by root (above)"; fail=1
  fi

  # A maintainer script that does not parse stops every later install or
  # removal of the package.
  for f in "$scratch"/control/preinst "$scratch"/control/postinst "$scratch"/control/prerm "$scratch"/control/postrm; do
    [ -e "$f" ] || continue
    sh -n "$f" || { echo "[package] $(basename "$f") does not parse"; fail=1; }
  done

  for f in "$scratch"/root/usr/share/applications/*.desktop; do
    desktop-file-validate "$f" || { echo "[package] $(basename "$f") is not valid"; fail=1; }
    exec=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$f")
    [ -x "$scratch/root$exec" ] || { echo "[package] $(basename "$f") starts $exec, which the package lacks"; fail=1; }
    icon=$(sed -n 's/^Icon=//p' "$f")
    [ -f "$scratch/root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] ||
      { echo "[package] $(basename "$f") names the icon $icon, which the package lacks"; fail=1; }
  done
  for f in "$scratch"/root/usr/share/metainfo/*.xml; do
    appstreamcli validate --no-net "$f" >"$scratch/as.log" 2>&1 ||
      { cat "$scratch/as.log"; echo "[package] $(basename "$f") is not valid"; fail=1; }
  done
  for p in Tarnwick TarnwickMenubar com.quelvo.Tarnwick.helper com.quelvo.Tarnwick.helper-installer tarnwick-diskimage libtw_imagedecode.so libtw_media.so; do
    [ -f "$scratch/root/usr/lib/tarnwick/$p" ] || { echo "[package] usr/lib/tarnwick/$p is missing"; fail=1; }
  done

  # The administrator prompt of the helper's installer names an action whose
  # path is the installer the package ships.
  local policy="$scratch/root/usr/share/polkit-1/actions/com.quelvo.Tarnwick.helper-installer.policy"
  if [ -f "$policy" ]; then
    path=$(sed -n 's|.*key="org.freedesktop.policykit.exec.path">\([^<]*\)<.*|\1|p' "$policy")
    [ -n "$path" ] && [ -x "$scratch/root$path" ] ||
      { echo "[package] the installer's polkit action names $path, which the package lacks"; fail=1; }
  else
    echo "[package] the installer's polkit action is missing"; fail=1
  fi
  # Without its action, polkit refuses every change the helper asks about.
  [ -f "$scratch/root/usr/share/polkit-1/actions/com.quelvo.Tarnwick.helper.policy" ] ||
    { echo "[package] the helper's polkit action is missing"; fail=1; }
}

# Every program and library is built with the distribution's hardening, as
# the package is made from this build (the sanitized build's leaves out the
# fortified calls, which the sanitizer checks itself): full RELRO (bind-now),
# position-independent programs, and fortified calls wherever the program
# calls a function that has a fortified form. The functions are lintian's
# list of those forms.
check_hardening() {
  local fortifiable=/usr/share/lintian/data/binaries/hardened-functions
  local sanitized=0 fortified=1 f p dynamic imported
  grep -qx 'TW_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" && sanitized=1
  # An unoptimised (Debug) build cannot fortify calls either.
  [ "$sanitized" -eq 0 ] && ! grep -qx 'CMAKE_BUILD_TYPE:STRING=Debug' "$build/CMakeCache.txt" || fortified=0
  for f in "$scratch"/root/usr/lib/tarnwick/*; do
    [ -f "$f" ] && [ ! -L "$f" ] || continue
    p=$(basename "$f")
    dynamic=$(readelf -dW "$f")
    grep -qE '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*[[:space:]]NOW' <<<"$dynamic" ||
      { echo "[package] $p is not bound at start (no BIND_NOW): built without -z now"; fail=1; }
    readelf -lW "$f" | grep -q GNU_RELRO || { echo "[package] $p has no RELRO segment"; fail=1; }
    if [ -x "$f" ] && [ "${p%.so}" = "$p" ]; then
      readelf -hW "$f" | grep -qE 'Type:[[:space:]]+DYN' && grep -qE '\(FLAGS_1\).*PIE' <<<"$dynamic" ||
        { echo "[package] $p is not a position-independent program"; fail=1; }
    fi
    if [ "$fortified" -eq 1 ] && [ -f "$fortifiable" ]; then
      imported=$(nm -D --undefined-only "$f" | awk '{ print $NF }' | sed 's/@.*//')
      if grep -qxFf <(grep -v '^#' "$fortifiable" | sed '/^$/d') <<<"$imported" &&
        ! grep -qE '^__.+_chk$' <<<"$imported"; then
        echo "[package] $p calls functions that have fortified forms, and none fortified: built without _FORTIFY_SOURCE"; fail=1
      fi
    fi
  done
}

# What lintian calls an error, a Debian archive refuses.
# Its warnings and notes that have a standard mend (the hardening ones are
# notes) are mended, and stay so.
# Fortified calls are checked above, by any checked call the program makes:
# lintian counts only the checked forms of the functions in its own list, so
# a fortified program whose calls of those (the helper's read, poll, recv and
# readlink) all have sizes known only at run time, which glibc cannot check,
# is named by lintian all the same.
check_lintian() {
  local mended='hardening-no-(bindnow|pie|relro)|maintainer-script-calls-systemctl|extended-description-line-too-long|description-synopsis'
  if command -v lintian >/dev/null 2>&1; then
    lintian --fail-on error --display-info --tag-display-limit 0 "$deb" >"$scratch/lintian.log" 2>&1 ||
      { grep -v '^running with root privileges' "$scratch/lintian.log"; echo "[package] lintian reports errors (above)"; fail=1; }
    if grep -E "^[EWI]: [^ ]+: ($mended)" "$scratch/lintian.log"; then
      echo "[package] lintian reports the warnings above, which have a standard mend"; fail=1
    fi
  else
    echo "[package] lintian is missing (scripts/setup.sh installs it)"; fail=1
  fi
}

if [ "$part" = all ] || [ "$part" = make ]; then
  make_package
fi
deb=$(ls "$scratch"/out/tarnwick_*.deb 2>/dev/null) && [ -d "$scratch/root" ] ||
  { echo "[package] no package unpacked in $scratch: its make part has not run"; exit 1; }
case $part in
  contents) check_contents ;;
  hardening) check_hardening ;;
  lintian) check_lintian ;;
  all)
    check_contents
    check_hardening
    check_lintian
    ;;
esac

[ "$fail" -eq 0 ] && echo "[package] $(basename "$deb"): $part passed"
exit "$fail"
