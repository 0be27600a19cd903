#!/usr/bin/env bash
# The system's own layout: the home's standard folders and Library, and the
# system root's Applications, Library and System folders, with a few ordinary
# files so the home does not look empty. Tarnwick's own files are no part of
# that Library: they live in the home's XDG folders (.config, .local/share).
set -euo pipefail
home=${TW_DEMO_HOME:?}
system=${TW_DEMO_SYSTEM_ROOT:?}

for d in Desktop Documents Downloads Movies Music Pictures Public Applications .Trash \
         "Library/Application Support" Library/Caches Library/Preferences Library/Logs \
         Library/Containers "Library/Group Containers" \
         Library/LaunchAgents Library/Cookies Library/Saved\ Application\ State \
         Library/Mail Library/Developer; do
  mkdir -p "$home/$d"
done
for d in Applications Library/Caches "Library/Application Support" Library/Preferences \
         Library/LaunchAgents Library/LaunchDaemons Library/Logs Library/Updates \
         "Library/PrivilegedHelperTools" System/Library/CoreServices private/var/log Users Volumes; do
  mkdir -p "$system/$d"
done

printf 'Shopping list\n- coffee\n- bread\n' > "$home/Documents/Notes.txt"
printf 'Quarterly figures\n' > "$home/Documents/Report 2026.txt"
printf 'Brief für Jürgen\n' > "$home/Documents/Brief für Jürgen.txt"
printf 'A reminder on the desktop\n' > "$home/Desktop/Read me.txt"
