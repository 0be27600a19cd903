#!/usr/bin/env bash
# Sample vault for the demo home: one real vault image made with the
# project's disk-image tool and listed in the registry. Its password is
# "demo-password"; nothing goes to the keychain.
set -euo pipefail
home=${TW_DEMO_HOME:-${1:?sample home}}
cd "$(dirname "$0")/../.."
tool=${TW_BUILD_DIR:-build}/bin/tarnwick-diskimage
if [ ! -x "$tool" ]; then
  echo "[demo] vaults: $tool is not built; no sample vault" >&2
  exit 0
fi
root="$home/Library/Group Containers/group.com.quelvo.Tarnwick/Vaults"
[ -f "$root/registry.json" ] && exit 0
id=$(cat /proc/sys/kernel/random/uuid | tr a-z A-Z)
folder="$root/$id.tarnwickvault"
mkdir -p "$folder"
if ! printf 'demo-password\0' | "$tool" create -type SPARSEBUNDLE -fs APFS -volname "Tax Documents" \
      -encryption AES-256 -stdinpass -size 67108864b "$folder/vault.sparsebundle" >/dev/null; then
  rm -rf "$folder"
  echo "[demo] vaults: the sample vault could not be made" >&2
  exit 0
fi
now=$(date -u +%Y-%m-%dT%H:%M:%SZ)
cat > "$root/registry.json" <<JSON
[
    {
        "id": "$id",
        "name": "Tax Documents",
        "createdAt": "$now",
        "updatedAt": "$now",
        "maxSizeBytes": 67108864,
        "usedBytes": 0,
        "requireUserPresence": false,
        "autoMountOnLaunch": false,
        "hasSavedPassword": false,
        "bundlePath": "$folder"
    }
]
JSON
