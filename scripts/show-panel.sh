#!/usr/bin/env bash
# On the current display: starts Velmoa so that it shows its panel, saves a
# screenshot of the screen once the panel is up, prints where, and keeps the
# application running until it ends or is interrupted.
#   scripts/show-panel.sh PATH/TO/velmoa PATH/TO/screenshot.png
set -euo pipefail
app=$1
shot=$2
# The marker that asks the next start to show the panel on its own.
data_dir="${XDG_DATA_HOME:-$HOME/.local/share}/com.velmoa.breathing"
mkdir -p "$data_dir"
printf 1 >"$data_dir/.show_panel_on_next_launch"

"$app" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT
trap 'exit 130' INT TERM

shown=""
for _ in $(seq 1 150); do
  kill -0 "$pid" 2>/dev/null || { echo "velmoa ended early" >&2; wait "$pid"; exit 1; }
  if xdotool search --onlyvisible --name '^Velmoa$' >/dev/null 2>&1; then
    shown=1
    break
  fi
  sleep 0.1
done
if [ -z "$shown" ]; then
  echo "the panel did not show up" >&2
  exit 1
fi
sleep 1.5  # the page paints
import -window root "$shot"
echo "Velmoa runs on the virtual display $DISPLAY."
echo "Screenshot of the shown panel: $shot"
echo "Press Ctrl-C to stop."
wait "$pid"
