#!/usr/bin/env bash
# A folder of private papers on the sample Desktop to try the File Shredder
# on: files at two depths, a hidden file the folder walk leaves out, an empty
# file, a package, a link (shredded as a link: its target stays), a large
# sparse disk image that holds only a little data, and a hard-linked file
# that the shredder refuses.
set -euo pipefail
home=${1:-${TW_DEMO_HOME:?sample home}}
d="$home/Desktop/Zu vernichten"
mkdir -p "$d/Kontoauszüge" "$d/Alte Bewerbung.bundle/Contents/Resources"
head -c 240000 /dev/urandom > "$d/Steuererklärung 2025.pdf"
printf 'bank: hunter2\nmail: correct horse battery staple\n' > "$d/Passwörter alt.txt"
head -c 52000 /dev/urandom > "$d/Kontoauszüge/März.csv"
head -c 61000 /dev/urandom > "$d/Kontoauszüge/April.csv"
printf 'hidden\n' > "$d/.DS_Store"
: > "$d/leer.txt"
printf 'Lebenslauf\n' > "$d/Alte Bewerbung.bundle/Contents/Resources/Lebenslauf.txt"
head -c 90000 /dev/urandom > "$d/Alte Bewerbung.bundle/Contents/Resources/Foto.jpg"
ln -sfn "$home/Documents/Notes.txt" "$d/Verweis auf Notizen"
truncate -s 2G "$d/Sicherung.img"
printf 'a little data in a large image' | dd of="$d/Sicherung.img" bs=1 seek=1048576 conv=notrunc status=none
printf 'shared\n' > "$d/Kontoauszüge/geteilt.txt"
ln -f "$d/Kontoauszüge/geteilt.txt" "$home/Documents/geteilt (zweiter Name).txt"
