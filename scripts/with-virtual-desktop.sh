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
. "$here/desktop/session.sh"
screen=${VELMOA_SCREEN:-1280x800x24}
choose_parts panel dunst
begin_desktop desktop

wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
# The panel has reserved its strip at the top: the work area starts below it.
panel_reserved() {
  xprop -root _NET_WORKAREA 2>/dev/null | awk -F'[=,]' '/_NET_WORKAREA/ { exit !($3 + 0 > 0) }'
}

# The services' own settings and caches stay in here. Services the bus starts
# on demand take the bus's environment, so it is set before the bus starts.
svc_env=(XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data"
         XDG_CONFIG_DIRS="$work/config-dirs" NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory GIO_USE_VFS=local)
make_folders
mkdir -p "$work/config-dirs"
if has_part panel; then
  mkdir -p "$work/config/xfce4/xfconf/xfce-perchannel-xml"
  cp "$here/desktop/xfce4-panel.xml" "$work/config/xfce4/xfconf/xfce-perchannel-xml/"
  xfconfd=$(sed -n 's/^Exec=//p' /usr/share/dbus-1/services/org.xfce.Xfconf.service 2>/dev/null | head -n1)
  [ -x "${xfconfd%% *}" ] || { echo "xfconfd not found: install xfconf" >&2; exit 1; }
  printf '[D-BUS Service]\nName=org.xfce.Xfconf\nExec=%s\n' "$xfconfd" >"$work/services/org.xfce.Xfconf.service"
fi

# The bus and the X server come up side by side; the X server writes the
# free display number it took to fd 3.
start_session_bus "$here/desktop/session-bus.conf.in" "$work" env "${svc_env[@]}"
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset +extension Composite \
  3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
own+=("$xvfb_pid")
use_session_bus
wait_for "Xvfb" "$xvfb_pid" "$work/xvfb.log" nonempty "$work/display"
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

run_command "$@"
