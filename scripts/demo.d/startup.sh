#!/usr/bin/env bash
# Startup items: a launch agent of the person's own, login items as autostart
# entries (one of them switched off), and system-wide launch agents and
# daemons for the helper to archive.
set -euo pipefail
home=${TW_DEMO_HOME:?}
system=${TW_DEMO_SYSTEM_ROOT:?}

plist() {  # plist <file> <label> <program>
  mkdir -p "${1%/*}"
  cat > "$1" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>Label</key>
	<string>$2</string>
	<key>ProgramArguments</key>
	<array>
		<string>$3</string>
	</array>
	<key>RunAtLoad</key>
	<true/>
</dict>
</plist>
PLIST
}

plist "$home/Library/LaunchAgents/com.example.notes-sync.plist" com.example.notes-sync /Applications/Notes\ Sync.app/Contents/MacOS/notes-sync
plist "$system/Library/LaunchAgents/com.example.updater.plist" com.example.updater /Library/Application\ Support/Example/updater
plist "$system/Library/LaunchDaemons/com.example.backupd.plist" com.example.backupd /usr/local/libexec/backupd

mkdir -p "$home/.config/autostart"
printf '[Desktop Entry]\nType=Application\nName=Syncthing\nExec=syncthing serve --no-browser\n' \
  > "$home/.config/autostart/syncthing.desktop"
printf '[Desktop Entry]\nHidden=true\nType=Application\nName=Nextcloud\nExec=nextcloud --background\n' \
  > "$home/.config/autostart/nextcloud.desktop"

# The application the person's agent belongs to, with a login helper inside
# that only the application itself can switch.
infoplist() {  # infoplist <bundle> <name> <identifier>
  mkdir -p "$1/Contents/MacOS"
  cat > "$1/Contents/Info.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleName</key>
	<string>$2</string>
	<key>CFBundleIdentifier</key>
	<string>$3</string>
</dict>
</plist>
PLIST
}
infoplist "$system/Applications/Notes Sync.app" "Notes Sync" com.example.notes-sync.app
printf '#!/bin/sh\nexit 0\n' > "$system/Applications/Notes Sync.app/Contents/MacOS/notes-sync"
chmod 755 "$system/Applications/Notes Sync.app/Contents/MacOS/notes-sync"
infoplist "$system/Applications/Notes Sync.app/Contents/Library/LoginItems/Notes Sync Helper.app" \
  "Notes Sync Helper" com.example.notes-sync.helper
