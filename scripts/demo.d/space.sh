#!/usr/bin/env bash
# Sizes of every kind for the space analyzer's chart: films, music, photos by
# year, caches, projects with deep dependency trees, downloads and a long
# tail of small files (about 450 MB, allocated rather than written).
set -euo pipefail
home=${TW_DEMO_HOME:?}

# make <path> <kilobytes>: a file that really occupies its size on disk.
make() {
  mkdir -p "$(dirname "$1")"
  if ! fallocate -l "$(( $2 * 1024 ))" "$1" 2>/dev/null; then
    head -c "$(( $2 * 1024 ))" /dev/zero > "$1"
  fi
}

make "$home/Movies/Trip to Lisbon.mov" 60000
make "$home/Movies/Family reunion 2024.mp4" 41000
make "$home/Movies/Projects/Short film/Render final.mov" 30000
make "$home/Movies/Projects/Short film/Proxy media/A001.mov" 12000
make "$home/Downloads/ubuntu-24.04.iso" 70000
make "$home/Downloads/Installer 2.4.dmg" 18000
for i in $(seq 1 40); do make "$home/Downloads/misc/file $i.bin" $(( (i * 37) % 300 + 4 )); done
for a in 1 2 3 4 5 6; do
  for t in 1 2 3 4 5 6 7 8; do
    make "$home/Music/Library/Artist $a/Album/$t Track.m4a" $(( 800 + (a * 700 + t * 311) % 1400 ))
  done
done
for year in 2022 2023 2024 2025 2026; do
  for i in $(seq 1 $(( 12 + (year - 2022) * 6 ))); do
    make "$home/Pictures/Photos/$year/IMG_$(( 1000 + i )).heic" $(( 300 + (i * 419 + year) % 900 ))
  done
done
for c in com.apple.Safari Google/Chrome com.spotify.client pip; do
  for i in $(seq 1 12); do make "$home/Library/Caches/$c/blob$i" $(( (i * 613) % 2500 + 8 )); done
done
make "$home/Library/Developer/Xcode/DerivedData/App-1/Build/Intermediates/objects.o" 26000
make "$home/Library/Mail/V10/Mailboxes/Inbox.mbox/messages.db" 9000
make "$home/Library/Application Support/Slack/IndexedDB/db.ldb" 7000
for p in 1 2; do
  for i in $(seq 1 60); do
    dir="$home/Developer/project-$p/node_modules"
    depth=$(( (i * 7 + p) % 9 + 1 ))
    for d in $(seq 1 "$depth"); do dir="$dir/pkg$(( (i + d) % 4 ))"; done
    make "$dir/index$i.js" $(( (i * 53) % 400 + 4 ))
  done
  make "$home/Developer/project-$p/.git/objects/pack/pack.pack" $(( 9000 * p ))
done
make "$home/Documents/Taxes/receipts.zip" 14000
make "$home/Documents/Others/old backup.tar" 11000
make "$home/Documents/Con 자백/notes.txt" 40
make "$home/.Trash/old presentation.key" 6000
