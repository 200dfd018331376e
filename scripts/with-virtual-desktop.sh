#!/usr/bin/env bash
# Runs a command on a virtual desktop of its own: Xvfb, the openbox window
# manager, the xcompmgr compositor and a private session bus. Each of them is
# stopped by its PID when the command ends (or on Ctrl-C / TERM, which are
# passed on to the command first). The command's exit status is kept.
#   scripts/with-virtual-desktop.sh COMMAND [ARGS...]
# VELMOA_SCREEN sets the screen (default 1280x800x24).
set -euo pipefail
screen=${VELMOA_SCREEN:-1280x800x24}
work=$(mktemp -d "${TMPDIR:-/tmp}/velmoa-desktop.XXXXXX")
pids=()
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM  # until the command runs

# Xvfb picks a free display number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset +extension Composite \
  3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  [ -s "$work/display" ] && break
  kill -0 "${pids[0]}" 2>/dev/null || { cat "$work/xvfb.log" >&2; exit 1; }
  sleep 0.05
done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
xcompmgr >"$work/xcompmgr.log" 2>&1 &
pids+=($!)
# The window manager is up once it has announced itself on the root window.
for _ in $(seq 1 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done

# A private session bus; no accessibility bridge.
dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$work/bus" >"$work/dbus.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  [ -s "$work/bus" ] && break
  sleep 0.05
done
[ -s "$work/bus" ] || { echo "the session bus did not start" >&2; exit 1; }
export DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$work/bus")"
export NO_AT_BRIDGE=1

"$@" &
cmd=$!
trap 'kill -TERM "$cmd" 2>/dev/null || true' INT TERM
status=0
while :; do
  if wait "$cmd"; then status=0; else status=$?; fi
  kill -0 "$cmd" 2>/dev/null || break  # a trapped signal ended the wait, not the command
done
exit "$status"
