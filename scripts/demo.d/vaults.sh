#!/usr/bin/env bash
# Sample vaults for the demo home, made with the project's disk-image tool and
# listed in the registry: "Tax Documents" (empty) and "Travel Papers", which
# holds a file to find after unlocking. Both take the password
# "demo-password"; nothing goes to the keychain, so unlocking asks for it.
set -euo pipefail
home=${TW_DEMO_HOME:-${1:?sample home}}
cd "$(dirname "$0")/../.."
tool=${TW_BUILD_DIR:-build}/bin/tarnwick-diskimage
if [ ! -x "$tool" ]; then
  echo "[demo] vaults: $tool is not built; no sample vault" >&2
  exit 0
fi
root="$home/.local/share/com.quelvo.Tarnwick/Vaults"  # in the app-group container
[ -f "$root/registry.json" ] && exit 0
mkdir -p "$root"
now=$(date -u +%Y-%m-%dT%H:%M:%SZ)
entries=()

# new_vault NAME: makes the vault's folder, and its image in the background
# (deriving the key is the slow part, so both vaults are made at once); adds
# the name, the folder and the tool's process to `pending`.
pending=()
new_vault() {
  local id folder
  id=$(tr a-z A-Z < /proc/sys/kernel/random/uuid)
  folder="$root/$id.tarnwickvault"
  mkdir -p "$folder"
  printf 'demo-password\0' | "$tool" create -type SPARSEBUNDLE -fs APFS -volname "$1" \
    -encryption AES-256 -stdinpass -size 67108864b "$folder/vault.sparsebundle" >/dev/null &
  pending+=("$1" "$folder" "$!")
}

# finish_vault NAME FOLDER PID: waits for the image; lists the vault when
# the tool made it, else removes its folder. Sets made to the folder, or to
# nothing.
finish_vault() {
  local id=${2##*/}
  made=
  if ! wait "$3"; then
    rm -rf --one-file-system -- "$2"
    return 0
  fi
  made=$2
  entries+=("$(cat <<JSON
    {
        "id": "${id%.tarnwickvault}",
        "name": "$1",
        "createdAt": "$now",
        "updatedAt": "$now",
        "maxSizeBytes": 67108864,
        "usedBytes": 0,
        "requireUserPresence": false,
        "autoMountOnLaunch": false,
        "hasSavedPassword": false,
        "bundlePath": "$2"
    }
JSON
)")
}

new_vault "Tax Documents"
new_vault "Travel Papers"
finish_vault "${pending[@]:0:3}"
tax=$made
finish_vault "${pending[@]:3:3}"
travel=$made
if [ -z "$tax$travel" ]; then
  echo "[demo] vaults: the sample vaults could not be made" >&2
  exit 0
fi

# A file inside "Travel Papers": attached at a private folder, written,
# detached. Without FUSE the vault simply stays empty.
if [ -n "$travel" ]; then
  mounts=$(mktemp -d)
  if printf 'demo-password\0' | "$tool" attach -plist -nobrowse -stdinpass -mountRandom "$mounts" \
        "$travel/vault.sparsebundle" >/dev/null 2>&1; then
    point=$(find "$mounts" -mindepth 1 -maxdepth 1 -type d | head -n 1)
    if [ -n "$point" ]; then
      printf 'Flight TW 4711, seat 12A\nHotel: Pension Sonnenblick, Zimmer 3\n' > "$point/Reiseplan März.txt"
      "$tool" detach "$point" >/dev/null 2>&1 || "$tool" detach -force "$point" >/dev/null 2>&1 || true
    fi
  else
    echo "[demo] vaults: could not attach \"Travel Papers\"; it stays empty" >&2
  fi
  rmdir "$mounts" 2>/dev/null || true
fi

{
  echo "["
  for i in "${!entries[@]}"; do
    [ "$i" -gt 0 ] && echo ","
    printf '%s' "${entries[$i]}"
  done
  echo
  echo "]"
} > "$root/registry.json"
echo "[demo] vaults: the sample vaults take the password demo-password"
