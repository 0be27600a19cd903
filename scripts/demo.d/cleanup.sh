#!/usr/bin/env bash
# Fills the sample home with the attachment caches of the four known mail
# clients (Apple Mail in both places, Outlook, Spark and a Thunderbird
# profile with its mail stores), so the Mail Attachments Cache module of the
# Cleanup section has copies to show. Files made now count as unmodified
# copies; the ones touched two hours ahead count as edited and are left out,
# and the Thunderbird mail stores and profile data are never listed.
# Arguments (or environment): the sample home and the sample system root.
set -euo pipefail
home=${1:-${TW_DEMO_HOME:?sample home}}

sized() {  # sized <path> <bytes>
  mkdir -p "${1%/*}"
  head -c "$2" /dev/urandom > "$1"
}
text() {  # text <path> <contents>
  mkdir -p "${1%/*}"
  printf '%s\n' "$2" > "$1"
}
picture() {  # picture <path> <base64 PNG>
  mkdir -p "${1%/*}"
  printf '%s' "$2" | base64 -d > "$1"
}
edited() {  # edited <path>: modified well after it arrived
  touch -m -d '+2 hours' "$1"
}

sky='iVBORw0KGgoAAAANSUhEUgAAADAAAAAgCAIAAADbtmxLAAABWUlEQVR42s3Oh0YEABwH4N/7JJFIt/fs9t533d6723vnJBKJRCKRSCQSiUQikUgkEjl6h17j/z3BhznGdJ65scCaLLLHS5zRMne4whuw+H2OoMcXdoWijkTclklaSmlTJWto5XW9omZSVi2rFbuq7FSXPJqiT1sI6PIhfS5qyMaNmZQpnTGn8pZk0Zoo2+JVe6zhiLacka4r3HeHRp7gxBuY+vyb/rWtgHc76NkJuXfDrr2Icz/qOIjZQWpzGLeB1OYoYQWpzXHSAlKbk5QZpDanaRNIbc4yRpDanGcNILW5yOlBanOZ14HU5qqgBanNdVEDUpubdTVIbW5LKpDa3JWVILW5ryhAavNQlYPU5rEmA6nNU10KUpvnhgSkNi9NMUhtXlsikNq8tYUgtXnvCEBq89Hlg9Tms8cDqc1XnwtSm+8BB6Q2P0M2SG1+RyyQ2szGTJDa/E0Y/4bH3dijCOveAAAAAElFTkSuQmCC'

mail="$home/Library/Containers/com.apple.mail/Data/Library/Mail Downloads"
picture "$mail/5E2C1A9B-3F0D/Urlaubsfotos Mallorca.png" "$sky"
sized "$mail/7F1D22C0-91AB/Quarterly report Q3 2026.pdf" 2400000
sized "$mail/7F1D22C0-91AB/Vertrag_unterschrieben.docx" 380000
text "$mail/A19B0C44-77E2/Invitation.ics" $'BEGIN:VCALENDAR\nEND:VCALENDAR'
sized "$mail/C3D2-0001/Notes I changed.docx" 64000
edited "$mail/C3D2-0001/Notes I changed.docx"
sized "$mail/.DS_Store" 6148

sized "$home/Library/Mail/Downloads/Presentation final v3 (really final).key" 12800000

outlook="$home/Library/Group Containers/UBF8T346G9.Office/Outlook/Outlook Temp"
sized "$outlook/Budget 2027.xlsx" 910000
picture "$outlook/Screenshot 2026-11-02 at 10.14.22.png" "$sky"

spark="$home/Library/Containers/com.readdle.smartemail-mac/Data/Library"
sized "$spark/Caches/Attachments/41/boarding-pass.pdf" 160000
sized "$spark/Application Support/Attachments/9c/Rechnung 2026-117.pdf" 95000

profile="$home/Library/Thunderbird/Profiles/x7kq2m4z.default-release"
sized "$profile/attachments/Résumé – Ana Souza.pdf" 220000
sized "$profile/Mail/Local Folders/Inbox" 500000
sized "$profile/ImapMail/imap.example.org/INBOX" 800000
text "$profile/prefs.js" 'user_pref("mail.shell.checkDefaultClient", false);'
sized "$profile/places.sqlite" 200000
sized "$profile/storage/default/cache.pdf" 30000
