#!/usr/bin/env bash
# The Overview's pending system updates: a stand-in for the system's update
# tool in the sample system that lists two updates, so the badge shows.
set -euo pipefail
system=${TW_DEMO_SYSTEM_ROOT:?}

mkdir -p "$system/usr/sbin"
cat > "$system/usr/sbin/softwareupdate" <<'TOOL'
#!/bin/sh
echo "Software Update Tool"
echo ""
echo "Finding available software"
echo "Software Update found the following new or updated software:"
echo "* Label: Sample Security Response 1.0-1"
echo "	Title: Sample Security Response, Version: 1.0, Size: 12800KiB, Recommended: YES,"
echo "* Label: Sample Safari 18.1-1"
echo "	Title: Safari, Version: 18.1, Size: 150000KiB, Recommended: YES,"
TOOL
chmod 755 "$system/usr/sbin/softwareupdate"
