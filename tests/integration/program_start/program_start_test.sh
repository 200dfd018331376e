#!/usr/bin/env bash
# Runs on a virtual desktop of 1024 x 600 with a top panel (DISPLAY and a
# session bus of its own).
#   program_start_test.sh PATH/TO/velmoa
set -uo pipefail
velmoa=$1
out=$(mktemp -d "${TMPDIR:-/tmp}/velmoa-program-start.XXXXXX")
pids=()
bus_pid=
cleanup() {
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$out"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

export HOME=$out/home XDG_DATA_HOME=$out/home/.local/share XDG_CONFIG_HOME=$out/home/.config
data=$XDG_DATA_HOME/com.velmoa.breathing
mkdir -p "$HOME"
desktop_display=$DISPLAY desktop_bus=$DBUS_SESSION_BUS_ADDRESS

# Polls COMMAND for up to 90 s.
eventually() {
  local t0=$SECONDS
  until "$@" >/dev/null 2>&1; do
    ((SECONDS - t0 < 90)) || return 1
    sleep 0.1
  done
}
# True once some process holds the data folder's lock.
folder_held() { [ -e "$data/.velmoa.lock" ] && ! flock -n -x "$data/.velmoa.lock" true; }
alive() { [ -d "/proc/$1" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null; }
launches() { grep -c '"app_launched"' "$data/events.jsonl" 2>/dev/null || true; }
launched_at_least() { [ "$(launches)" -ge "$1" ]; }

# Starts velmoa in the background as given (env assignments first); its PID
# in $started, its output in $out/NAME.log.
start() {
  local name=$1
  shift
  env "$@" "$velmoa" >"$out/$name.log" 2>&1 &
  started=$!
  pids+=("$started")
}
# Waits for PID to end, up to 90 s; its status in $status (none: 124).
ended() {
  local pid=$1 t0=$SECONDS
  while alive "$pid"; do
    if ((SECONDS - t0 >= 90)); then
      status=124
      return 1
    fi
    sleep 0.1
  done
  wait "$pid"
  status=$?
}
headless=(-u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS)
refused_line="Velmoa is already running with the data folder $data; this start ends"

# --- the command line: answered on standard output, or refused; nothing starts
# (A program that started instead would be stopped after 30 s.)
timeout 30 "$velmoa" --help >"$out/help.out" 2>"$out/help.err"
[ $? -eq 0 ] || fail "--help: status not 0"
head -n 1 "$out/help.out" | grep -qx 'Usage: velmoa \[--web-acceleration=auto|off|on\] \[--help\] \[--version\]' ||
  fail "--help: no usage line: $(cat "$out/help.out")"
[ -s "$out/help.err" ] && fail "--help wrote to standard error: $(cat "$out/help.err")"
version=$(timeout 30 "$velmoa" --version)
[ $? -eq 0 ] && [ "$version" = "Velmoa 0.4.0" ] || fail "--version: $version"
timeout 30 "$velmoa" --bogus >"$out/bogus.out" 2>"$out/bogus.err"
[ $? -eq 2 ] || fail "--bogus: status not 2"
[ -s "$out/bogus.out" ] && fail "--bogus wrote to standard output"
grep -q "^Usage: velmoa" "$out/bogus.err" || fail "--bogus: no usage line on standard error"
[ -e "$XDG_DATA_HOME" ] && fail "the command line made the data folder: something started"

# --- a desktop start on a fresh profile: the panel opens on the onboarding,
# inside the work area the top panel leaves, and the start holds the folder.
start desktop DISPLAY="$desktop_display" DBUS_SESSION_BUS_ADDRESS="$desktop_bus"
first=$started
eventually folder_held || fail "the desktop start never held the data folder"
eventually launched_at_least 1 || fail "the desktop start did not start"
panel_geometry() {
  local win
  win=$(xdotool search --onlyvisible --name '^Velmoa$' 2>/dev/null | head -n 1)
  [ -n "$win" ] && xdotool getwindowgeometry --shell "$win" >"$out/geometry" && grep -q '^HEIGHT=' "$out/geometry"
}
if eventually panel_geometry; then
  read -r _ area_y _ area_h _ < <(xprop -root -notype _NET_WORKAREA | sed 's/.*= //; s/,//g')
  . "$out/geometry"
  echo "panel at $X,$Y, $WIDTH x $HEIGHT; work area from $area_y, $area_h high" >&2
  [ "$WIDTH" -eq 460 ] || fail "the panel is $WIDTH wide"
  [ "$area_y" -gt 0 ] || fail "the top panel reserved no room (work area from $area_y)"
  { [ "$Y" -ge "$area_y" ] && [ $((Y + HEIGHT)) -le $((area_y + area_h)) ]; } ||
    fail "the panel (y $Y, $HEIGHT high) leaves the work area (y $area_y, $area_h high)"
  [ "$HEIGHT" -eq "$area_h" ] || fail "the panel is $HEIGHT high, the work area $area_h"
else
  fail "the panel did not show on the first start"
fi

# A headless start on the same folder ends at once, with the line.
start headless "${headless[@]}"
ended "$started" || fail "a headless start beside a desktop one kept running"
[ "$status" -eq 0 ] || fail "headless beside desktop: status $status"
grep -qxF "$refused_line" "$out/headless.log" || fail "headless beside desktop: $(cat "$out/headless.log")"

# A start on another session bus cannot hand over: it ends with the line.
dbus-daemon --session --nofork --address="unix:path=$out/bus2" >/dev/null 2>&1 &
bus_pid=$!
eventually test -S "$out/bus2" || fail "the second bus did not start"
start other_bus DISPLAY="$desktop_display" DBUS_SESSION_BUS_ADDRESS="unix:path=$out/bus2"
ended "$started" || fail "a start on another bus kept running"
[ "$status" -eq 0 ] || fail "other bus: status $status"
grep -qxF "$refused_line" "$out/other_bus.log" || fail "other bus: $(cat "$out/other_bus.log")"

# A second desktop start on the same bus hands over, without the line.
start same_bus DISPLAY="$desktop_display" DBUS_SESSION_BUS_ADDRESS="$desktop_bus"
ended "$started" || fail "a second desktop start on the same bus kept running"
[ "$status" -eq 0 ] || fail "same bus: status $status"
grep -qF "already running" "$out/same_bus.log" && fail "same bus: it did not hand over: $(cat "$out/same_bus.log")"
alive "$first" || fail "the first program ended"
[ "$(launches)" -eq 1 ] || fail "the later starts wrote into the folder ($(launches) launches recorded)"

# --- killed with SIGKILL, the holder leaves no stale lock: a headless start
# takes the folder, and a second headless start beside it ends.
kill -KILL "$first"
ended "$first"
start headless_first "${headless[@]}"
second=$started
eventually launched_at_least 2 || fail "after SIGKILL the next start did not start: $(cat "$out/headless_first.log")"
folder_held || fail "the headless start does not hold the folder"
start headless_second "${headless[@]}"
ended "$started" || fail "a second headless start kept running"
[ "$status" -eq 0 ] || fail "two headless: status $status"
grep -qxF "$refused_line" "$out/headless_second.log" || fail "two headless: $(cat "$out/headless_second.log")"
alive "$second" || fail "the first headless program ended"
[ "$(launches)" -eq 2 ] || fail "the second headless start wrote into the folder"

if ((failures > 0)); then
  for f in "$out"/*.log; do echo "--- $f" >&2; cat "$f" >&2; done
  exit 1
fi
echo "program_start: all cases passed"
