#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the apps need.
# Safe to run again: only what is missing is installed.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ccache gdb
  clang-14 libclang-rt-14-dev lld-14
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-multimedia-dev libqt6svg6 qt6-image-formats-plugins
  libssl-dev openssl
  libgtest-dev libgmock-dev libbenchmark-dev libgs-common
  libpoppler-qt6-dev libheif-dev libexiv2-dev libjpeg-dev libpng-dev libtiff-dev libwebp-dev zlib1g-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libgif-dev
  dbus dbus-x11 xvfb xauth openbox libx11-dev libxtst-dev at-spi2-core
  xterm libxcb-xfixes0-dev
  adwaita-icon-theme sound-theme-freedesktop sox libsox-fmt-all
  fonts-dejavu-core
  gocryptfs fuse2fs e2fsprogs libsecret-1-dev libpam0g-dev gnome-keyring
  libsqlite3-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  python3
  libicu-dev
  libxcb1-dev
  libxcb-res0-dev
  tar unzip curl
  pkexec desktop-file-utils appstream dpkg-dev lintian
  libglib2.0-bin gvfs
)

# FUSE's mount helper: the vaults need a fusermount, and fuse3 (which also
# gives the name fusermount) and fuse (FUSE 2) each bring one. fuse3 breaks
# fuse, so asking for either by name where the other is installed would
# remove it, and with fuse3 the desktop's portal and gvfs. Whichever is
# present serves; where neither is, fuse3.
FUSERMOUNT_PACKAGES=(fuse3 fuse)

# One query for the whole list: what is not reported as installed is missing.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" "${FUSERMOUNT_PACKAGES[@]}" 2>/dev/null |
            awk '$NF == "installed" && $(NF-1) == "ok" { print $1 }' || true)
declare -A have=()
while read -r p; do
  [ -z "$p" ] || have[$p]=1
done <<<"$installed"
missing=()
for p in "${PACKAGES[@]}"; do
  [ -n "${have[$p]:-}" ] || missing+=("$p")
done
fusermount_found=0
for p in "${FUSERMOUNT_PACKAGES[@]}"; do
  [ -z "${have[$p]:-}" ] || fusermount_found=1
done
[ "$fusermount_found" -eq 1 ] || missing+=("${FUSERMOUNT_PACKAGES[0]}")

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "[setup] installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  # Never at the cost of a package already installed: where one would have
  # to go, apt stops and says which.
  $SUDO apt-get install -y -qq --no-install-recommends --no-remove "${missing[@]}"
fi
