#!/usr/bin/env bash
# Runs a command on a KDE Plasma test desktop of its own: KWin (kwin_wayland
# on a virtual output, 1280x800, with Xwayland), a private session bus, on it
# the desktop portal with KDE's backend (GlobalShortcuts through KWin's
# kglobalaccel) and waybar as the tray host (StatusNotifierWatcher).
#   scripts/with-kde-desktop.sh COMMAND [ARGS...]
#
# The command starts once every part answers and gets WAYLAND_DISPLAY (a
# socket of its own), DISPLAY and XAUTHORITY (KWin's Xwayland),
# DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR, XDG_CURRENT_DESKTOP=KDE,
# XDG_SESSION_TYPE=wayland and VELMOA_TEST_DESKTOP=kde. When it ends (or on
# Ctrl-C / TERM, which go to the command first) everything started here is
# stopped by its PID, and so is whatever is still connected to the bus. The
# command's exit status is kept.
#
# Debian's kwin_wayland carries a file capability that exec may refuse (in a
# container, "Operation not permitted"): a copy without it runs, under the
# same name, which KWin needs to find its platform plugin.
# VELMOA_DESKTOP_PARTS chooses the parts beyond KWin and the bus: "portal
# tray" by default.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/desktop/session.sh"
. "$here/desktop/wayland-common.sh"
choose_parts portal tray
begin_desktop kde

make_folders
mkdir -p "$work/bin"
wayland_session KDE kde

start_session_bus "$here/desktop/wayland-bus.conf.in" "$work"
use_session_bus

# KWin runs the session script, which hands over Xwayland's display and then
# waits; the command itself runs from here.
cp /usr/bin/kwin_wayland "$work/bin/kwin_wayland"
cat >"$work/session.sh" <<EOF2
#!/bin/sh
printf 'DISPLAY=%s\nXAUTHORITY=%s\n' "\$DISPLAY" "\$XAUTHORITY" >"$work/session.env.tmp"
mv "$work/session.env.tmp" "$work/session.env"
exec sleep 2147483647
EOF2
chmod +x "$work/session.sh"
socket="velmoa-kde-$$"
KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1 "$work/bin/kwin_wayland" --virtual --xwayland --width 1280 --height 800 --socket "$socket" \
  --exit-with-session "$work/session.sh" >"$work/kwin.log" 2>&1 &
kwin_pid=$!
own+=("$kwin_pid")
wait_for "KWin" "$kwin_pid" "$work/kwin.log" is_socket "$XDG_RUNTIME_DIR/$socket"
wait_for "KWin's Xwayland" "$kwin_pid" "$work/kwin.log" nonempty "$work/session.env"
export WAYLAND_DISPLAY="$socket"
export DISPLAY="$(session_value DISPLAY "$work/session.env")"
xauth="$(session_value XAUTHORITY "$work/session.env")"
[ -n "$xauth" ] && export XAUTHORITY="$xauth"
wait_for "KWin's shortcuts" "$kwin_pid" "$work/kwin.log" bus_has org.kde.kglobalaccel

if has_part portal; then
  # KDE's backend as an X client (Debian 12 has its Qt Wayland plugin in
  # another package), then the portal, which finds it by name.
  portal_kde=/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde
  [ -x "$portal_kde" ] || portal_kde=$(dpkg -L xdg-desktop-portal-kde 2>/dev/null | grep '/xdg-desktop-portal-kde$' | head -n1)
  QT_QPA_PLATFORM=xcb "$portal_kde" >"$work/portal-kde.log" 2>&1 &
  portal_kde_pid=$!
  late+=("$portal_kde_pid")
  wait_for "KDE's portal backend" "$portal_kde_pid" "$work/portal-kde.log" \
    bus_has org.freedesktop.impl.portal.desktop.kde
  /usr/libexec/xdg-desktop-portal >"$work/portal.log" 2>&1 &
  portal_pid=$!
  late+=("$portal_pid")
  wait_for "the desktop portal" "$portal_pid" "$work/portal.log" bus_has org.freedesktop.portal.Desktop
fi
if has_part tray; then
  start_waybar env
fi

run_command "$@"
