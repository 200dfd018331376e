#!/usr/bin/env bash
# Walks the real program through every screen of its panel on a virtual
# desktop of its own (with a tray and a notification server), inside a network
# namespace with its own DNS-SD responder for the pairing code, and saves a
# screenshot of each screen. Needs root (for the namespace).
#   scripts/visit-screens.sh [PATH/TO/velmoa [OUT_DIR]]
# (default: build/velmoa and build/screens)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
app=$(realpath "${1:-$here/../build/velmoa}")
out=$(realpath -m "${2:-$(dirname "$app")/screens}")
mkdir -p "$out"
rm -f "$out"/*.png
exec bash "$here/with-avahi-netns.sh" -- \
  bash "$here/with-virtual-desktop.sh" python3 "$here/visit-screens.py" "$app" "$out"
