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
# Wait until the page has painted: the panel's middle differs from the
# desktop's bottom-left corner, away from the top panel (a busy machine may
# take a while).
read -r px py < <(xdotool search --onlyvisible --name '^Velmoa$' getwindowgeometry 2>/dev/null |
  awk '/Position/ {split($2, p, ","); print p[1] + 230, p[2] + 320; exit}')
for _ in $(seq 1 240); do
  sleep 0.5
  import -window root "$shot"
  mid=$(convert "$shot" -format "%[pixel:p{${px:-640},${py:-400}}]" info: 2>/dev/null || true)
  corner=$(convert "$shot" -format '%[pixel:p{2,h-3}]' info: 2>/dev/null || true)
  [ -n "$mid" ] && [ "$mid" != "$corner" ] && break
done
sleep 1.5  # the opening animation ends
import -window root "$shot"
echo "Velmoa runs on the virtual display $DISPLAY."
echo "Screenshot of the shown panel: $shot"
echo "Press Ctrl-C to stop."
wait "$pid"
