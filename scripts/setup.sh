#!/usr/bin/env bash
# Installs the Debian packages that are missing for a purpose:
#   scripts/setup.sh run    building the apps and running them (the run command)
#   scripts/setup.sh demo   that, and what makes the sample home (scripts/demo.sh)
#   scripts/setup.sh        all of that and the test toolchain (the test command)
# It says what it will install and why before it does. Safe to run again:
# only what is missing is installed, and nothing is ever removed.
set -euo pipefail

PURPOSE=${1:-all}
case "$PURPOSE" in
  run | demo | all) ;;
  *) echo "[setup] usage: scripts/setup.sh [run|demo|all]" >&2; exit 2 ;;
esac

# What configuring and building the apps needs (the sounds are converted with
# sox and the symbols copied from the Adwaita theme at build time; dpkg-dev
# gives the distribution's hardening flags).
BUILD_PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache dpkg-dev
  qt6-base-dev qt6-base-dev-tools qt6-base-private-dev qt6-svg-dev qt6-multimedia-dev libqt6svg6 qt6-image-formats-plugins
  libssl-dev openssl
  libpoppler-qt6-dev libheif-dev libexiv2-dev libjpeg-dev libpng-dev libtiff-dev zlib1g-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libgif-dev libwebp-dev
  libxcb1-dev libxcb-xfixes0-dev libxcb-res0-dev
  libsecret-1-dev libpam0g-dev libsqlite3-dev libicu-dev libext2fs-dev
  adwaita-icon-theme sound-theme-freedesktop sox libsox-fmt-all
)

# What the apps call on at run time: the session bus, the vaults' tools,
# media playback, archive listings and the helper's installation.
RUN_PACKAGES=(
  dbus
  gocryptfs fuse2fs e2fsprogs
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  tar unzip pkexec
)

# Without a display the run command starts a virtual one.
HEADLESS_PACKAGES=(xvfb xauth)

# What the sample home's fragments and its loopback update services use.
DEMO_PACKAGES=(python3 curl)

# What only the tests, the fuzz targets, the galleries and the package check
# need.
TEST_PACKAGES=(
  git gdb
  clang-14 libclang-rt-14-dev lld-14
  libgtest-dev libgmock-dev libbenchmark-dev
  dbus-x11 xvfb xauth openbox libx11-dev libxtst-dev at-spi2-core xterm
  python3-xdg dex xfce4-session
  gnome-session-bin mate-session-manager lxqt-session sway gsettings-desktop-schemas locales
  systemd
  emacs-nox
  libgs-common
  fonts-dejavu-core
  gnome-keyring
  desktop-file-utils appstream lintian
  libglib2.0-bin gvfs
  exfat-fuse exfatprogs ffmpeg
  imagemagick libjpeg-turbo-progs webp libavif-bin libheif-examples libimage-exiftool-perl
  acl bindfs sshfs openssh-sftp-server
)

# FUSE's mount helper: the vaults need a fusermount, and fuse3 (which also
# gives the name fusermount) and fuse (FUSE 2) each bring one. fuse3 breaks
# fuse, so asking for either by name where the other is installed would
# remove it, and with fuse3 the desktop's portal and gvfs. Whichever is
# present serves; where neither is, fuse3.
FUSERMOUNT_PACKAGES=(fuse3 fuse)

PACKAGES=("${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}")
if [ "$PURPOSE" = run ] || [ "$PURPOSE" = demo ]; then
  [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ] || PACKAGES+=("${HEADLESS_PACKAGES[@]}")
fi
[ "$PURPOSE" = run ] || PACKAGES+=("${DEMO_PACKAGES[@]}")
[ "$PURPOSE" != all ] || PACKAGES+=("${TEST_PACKAGES[@]}")
# Each name once, in the order first given.
declare -A seen=()
unique=()
for p in "${PACKAGES[@]}"; do
  [ -n "${seen[$p]:-}" ] || unique+=("$p")
  seen[$p]=1
done
PACKAGES=("${unique[@]}")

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

# apt's locks: its own, its lists', its archives' and dpkg's. On a new
# desktop unattended-upgrades and PackageKit hold them often, for minutes.
APT_LOCKS=${TW_APT_LOCKS:-/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock}
LOCK_WAIT=${TW_APT_LOCK_WAIT:-900}

# The program that holds one of apt's locks, as "name (pid N)"; fails when
# none is held. The kernel's table of locks names each by its file's device
# and inode, so no right to read the holder is needed.
apt_lock_holder() {
  local f dev ino major minor id pid
  for f in $APT_LOCKS; do
    read -r dev ino < <(stat -c '%d %i' "$f" 2>/dev/null) || continue
    major=$(( ((dev >> 8) & 0xfff) | ((dev >> 32) & ~0xfff) ))
    minor=$(( (dev & 0xff) | ((dev >> 12) & ~0xff) ))
    id=$(printf '%02x:%02x:%d' "$major" "$minor" "$ino")
    pid=$(awk -v id="$id" '$(NF-2) == id { print $(NF-3); exit }' /proc/locks 2>/dev/null || true)
    [ -n "$pid" ] || continue
    echo "$(cat "/proc/$pid/comm" 2>/dev/null || echo "another program") (pid $pid)"
    return 0
  done
  return 1
}

# Waits, saying so, while another program installs packages; gives up with
# why after LOCK_WAIT seconds. apt itself waits as long for a lock taken
# between this look and its start.
wait_for_apt() {
  local holder waited=0
  holder=$(apt_lock_holder) || return 0
  echo "[setup] $holder is using the package manager; waiting for it to finish (up to $((LOCK_WAIT / 60)) minutes)..."
  while holder=$(apt_lock_holder); do
    if [ "$waited" -ge "$LOCK_WAIT" ]; then
      echo "[setup] $holder still holds apt's lock after $((LOCK_WAIT / 60)) minutes: run the set-up again once it has finished" >&2
      exit 1
    fi
    sleep 1
    waited=$((waited + 1))
  done
  echo "[setup] the package manager is free again"
}

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  case "$PURPOSE" in
    run) why="to build and run Tarnwick" ;;
    demo) why="to build and run Tarnwick on its sample home" ;;
    *) why="to build Tarnwick and run its tests" ;;
  esac
  echo "[setup] installing ${#missing[@]} Debian package(s) $why: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  wait_for_apt
  $SUDO apt-get -o DPkg::Lock::Timeout="$LOCK_WAIT" update -qq
  wait_for_apt
  # Never at the cost of a package already installed: where one would have
  # to go, apt stops and says which.
  $SUDO apt-get -o DPkg::Lock::Timeout="$LOCK_WAIT" install -y -qq --no-install-recommends --no-remove "${missing[@]}"
fi
