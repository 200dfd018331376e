#!/usr/bin/env bash
# Builds and starts Velmoa. With a display it simply runs there. Without one
# it starts a virtual desktop (Xvfb, openbox, xcompmgr, a top panel with the
# system tray, the dunst notification server), shows the panel, saves a
# screenshot of it and prints where; Ctrl-C stops everything.
# Only the program and its pages are built, not the tests and benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh velmoa
BUILD_DIR=${BUILD_DIR:-build}
app="$(cd "$BUILD_DIR" && pwd)/velmoa"
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$app"
fi
exec bash scripts/with-virtual-desktop.sh bash scripts/show-panel.sh "$app" "$(cd "$BUILD_DIR" && pwd)/velmoa-panel.png"
