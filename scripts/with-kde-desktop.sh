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
parts=" ${VELMOA_DESKTOP_PARTS-portal tray} "
parts=${parts//,/ }
for part in $parts; do
  case $part in
    portal | tray) ;;
    *) echo "VELMOA_DESKTOP_PARTS: unknown part '$part' (known: portal tray)" >&2; exit 2 ;;
  esac
done
has_part() { [[ "$parts" == *" $1 "* ]]; }
deadline=${VELMOA_DESKTOP_TIMEOUT:-120}

work=$(mktemp -d "${TMPDIR:-/tmp}/velmoa-kde.XXXXXX")
. "$here/desktop/wayland-common.sh"

cleanup() {
  local peers=()
  stop "${late[@]}"
  mapfile -t peers < <(bus_peers)
  stop "${peers[@]}"
  stop "${own[@]}"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM  # until the command runs

mkdir -m 0700 "$work/run"
mkdir -p "$work/home" "$work/config" "$work/cache" "$work/data" "$work/services" "$work/bin"
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config"
export XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data"
export XDG_CURRENT_DESKTOP=KDE XDG_SESSION_TYPE=wayland VELMOA_TEST_DESKTOP=kde
export NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory GIO_USE_VFS=local
unset DISPLAY WAYLAND_DISPLAY XAUTHORITY DBUS_SESSION_BUS_PID DBUS_STARTER_ADDRESS DBUS_STARTER_BUS_TYPE
# The portal starts the permission store on demand.
cp /usr/share/dbus-1/services/org.freedesktop.impl.portal.PermissionStore.service "$work/services/" 2>/dev/null || true

sed "s|@DIR@|$work|g" "$here/desktop/wayland-bus.conf.in" >"$work/bus.conf"
dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile --print-address=3 \
  3>"$work/bus" >"$work/dbus.log" 2>&1 &
bus_pid=$!
own+=("$bus_pid")
wait_for "the session bus" "$bus_pid" "$work/dbus.log" nonempty "$work/bus"
export DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$work/bus")"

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
export DISPLAY="$(sed -n 's/^DISPLAY=//p' "$work/session.env")"
xauth="$(sed -n 's/^XAUTHORITY=//p' "$work/session.env")"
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
