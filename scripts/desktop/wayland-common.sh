# Shared by the Wayland test desktops (with-kde-desktop.sh, with-sway-desktop.sh),
# after desktop/session.sh: their session and their tray host.

# A tray host for the desktop: waybar with only its tray, on top (it is also
# the StatusNotifierWatcher). Runs `$@ waybar ...` (a prefix such as setpriv).
start_waybar() {
  mkdir -p "$work/waybar"
  cat >"$work/waybar/config" <<'JSON'
{ "layer": "top", "position": "top", "height": 28, "modules-right": ["tray"],
  "tray": { "icon-size": 20, "spacing": 6 } }
JSON
  printf '* { font-family: sans-serif; font-size: 12px; }\nwindow#waybar { background: #303030; }\n' \
    >"$work/waybar/style.css"
  "$@" waybar -c "$work/waybar/config" -s "$work/waybar/style.css" >"$work/waybar.log" 2>&1 &
  waybar_pid=$!
  late+=("$waybar_pid")
  wait_for "waybar's tray" "$waybar_pid" "$work/waybar.log" bus_has org.kde.StatusNotifierWatcher
}

# The session of the desktop's parts and of the command: the home, settings
# and runtime folder of make_folders, XDG_CURRENT_DESKTOP=$1 and
# VELMOA_TEST_DESKTOP=$2, the caller's display and bus forgotten; the portal
# may start the permission store on demand.
#   wayland_session XDG_CURRENT_DESKTOP NAME
wayland_session() {
  export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config"
  export XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data"
  export XDG_CURRENT_DESKTOP="$1" XDG_SESSION_TYPE=wayland VELMOA_TEST_DESKTOP="$2"
  export NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory GIO_USE_VFS=local
  leave_callers_session
  cp /usr/share/dbus-1/services/org.freedesktop.impl.portal.PermissionStore.service "$work/services/" 2>/dev/null || true
}
