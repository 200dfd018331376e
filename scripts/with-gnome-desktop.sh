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
. "$here/desktop/session.sh"
extension=${VELMOA_GNOME_EXTENSION:-on}
compositor=${VELMOA_GNOME_COMPOSITOR:-shell}
xwayland=${VELMOA_GNOME_XWAYLAND:-on}
one_of VELMOA_GNOME_EXTENSION "$extension" on off
one_of VELMOA_GNOME_COMPOSITOR "$compositor" shell mutter
one_of VELMOA_GNOME_XWAYLAND "$xwayland" on off
no_x11=()
[ "$xwayland" = on ] || no_x11=(--no-x11)
kExtension=ubuntu-appindicators@ubuntu.com

begin_desktop gnome
# The shell's log outlives the desktop when VELMOA_GNOME_LOG names a file.
cleanup() {
  stop_desktop
  if [ -n "${VELMOA_GNOME_LOG:-}" ] && [ -f "$work/shell.log" ]; then cp "$work/shell.log" "$VELMOA_GNOME_LOG"; fi
  rm -rf "$work"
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
runtime="$work/run"
make_folders
mkdir -p "$work/config/glib-2.0/settings"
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
leave_callers_session

start_session_bus "$here/desktop/session-bus.conf.in" "$work" env "${shell_env[@]}"
start_system_bus
use_session_bus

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
wait_for "the Wayland display" "$shell_pid" "$work/shell.log" is_socket "$runtime/wayland-0"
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

run_command "$@"
