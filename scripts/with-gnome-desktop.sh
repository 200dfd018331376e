#!/usr/bin/env bash
# Runs a command on a GNOME desktop of its own, on Wayland: GNOME Shell
# headless with one virtual monitor of 1280x800 and Xwayland for X clients,
# on a private session bus and a stand-in system bus, with the AppIndicator
# extension (which hosts StatusNotifierItems and owns
# org.kde.StatusNotifierWatcher) turned on.
#   scripts/with-gnome-desktop.sh COMMAND [ARGS...]
#
# The command starts once the shell answers on the bus (and, with the
# extension, the tray's watcher), the overview the shell starts in is closed
# and the X display answers. It gets WAYLAND_DISPLAY, DISPLAY, XAUTHORITY,
# XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS, DBUS_SYSTEM_BUS_ADDRESS,
# XDG_SESSION_TYPE=wayland, XDG_CURRENT_DESKTOP=GNOME, NO_AT_BRIDGE=1,
# GSETTINGS_BACKEND=memory, GIO_USE_VFS=local and VELMOA_GNOME_SHELL_LOG (the
# shell's log, written as it runs). When the command ends (or
# on Ctrl-C / TERM, which go to the command first) everything the desktop
# started is stopped by its PID, also anything still connected to the bus.
# The command's exit status is kept.
#
# VELMOA_GNOME_EXTENSION=off leaves the tray extension out (stock GNOME: no
# tray at all). VELMOA_GNOME_COMPOSITOR=mutter runs GNOME's compositor alone
# (no shell, no tray, no overview). VELMOA_GNOME_XWAYLAND=off runs it
# without Xwayland (no DISPLAY: X programs cannot start). The shell's log is kept in
# $VELMOA_GNOME_LOG when that is set. Several desktops can run at once.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
extension=${VELMOA_GNOME_EXTENSION:-on}
compositor=${VELMOA_GNOME_COMPOSITOR:-shell}
xwayland=${VELMOA_GNOME_XWAYLAND:-on}
case $extension in on | off) ;; *) echo "VELMOA_GNOME_EXTENSION: on or off" >&2; exit 2 ;; esac
case $compositor in shell | mutter) ;; *) echo "VELMOA_GNOME_COMPOSITOR: shell or mutter" >&2; exit 2 ;; esac
case $xwayland in on | off) ;; *) echo "VELMOA_GNOME_XWAYLAND: on or off" >&2; exit 2 ;; esac
no_x11=()
[ "$xwayland" = on ] || no_x11=(--no-x11)
deadline=${VELMOA_DESKTOP_TIMEOUT:-120}
kExtension=ubuntu-appindicators@ubuntu.com

work=$(mktemp -d "${TMPDIR:-/tmp}/velmoa-gnome.XXXXXX")
own=()   # the buses, in start order
late=()  # the compositor: stopped first, while the bus still answers
bus_pid=""

alive() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

# The PIDs of the processes connected to our session bus, the bus left out.
bus_peers() {
  local name pid
  [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || return 0
  for name in $(dbus-send --session --print-reply --dest=org.freedesktop.DBus \
      /org/freedesktop/DBus org.freedesktop.DBus.ListNames 2>/dev/null |
      sed -n 's/^ *string "\(:[^"]*\)"$/\1/p'); do
    pid=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.GetConnectionUnixProcessID "string:$name" 2>/dev/null |
      sed -n 's/^ *uint32 \([0-9]*\)$/\1/p')
    [ -n "$pid" ] && [ "$pid" != "$bus_pid" ] && [ "$pid" != "$$" ] && alive "$pid" && echo "$pid"
  done
  return 0
}

# Stops the given processes together: TERM, then KILL after a while.
stop() {
  local pid left signal=TERM t0=$SECONDS
  [ $# -gt 0 ] || return 0
  kill -TERM "$@" 2>/dev/null || true
  while :; do
    left=()
    for pid in "$@"; do alive "$pid" && left+=("$pid"); done
    [ ${#left[@]} -eq 0 ] && break
    if [ "$signal" = TERM ] && ((SECONDS - t0 >= 15)); then
      signal=KILL
      kill -KILL "${left[@]}" 2>/dev/null || true
    fi
    ((SECONDS - t0 < 60)) || break
    sleep 0.05
  done
  for pid in "$@"; do wait "$pid" 2>/dev/null || true; done
}

cleanup() {
  local peers=()
  mapfile -t peers < <(bus_peers)
  stop "${late[@]}" "${peers[@]}"
  stop "${own[@]}"
  if [ -n "${VELMOA_GNOME_LOG:-}" ] && [ -f "$work/shell.log" ]; then cp "$work/shell.log" "$VELMOA_GNOME_LOG"; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

#   wait_for WHAT PID LOG COMMAND...
wait_for() {
  local what=$1 pid=$2 log=$3 t0=$SECONDS
  shift 3
  until "$@" >/dev/null 2>&1; do
    if ! alive "$pid"; then
      echo "$what ended while starting:" >&2
      cat "$log" >&2 2>/dev/null || true
      exit 1
    fi
    if ((SECONDS - t0 >= deadline)); then
      echo "$what did not come up within ${deadline}s:" >&2
      tail -n 50 "$log" >&2 2>/dev/null || true
      exit 1
    fi
    sleep 0.05
  done
}
nonempty() { [ -s "$1" ]; }
bus_has() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}
overview_closed() {
  gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
    --method org.freedesktop.DBus.Properties.Get org.gnome.Shell OverviewActive 2>/dev/null | grep -q false
}
x_display_in_log() { grep -q 'Using public X11 display' "$work/shell.log"; }
x_answers() { xdpyinfo >/dev/null 2>&1; }

# The shell's home, settings and runtime folder: set before anything starts,
# so every part (and whatever the bus would start) keeps to them. Settings
# are a key file, read without a settings service.
runtime="$work/runtime"
mkdir -p "$work/home" "$work/config/glib-2.0/settings" "$work/data" "$work/cache" "$runtime" "$work/services"
chmod 700 "$runtime"
if [ "$extension" = on ]; then enabled="['$kExtension']"; else enabled="@as []"; fi
cat >"$work/config/glib-2.0/settings/keyfile" <<KEYS
[org/gnome/shell]
enabled-extensions=$enabled
welcome-dialog-last-shown-version='999'
KEYS
# The tray extension's debug lines go to the shell's log too: they say when it
# ignores an item's new picture.
shell_env=(HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
           XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$runtime" GSETTINGS_BACKEND=keyfile
           G_MESSAGES_DEBUG=Ubuntu-AppIndicators
           NO_AT_BRIDGE=1 GIO_USE_VFS=local XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME)
unset DISPLAY WAYLAND_DISPLAY XAUTHORITY DBUS_SESSION_BUS_PID DBUS_STARTER_ADDRESS DBUS_STARTER_BUS_TYPE

sed "s|@DIR@|$work|g" "$here/desktop/session-bus.conf.in" >"$work/bus.conf"
sed "s|@DIR@|$work|g" "$here/desktop/system-bus.conf.in" >"$work/system-bus.conf"
env "${shell_env[@]}" dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile \
  --print-address=3 3>"$work/bus" >"$work/dbus.log" 2>&1 &
bus_pid=$!
own+=("$bus_pid")
dbus-daemon --config-file="$work/system-bus.conf" --nofork --nopidfile >"$work/system-dbus.log" 2>&1 &
system_pid=$!
own+=("$system_pid")
wait_for "the session bus" "$bus_pid" "$work/dbus.log" nonempty "$work/bus"
wait_for "the system bus" "$system_pid" "$work/system-dbus.log" test -S "$work/system_bus_socket"
export DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$work/bus")"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/system_bus_socket"

if [ "$compositor" = shell ]; then
  env "${shell_env[@]}" gnome-shell --headless --wayland "${no_x11[@]}" --virtual-monitor 1280x800 >"$work/shell.log" 2>&1 &
else
  env "${shell_env[@]}" mutter --headless --wayland "${no_x11[@]}" --virtual-monitor 1280x800 >"$work/shell.log" 2>&1 &
fi
shell_pid=$!
late+=("$shell_pid")
if [ "$compositor" = shell ]; then
  wait_for "GNOME Shell" "$shell_pid" "$work/shell.log" bus_has org.gnome.Shell
else
  wait_for "mutter" "$shell_pid" "$work/shell.log" bus_has org.gnome.Mutter.IdleMonitor
fi
wait_for "the Wayland display" "$shell_pid" "$work/shell.log" test -S "$runtime/wayland-0"
export XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY=wayland-0
if [ "$xwayland" = on ]; then
  wait_for "Xwayland" "$shell_pid" "$work/shell.log" x_display_in_log
  export DISPLAY=$(sed -n 's/.*Using public X11 display \(:[0-9]*\).*/\1/p' "$work/shell.log" | head -n1)
  auth() { compgen -G "$runtime/.mutter-Xwaylandauth.*" >/dev/null; }
  wait_for "Xwayland's authority file" "$shell_pid" "$work/shell.log" auth
  export XAUTHORITY=$(compgen -G "$runtime/.mutter-Xwaylandauth.*" | head -n1)
fi
export VELMOA_GNOME_SHELL_LOG="$work/shell.log"
export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory GIO_USE_VFS=local
[ "$xwayland" = off ] || wait_for "the X display" "$shell_pid" "$work/shell.log" x_answers
if [ "$compositor" = shell ]; then
  [ "$extension" = off ] || wait_for "the tray extension" "$shell_pid" "$work/shell.log" bus_has org.kde.StatusNotifierWatcher
  # The shell starts in the overview, where no window shows: a user's first
  # step is to close it.
  gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
    --method org.freedesktop.DBus.Properties.Set org.gnome.Shell OverviewActive '<false>' >/dev/null 2>&1 || true
  wait_for "the closed overview" "$shell_pid" "$work/shell.log" overview_closed
fi

"$@" &
cmd=$!
trap 'kill -TERM "$cmd" 2>/dev/null || true' INT TERM
status=0
while :; do
  if wait "$cmd"; then status=0; else status=$?; fi
  kill -0 "$cmd" 2>/dev/null || break
done
exit "$status"
