#!/usr/bin/env bash
# Runs a command on a virtual desktop of its own: Xvfb, the openbox window
# manager, the xcompmgr compositor and a private session bus, and on that bus
# a top panel whose only item is the system tray (xfce4-panel: it hosts
# StatusNotifierItems and owns org.kde.StatusNotifierWatcher) and the dunst
# notification server (org.freedesktop.Notifications).
#   scripts/with-virtual-desktop.sh COMMAND [ARGS...]
#
# The command starts once every part is ready and gets DISPLAY,
# DBUS_SESSION_BUS_ADDRESS, NO_AT_BRIDGE=1, GSETTINGS_BACKEND=memory,
# GIO_USE_VFS=local and, with dunst, VELMOA_DUNST_PICK: the file whose first
# line names the action key that `dunstctl context` chooses.
# When the command ends (or on Ctrl-C / TERM, which go to the command first)
# everything the desktop started is stopped by its PID, also the services the
# bus started on demand and anything else still connected to the bus. The
# command's exit status is kept.
#
# VELMOA_SCREEN sets the screen (default 1280x800x24); VELMOA_PANEL_THEME the
# top panel's GTK theme (default Adwaita:dark; Adwaita is the light one).
# VELMOA_DESKTOP_PARTS chooses the parts beyond X, window manager, compositor
# and bus: "panel dunst" by default, "" for a bare X desktop.
# Several desktops can run at once: each one has its own display and bus.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
screen=${VELMOA_SCREEN:-1280x800x24}
parts=" ${VELMOA_DESKTOP_PARTS-panel dunst} "
parts=${parts//,/ }
for part in $parts; do
  case $part in
    panel | dunst) ;;
    *) echo "VELMOA_DESKTOP_PARTS: unknown part '$part' (known: panel dunst)" >&2; exit 2 ;;
  esac
done
has_part() { [[ "$parts" == *" $1 "* ]]; }
# How long one part may take to come up on a busy machine.
deadline=${VELMOA_DESKTOP_TIMEOUT:-120}

work=$(mktemp -d "${TMPDIR:-/tmp}/velmoa-desktop.XXXXXX")
bus_pid=""
own=()     # everything started here, in start order
late=()    # the panel and dunst: stopped first, while the bus still answers

# The PIDs of the processes connected to our bus, the bus itself left out.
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

# A process counts as gone once it has exited, even before it is reaped.
alive() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

# Stops the given processes together: TERM, then KILL for those still there
# after a while.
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
  stop "${late[@]}"
  # What the bus started on demand (the panel's settings store) or what a
  # command left behind; the bus knows them all.
  mapfile -t peers < <(bus_peers)
  stop "${peers[@]}"
  stop "${own[@]}"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM  # until the command runs

# Polls COMMAND until it succeeds; fails when the process PID ends or the
# deadline passes.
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
      cat "$log" >&2 2>/dev/null || true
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
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
# The panel has reserved its strip at the top: the work area starts below it.
panel_reserved() {
  xprop -root _NET_WORKAREA 2>/dev/null | awk -F'[=,]' '/_NET_WORKAREA/ { exit !($3 + 0 > 0) }'
}

# The services' own settings and caches stay in here. Services the bus starts
# on demand take the bus's environment, so it is set before the bus starts.
svc_env=(XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data"
         XDG_CONFIG_DIRS="$work/config-dirs" NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory GIO_USE_VFS=local)
mkdir -p "$work/services" "$work/config" "$work/cache" "$work/data" "$work/config-dirs"
sed "s|@DIR@|$work|g" "$here/desktop/session-bus.conf.in" >"$work/bus.conf"
if has_part panel; then
  mkdir -p "$work/config/xfce4/xfconf/xfce-perchannel-xml"
  cp "$here/desktop/xfce4-panel.xml" "$work/config/xfce4/xfconf/xfce-perchannel-xml/"
  xfconfd=$(sed -n 's/^Exec=//p' /usr/share/dbus-1/services/org.xfce.Xfconf.service 2>/dev/null | head -n1)
  [ -x "${xfconfd%% *}" ] || { echo "xfconfd not found: install xfconf" >&2; exit 1; }
  printf '[D-BUS Service]\nName=org.xfce.Xfconf\nExec=%s\n' "$xfconfd" >"$work/services/org.xfce.Xfconf.service"
fi

# The bus and the X server come up side by side; each writes its address
# (the X server: a free display number) to fd 3.
env "${svc_env[@]}" dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile \
  --print-address=3 3>"$work/bus" >"$work/dbus.log" 2>&1 &
bus_pid=$!
own+=("$bus_pid")
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset +extension Composite \
  3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
own+=("$xvfb_pid")
wait_for "the session bus" "$bus_pid" "$work/dbus.log" nonempty "$work/bus"
wait_for "Xvfb" "$xvfb_pid" "$work/xvfb.log" nonempty "$work/display"
export DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$work/bus")"
export DISPLAY=":$(head -n1 "$work/display")"
export NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory GIO_USE_VFS=local
unset DBUS_SESSION_BUS_PID DBUS_STARTER_ADDRESS DBUS_STARTER_BUS_TYPE

openbox --sm-disable >"$work/openbox.log" 2>&1 &
openbox_pid=$!
own+=("$openbox_pid")
xcompmgr >"$work/xcompmgr.log" 2>&1 &
own+=($!)
if has_part dunst; then
  export VELMOA_DUNST_PICK="$work/dunst-pick"
  sed "s|@PICK_MENU@|$here/desktop/pick-menu-entry.sh|" "$here/desktop/dunstrc.in" >"$work/dunstrc"
  env "${svc_env[@]}" dunst -config "$work/dunstrc" >"$work/dunst.log" 2>&1 &
  dunst_pid=$!
  late+=("$dunst_pid")
fi
# The window manager is up once it has announced itself on the root window.
wait_for "openbox" "$openbox_pid" "$work/openbox.log" wm_ready

if has_part panel; then
  env "${svc_env[@]}" GTK_THEME="${VELMOA_PANEL_THEME:-Adwaita:dark}" xfce4-panel --sm-client-disable >"$work/panel.log" 2>&1 &
  panel_pid=$!
  late+=("$panel_pid")
fi
if has_part dunst; then
  wait_for "dunst" "$dunst_pid" "$work/dunst.log" bus_has org.freedesktop.Notifications
fi
if has_part panel; then
  # The tray plugin runs in a child of the panel; it owns the watcher's name.
  wait_for "the panel's tray" "$panel_pid" "$work/panel.log" bus_has org.kde.StatusNotifierWatcher
  wait_for "the panel" "$panel_pid" "$work/panel.log" panel_reserved
fi

"$@" &
cmd=$!
trap 'kill -TERM "$cmd" 2>/dev/null || true' INT TERM
status=0
while :; do
  if wait "$cmd"; then status=0; else status=$?; fi
  kill -0 "$cmd" 2>/dev/null || break  # a trapped signal ended the wait, not the command
done
exit "$status"
