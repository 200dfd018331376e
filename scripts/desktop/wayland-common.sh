# Shared by the Wayland test desktops (with-kde-desktop.sh, with-sway-desktop.sh):
# starting parts, waiting for them with a deadline, and stopping by PID.
# Expects $work (the desktop's folder) and $deadline (seconds per part).

bus_pid=""
own=()   # everything started here, in start order
late=()  # tray host and portals: stopped first, while the bus still answers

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

# Polls COMMAND until it succeeds; fails when the process PID ends or the
# deadline passes.
#   wait_for WHAT PID LOG COMMAND...
wait_for() {
  local what=$1 pid=$2 log=$3 t0=$SECONDS
  shift 3
  until "$@" >/dev/null 2>&1; do
    if ! alive "$pid"; then
      echo "$what ended while starting:" >&2
      tail -n 40 "$log" >&2 2>/dev/null || true
      exit 1
    fi
    if ((SECONDS - t0 >= deadline)); then
      echo "$what did not come up within ${deadline}s:" >&2
      tail -n 40 "$log" >&2 2>/dev/null || true
      exit 1
    fi
    sleep 0.05
  done
}
nonempty() { [ -s "$1" ]; }
is_socket() { [ -S "$1" ]; }
bus_has() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}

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

# Runs the command and keeps its exit status; TERM and Ctrl-C go to it first.
run_command() {
  "$@" &
  cmd=$!
  trap 'kill -TERM "$cmd" 2>/dev/null || true' INT TERM
  status=0
  while :; do
    if wait "$cmd"; then status=0; else status=$?; fi
    kill -0 "$cmd" 2>/dev/null || break  # a trapped signal ended the wait, not the command
  done
  exit "$status"
}
