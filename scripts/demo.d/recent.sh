#!/usr/bin/env bash
# Fills the sample home's recent-items lists (the desktop's recent files,
# the GTK server lists and the recent-applications list in the shared-file-
# list folder), and places a rule set in the app's container with the
# per-application records it finds, so the Recent Items Cleanup can list and
# clear them.
# Arguments (or environment): the sample home and the sample system root.
set -euo pipefail
home=${1:-${TW_DEMO_HOME:?sample home}}

text() {  # text <path> <contents>
  mkdir -p "${1%/*}"
  printf '%s\n' "$2" > "$1"
}
url() {  # url <absolute path>: a file URL, percent-encoded byte by byte
  local LC_ALL=C s=$1 out= c i
  for (( i = 0; i < ${#s}; i++ )); do
    c=${s:i:1}
    case $c in
      [a-zA-Z0-9/._~-]) out+=$c ;;
      *) printf -v c '%%%02X' "'$c"; out+=$c ;;
    esac
  done
  printf 'file://%s\n' "$out"
}
bookmark() {  # bookmark <href> [title]
  local title=""
  [ $# -ge 2 ] && title="<title>$2</title>"
  printf '  <bookmark href="%s" added="2026-01-12T09:41:07Z" modified="2026-01-12T09:41:07Z" visited="2026-01-12T09:41:07Z">%s\n' "$1" "$title"
  printf '    <info>\n      <metadata owner="http://freedesktop.org">\n        <mime:mime-type type="application/octet-stream"/>\n      </metadata>\n    </info>\n  </bookmark>\n'
}
xbel() {  # xbel <file> <bookmarks...>
  mkdir -p "${1%/*}"
  {
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<xbel version="1.0"\n'
    printf '      xmlns:bookmark="http://www.freedesktop.org/standards/desktop-bookmarks"\n'
    printf '      xmlns:mime="http://www.freedesktop.org/standards/shared-mime-info"\n>\n'
    cat
    printf '</xbel>\n'
  } > "$1"
}

docs="$home/Documents"
text "$docs/Quartalsbericht Q4.txt" "Umsatz und Ausblick"
text "$docs/Reiseplan Kyōto.md" "# Tag 1"
text "$docs/Budget 2026.csv" "Monat;Betrag"
text "$home/Desktop/Notizen über Café.txt" "Kaffee, Brot"
{
  bookmark "$(url "$docs/Quartalsbericht Q4.txt")"
  bookmark "$(url "$docs/Reiseplan Kyōto.md")"
  bookmark "$(url "$docs/Budget 2026.csv")"
  bookmark "$(url "$home/Desktop/Notizen über Café.txt")"
  bookmark "$(url "$home/Downloads/Gelöschte Rechnung.pdf")" "Gelöschte Rechnung.pdf"
} | xbel "$home/.local/share/recently-used.xbel"

{
  bookmark "sftp://files.example.org/" "files.example.org"
  bookmark "smb://nas.local/Familie" "Familie on nas.local"
} | xbel "$home/.config/gtk-3.0/servers"
{
  bookmark "afp://archiv.local/Fotos" "Fotos on archiv.local"
} | xbel "$home/.config/gtk-4.0/servers"

apps="$home/Applications"
mkdir -p "$apps/TextEdit.app/Contents" "$apps/Preview.app/Contents" "$apps/Notenblatt.app/Contents"
{
  bookmark "$(url "$apps/TextEdit.app")" "TextEdit"
  bookmark "$(url "$apps/Preview.app")" "Preview"
  bookmark "$(url "$apps/Notenblatt.app")" "Notenblatt"
} | xbel "$home/Library/Application Support/com.apple.sharedfilelist/com.apple.LSSharedFileList.RecentApplications.xbel"

# Per-application records and the rules that find them.
support="$home/Library/Application Support"
text "$support/Skizzenbuch/recent.json" '{"recentDocuments":["~/Documents/Skizze 1.sketch","~/Documents/Logo Entwurf.sketch","~/Documents/Plakat.sketch"],"window":{"width":1200,"height":800}}'
python3 - "$home/Library/Preferences/com.example.Notenblatt.plist" <<'PY'
import plistlib, sys, os
os.makedirs(os.path.dirname(sys.argv[1]), exist_ok=True)
with open(sys.argv[1], "wb") as f:
    plistlib.dump({"NSRecentDocuments": ["Sonate.mscz", "Etüde.mscz"], "LastExport": "PDF", "Zoom": 1.25},
                  f, fmt=plistlib.FMT_BINARY)
PY
text "$support/Terminal Plus/history/session-1.log" "ls -la"
text "$support/Terminal Plus/history/session-2.log" "git status"
text "$support/Terminal Plus/cache/thumbs.db" "x"

container="$home/.local/share/com.quelvo.Tarnwick"  # the app-group container
mkdir -p "$container"
cat > "$container/Recent Items Rules.json" <<'JSON'
{
  "version": 1,
  "variables": {},
  "apps": [
    {"id": "skizzenbuch", "name": "Skizzenbuch", "bundle_ids": ["com.example.Skizzenbuch"], "rules": [
      {"label": "Recent Documents", "kind": "json",
       "paths": [{"path": "${APP_SUPPORT}/Skizzenbuch/recent.json"}],
       "preview": {"json": {"pointer": "doc/recentDocuments"}},
       "delete": {"strategy": "json-clear-keys", "keys": ["recentDocuments"]}}]},
    {"id": "notenblatt", "name": "Notenblatt", "rules": [
      {"label": "Recent Scores", "kind": "plist",
       "paths": [{"path": "${LIB}/Preferences/com.example.Notenblatt.plist"}],
       "preview": {"plist": {"keys": ["NSRecentDocuments", "LastExport"]}},
       "delete": {"strategy": "plist-clear-keys", "keys": ["NSRecentDocuments"]}, "requires_quit": true}]},
    {"id": "terminalplus", "name": "Terminal Plus", "rules": [
      {"label": "Session History", "kind": "folder",
       "paths": [{"path": "~/Library/Application Support/Terminal Plus/history/*", "glob": true}],
       "delete": {"strategy": "trash"}}]}
  ]
}
JSON
