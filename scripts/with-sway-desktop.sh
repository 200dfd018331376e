#!/usr/bin/env bash
# Runs a command on a sway test desktop of its own (wlroots): sway on a
# headless output, 1280x800, with Xwayland, a private session bus, and on it
# waybar as the tray host (StatusNotifierWatcher) and the desktop portal,
# which has no backend for global shortcuts (as in a sway session).
#   scripts/with-sway-desktop.sh COMMAND [ARGS...]
#
# sway refuses to run as root: then sway, its bus and its bar run as the
# unprivileged user velmoa-sway (made when missing), in a folder of theirs,
# and the command runs as the caller. It starts once every part answers and
# gets WAYLAND_DISPLAY (the socket's full path), DISPLAY (sway's Xwayland),
# SWAYSOCK (for swaymsg), DBUS_SESSION_BUS_ADDRESS, XDG_CURRENT_DESKTOP=sway,
# XDG_SESSION_TYPE=wayland and VELMOA_TEST_DESKTOP=sway; `wtype` types
# through the compositor. When it ends (or on Ctrl-C / TERM, which go to the
# command first) everything started here is stopped by its PID, and so is
# whatever is still connected to the bus. The command's exit status is kept.
# VELMOA_DESKTOP_PARTS chooses the parts beyond sway and the bus: "portal
# tray" by default.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/desktop/session.sh"
. "$here/desktop/wayland-common.sh"
choose_parts portal tray
begin_desktop sway
chmod 0755 "$work"

as_user=(env)
owner=()
if [ "$(id -u)" -eq 0 ]; then
  user=velmoa-sway
  id -u "$user" >/dev/null 2>&1 ||
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
  as_user=(setpriv "--reuid=$user" "--regid=$user" --init-groups env)
  owner=("$user")
fi
make_folders "${owner[@]}"
wayland_session sway sway

mkdir "$work/bus"
[ "$(id -u)" -eq 0 ] && chown "$user:" "$work/bus"
start_session_bus "$here/desktop/wayland-bus.conf.in" "$work/bus" "${as_user[@]}"
use_session_bus

# sway writes its Xwayland display and its IPC socket out from an exec line.
cat >"$work/sway.conf" <<EOF2
output HEADLESS-1 resolution 1280x800 position 0 0
xwayland enable
default_border pixel 1
exec sh -c 'printf "DISPLAY=%s\nSWAYSOCK=%s\n" "\$DISPLAY" "\$SWAYSOCK" >"$work/run/session.env.tmp" && mv "$work/run/session.env.tmp" "$work/run/session.env"'
EOF2
WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  "${as_user[@]}" sway -c "$work/sway.conf" >"$work/sway.log" 2>&1 &
sway_pid=$!
own+=("$sway_pid")
wait_for "sway" "$sway_pid" "$work/sway.log" nonempty "$work/run/session.env"
export DISPLAY="$(session_value DISPLAY "$work/run/session.env")"
export SWAYSOCK="$(session_value SWAYSOCK "$work/run/session.env")"
socket=$(ls "$work/run" | grep -E '^wayland-[0-9]+$' | head -n1)
export WAYLAND_DISPLAY="$work/run/$socket"
wait_for "sway" "$sway_pid" "$work/sway.log" is_socket "$WAYLAND_DISPLAY"
if [ "$(id -u)" -eq 0 ]; then
  # Xwayland takes only its user's clients; the command's user too.
  xhost_ok() { "${as_user[@]}" DISPLAY="$DISPLAY" xhost "+si:localuser:$(id -un)"; }
  wait_for "sway's Xwayland" "$sway_pid" "$work/sway.log" xhost_ok
fi

if has_part portal; then
  # As in a sway session (whose backend, -wlr, has no global shortcuts): the
  # portal finds no backend, rather than another desktop's installed here.
  mkdir -p "$work/portals"
  XDG_DESKTOP_PORTAL_DIR="$work/portals" "${as_user[@]}" /usr/libexec/xdg-desktop-portal >"$work/portal.log" 2>&1 &
  portal_pid=$!
  late+=("$portal_pid")
  wait_for "the desktop portal" "$portal_pid" "$work/portal.log" bus_has org.freedesktop.portal.Desktop
fi
if has_part tray; then
  start_waybar "${as_user[@]}"
fi

run_command "$@"
