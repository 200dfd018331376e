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

work=$(mktemp -d "${TMPDIR:-/tmp}/velmoa-sway.XXXXXX")
chmod 0755 "$work"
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

as_user=(env)
if [ "$(id -u)" -eq 0 ]; then
  user=velmoa-sway
  id -u "$user" >/dev/null 2>&1 ||
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
  as_user=(setpriv "--reuid=$user" "--regid=$user" --init-groups env)
fi
mkdir -m 0700 "$work/run"
mkdir -p "$work/home" "$work/config" "$work/cache" "$work/data" "$work/services"
[ "$(id -u)" -eq 0 ] && chown -R "$user:" "$work/run" "$work/home" "$work/config" "$work/cache" "$work/data" "$work/services"
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config"
export XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data"
export XDG_CURRENT_DESKTOP=sway XDG_SESSION_TYPE=wayland VELMOA_TEST_DESKTOP=sway
export NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory GIO_USE_VFS=local
unset DISPLAY WAYLAND_DISPLAY XAUTHORITY SWAYSOCK DBUS_SESSION_BUS_PID DBUS_STARTER_ADDRESS DBUS_STARTER_BUS_TYPE
cp /usr/share/dbus-1/services/org.freedesktop.impl.portal.PermissionStore.service "$work/services/" 2>/dev/null || true

mkdir "$work/bus"
[ "$(id -u)" -eq 0 ] && chown "$user:" "$work/bus"
sed "s|@DIR@|$work/bus|g; s|$work/bus/services|$work/services|" "$here/desktop/wayland-bus.conf.in" >"$work/bus.conf"
"${as_user[@]}" dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile --print-address=3 \
  3>"$work/bus-address" >"$work/dbus.log" 2>&1 &
bus_pid=$!
own+=("$bus_pid")
wait_for "the session bus" "$bus_pid" "$work/dbus.log" nonempty "$work/bus-address"
export DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$work/bus-address")"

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
export DISPLAY="$(sed -n 's/^DISPLAY=//p' "$work/run/session.env")"
export SWAYSOCK="$(sed -n 's/^SWAYSOCK=//p' "$work/run/session.env")"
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
