#!/usr/bin/env bash
# Runs a probe on the full virtual desktop and checks, from inside, that the
# tray watcher and host and the notification server are there and usable, and
# that a second (bare) desktop started meanwhile is a separate one; then, from
# outside, that the command's exit status came through and that every process
# of the desktop (also those the bus started on demand, and a client the probe
# left behind) is gone.
#   virtual_desktop_test.sh PATH/TO/with-virtual-desktop.sh
set -uo pipefail
desktop=$1
out=$(mktemp -d "${TMPDIR:-/tmp}/velmoa-desktop-test.XXXXXX")
trap 'rm -rf "$out"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Polls COMMAND for up to 60 s.
eventually() {
  local t0=$SECONDS
  until "$@" >/dev/null 2>&1; do
    ((SECONDS - t0 < 60)) || return 1
    sleep 0.1
  done
}

{ declare -f eventually; cat <<'PROBE'; } >"$out/probe.sh"
set -uo pipefail
out=$1 desktop=$2
note() { echo "$*" >>"$out/probe.log"; }
echo "$DISPLAY $DBUS_SESSION_BUS_ADDRESS" >"$out/full.env"

note "host: $(gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
  --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher IsStatusNotifierHostRegistered)"
note "workarea: $(xprop -root _NET_WORKAREA)"
note "caps: $(gdbus call --session --dest org.freedesktop.Notifications --object-path /org/freedesktop/Notifications \
  --method org.freedesktop.Notifications.GetCapabilities)"

# An answer chosen through the context menu reaches the sender; the first
# action is not the one picked.
notify-send --expire-time=0 -A breathe="Breathe now" -A snooze="Snooze 30 min" \
  "Time to breathe" "A minute for yourself" >"$out/answer" 2>&1 &
sender=$!
displayed() { [ "$(dunstctl count displayed 2>/dev/null)" -ge 1 ]; }
eventually displayed || note "the notification was not shown"
echo snooze >"$VELMOA_DUNST_PICK"
dunstctl context
sender_done() { ! kill -0 "$sender" 2>/dev/null; }
eventually sender_done || kill "$sender"
wait "$sender"

# A second desktop, without panel and notification server, meanwhile.
VELMOA_DESKTOP_PARTS="" bash "$desktop" bash -c '
  echo "$DISPLAY $DBUS_SESSION_BUS_ADDRESS" >"$1/bare.env"
  xdpyinfo >/dev/null && echo ok >"$1/bare.x"
  for name in org.kde.StatusNotifierWatcher org.freedesktop.Notifications; do
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.NameHasOwner "$name"
  done >"$1/bare.names"' _ "$out"
note "bare exit: $?"

# A client left running on the bus.
setsid gdbus monitor --session --dest org.freedesktop.DBus >/dev/null 2>&1 &
leaked=$!
eventually test -e "/proc/$leaked" 

# Everything that belongs to the desktop: the wrapper's children, and what is
# connected to its bus (the panel's tray plugin, the settings store).
ps -o pid= --ppid "$PPID" | grep -vw "$$" >"$out/pids"
for name in $(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.ListNames | grep -o "':[0-9.]*'" | tr -d "'"); do
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID "$name" 2>/dev/null |
    sed -n 's/.*uint32 \([0-9]*\).*/\1/p' >>"$out/pids"
done
echo "$leaked" >>"$out/pids"
for pid in $(sort -u "$out/pids"); do
  [ "$pid" = "$$" ] || cat "/proc/$pid/comm" 2>/dev/null
done >"$out/names"
exit 7
PROBE

bash "$desktop" bash "$out/probe.sh" "$out" "$desktop" 2>"$out/stderr"
status=$?
[ "$status" = 7 ] || { fail "exit status $status, not the command's 7"; cat "$out/stderr" >&2; }

grep -q "host: (<true>,)" "$out/probe.log" || fail "no tray host registered: $(grep host: "$out/probe.log")"
# Our panel is 32 px high along the top edge.
grep -Eq "workarea: _NET_WORKAREA\(CARDINAL\) = 0, 3[0-9], " "$out/probe.log" ||
  fail "the panel reserves no strip at the top: $(grep workarea "$out/probe.log")"
grep -q "'actions'" "$out/probe.log" || fail "the notification server has no actions: $(grep caps "$out/probe.log")"
[ "$(cat "$out/answer" 2>/dev/null)" = snooze ] || fail "the context menu answered '$(cat "$out/answer" 2>/dev/null)', not 'snooze'"
grep -q "not shown" "$out/probe.log" && fail "the notification was not shown"

grep -q "bare exit: 0" "$out/probe.log" || fail "the bare desktop failed: $(grep bare "$out/probe.log")"
[ -s "$out/bare.x" ] || fail "the bare desktop has no X server"
read -r full_display full_bus <"$out/full.env"
read -r bare_display bare_bus <"$out/bare.env"
[ "$full_display" != "$bare_display" ] || fail "both desktops use display $full_display"
[ "$full_bus" != "$bare_bus" ] || fail "both desktops use the same bus"
[ "$(grep -c '(false,)' "$out/bare.names")" = 2 ] || fail "the bare desktop has a tray or notifications: $(cat "$out/bare.names")"

for name in Xvfb openbox xcompmgr dbus-daemon xfce4-panel panel-1-systray xfconfd dunst gdbus; do
  grep -qx "$name" "$out/names" || fail "$name was not seen running: $(tr '\n' ' ' <"$out/names")"
done
gone() {
  local pid stat
  for pid in $(cat "$out/pids"); do
    stat=$(cat "/proc/$pid/stat" 2>/dev/null) || continue
    stat=${stat##*) }
    [ "${stat%% *}" = Z ] || return 1
  done
}
# The script waits for them itself; the poll only covers a zombie's reaping.
eventually gone || fail "left running: $(for p in $(cat "$out/pids"); do cat "/proc/$p/comm" 2>/dev/null; done | tr '\n' ' ')"

# A part that does not exist is refused before anything starts.
VELMOA_DESKTOP_PARTS="panel tray" bash "$desktop" true 2>"$out/unknown"
status=$?
[ "$status" = 2 ] && grep -q "unknown part 'tray'" "$out/unknown" || fail "an unknown part gave $status: $(cat "$out/unknown")"

if [ "$failures" -gt 0 ]; then
  echo "$failures failed" >&2
  exit 1
fi
echo "virtual desktop: all checks passed"
