#!/usr/bin/env bash
# Fills the sample home's Trash, a volume's per-user Trash under the sample
# system root, the iCloud Drive Trash and one cloud provider's Trash with
# varied entries, so the Trash module has something to show.
# Arguments (or environment): the sample home and the sample system root.
set -euo pipefail
home=${1:-${TW_DEMO_HOME:?sample home}}
system=${2:-${TW_DEMO_SYSTEM_ROOT:?sample system root}}
uid=$(id -u)

# The files are listed here and made at the end by one program, not by a
# process or two each: sized <path> <bytes> (random bytes), text <path>
# <contents> (one line), picture <path> <base64 PNG>.
files=()
sized() { files+=(sized "$1" "$2"); }
text() { files+=(text "$1" "$2"); }
picture() { files+=(picture "$1" "$2"); }
make_files() {
  python3 - "${files[@]}" <<'PY'
import base64, os, sys

args = sys.argv[1:]
for kind, path, value in zip(args[0::3], args[1::3], args[2::3]):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        if kind == "sized":
            f.write(os.urandom(int(value)))
        elif kind == "picture":
            f.write(base64.b64decode(value))
        else:
            f.write(value.encode() + b"\n")
PY
}

sunset='iVBORw0KGgoAAAANSUhEUgAAADAAAAAgCAIAAADbtmxLAAABWUlEQVR42s3Oh0YEABwH4N/7JJFIt/fs9t533d6723vnJBKJRCKRSCQSiUQikUgkEjl6h17j/z3BhznGdJ65scCaLLLHS5zRMne4whuw+H2OoMcXdoWijkTclklaSmlTJWto5XW9omZSVi2rFbuq7FSXPJqiT1sI6PIhfS5qyMaNmZQpnTGn8pZk0Zoo2+JVe6zhiLacka4r3HeHRp7gxBuY+vyb/rWtgHc76NkJuXfDrr2Icz/qOIjZQWpzGLeB1OYoYQWpzXHSAlKbk5QZpDanaRNIbc4yRpDanGcNILW5yOlBanOZ14HU5qqgBanNdVEDUpubdTVIbW5LKpDa3JWVILW5ryhAavNQlYPU5rEmA6nNU10KUpvnhgSkNi9NMUhtXlsikNq8tYUgtXnvCEBq89Hlg9Tms8cDqc1XnwtSm+8BB6Q2P0M2SG1+RyyQ2szGTJDa/E0Y/4bH3dijCOveAAAAAElFTkSuQmCC'
leaf='iVBORw0KGgoAAAANSUhEUgAAACgAAAAoCAIAAAADnC86AAABcElEQVR42sXNiSoDAAAG4P+RJElJkpIkJUlKkpQkYTRHmGuaEXPssDGzzezADjMzw4bZzMxyz+TKleMdPMb/vcCHNFlL+lRrxrQgc6Yta7Y9WyHMUXbkqjrz5rry1d0F8z2FC71F2r7iRVGJrr9UP1hmGCo3DlcsiytNI1VmSbVltMYqrbWN1a2O169PNNgnGx2yJudUs2ta4J5t35QLPYrOLWW3V9XrU4t2NAP++aHdBfGeFpRVEtCBskqDS6Cs4wd6UNaJQwMoq+zICMo6c2wCZZWHV0BZlREzKOvciQWUVRO1grJqY6ugrLqzNVBWfXwdlNV4bgdlNSUcoKyWCxcoq+1yA5R17coNymq/3gRldd54QFndd15QVk9yG5TVe+8DZfWldkBZ/Q9+UNb9xz1Q1uDTPijr4XMAlDX0EgRlDb8egLJG345AWWPvIVDW+McxKGviMwzKevEVAWW9/o6Cst7+nIKyJn9joKypv7N/TknGZt4vj2IAAAAASUVORK5CYII='

t="$home/.Trash"
picture "$t/Sonnenuntergang am Meer.png" "$sunset"
picture "$t/Screenshot 2026-01-12 at 09.41.07.png" "$leaf"
text "$t/notes about café.txt" $'Shopping list\n- coffee\n- bread'
text "$t/config.yaml" $'name: sample\nitems:\n  - one\n  - two'
text "$t/Rechnung 2025-11.pdf" $'%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF'
sized "$t/Project backup.zip" 180000
sized "$t/Installer 2.4.dmg" 900000
sized "$t/Podcast episode 12.mp3" 420000
sized "$t/Old Drafts/draft 1.txt" 30000
sized "$t/Old Drafts/draft 2.txt" 50000
sized "$t/Old Drafts/.hidden note" 2000
sized "$t/Tarnwick Helper.app/Contents/MacOS/helper" 260000
text "$t/Tarnwick Helper.app/Contents/Info.plist" '<plist version="1.0"><dict/></plist>'
text "$t/a very long file name that keeps going and going to show how a row cuts it.txt" "long"
text "$t/.DS_Store" ""

v="$system/Volumes/Archiv/.Trashes/$uid"
sized "$v/Filmschnitt.mov" 1500000
picture "$v/Urlaub 2024.png" "$sunset"
# Another user's Trash on the same volume is not shown.
sized "$system/Volumes/Archiv/.Trashes/9999/not yours.txt" 100

sized "$home/Library/Mobile Documents/com~apple~CloudDocs/.Trash/Keynote draft.key" 120000
sized "$home/Library/CloudStorage/Dropbox/.Trash/Shared notes.docx" 64000
sized "$home/Library/CloudStorage/Dropbox/Photos/kept.png" 1000

# The desktop's Trash of the sample home: items with their records, one item
# whose record is missing and one record whose item is gone.
d="$home/.local/share/Trash"
record() {  # record <name> <encoded original path>
  text "$d/info/$1.trashinfo" $'[Trash Info]\nPath='"$2"$'\nDeletionDate=2026-01-20T10:15:00'
}
sized "$d/files/Reisekosten März.ods" 24000
record "Reisekosten März.ods" "$home/Documents/Reisekosten%20M%C3%A4rz.ods"
sized "$d/files/Old Slides/slide 1.png" 40000
record "Old Slides" "$home/Documents/Old%20Slides"
sized "$d/files/no record.log" 800
record "gone.txt" "$home/Desktop/gone.txt"
make_files
ln -sfn /usr/share "$t/Link to shared files"
printf '40960 1768904100 Old%%20Slides\n' > "$d/directorysizes"
