# What every test desktop script does alike (with-virtual-desktop.sh,
# with-gnome-desktop.sh, with-kde-desktop.sh, with-sway-desktop.sh): its
# options, its own folder, its own buses, waiting for each part with a
# deadline, running the command and stopping everything it started by PID.
# Sourced after `set -euo pipefail` and `here=` (the scripts' folder).
#
# A script calls begin_desktop first, starts its parts (each one's PID in
# `own`, or in `late` for those stopped first, while the bus still answers)
# and ends with run_command.

bus_pid=""
own=()   # everything started here, in start order
late=()  # the parts that talk to the bus: stopped first
# How long one part may take to come up on a busy machine.
deadline=${VELMOA_DESKTOP_TIMEOUT:-120}

# VELMOA_DESKTOP_PARTS chooses among the parts named here, all of them by
# default ("" for none); has_part tells whether one was chosen.
#   choose_parts PART...
choose_parts() {
  local part
  parts=" ${VELMOA_DESKTOP_PARTS-$*} "
  parts=${parts//,/ }
  for part in $parts; do
    [[ " $* " == *" $part "* ]] ||
      { echo "VELMOA_DESKTOP_PARTS: unknown part '$part' (known: $*)" >&2; exit 2; }
  done
}
has_part() { [[ "$parts" == *" $1 "* ]]; }

# Checks that the setting NAME has one of the values given.
#   one_of NAME VALUE CHOICE...
one_of() {
  local name=$1 value=$2 choices
  shift 2
  [[ " $* " == *" $value "* ]] && return 0
  choices="$*"
  echo "$name: ${choices// / or }" >&2
  exit 2
}

# The desktop's own folder ($work, removed at the end) and the traps that
# stop everything it started when the script ends.
#   begin_desktop NAME
begin_desktop() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/velmoa-$1.XXXXXX")
  trap cleanup EXIT
  trap 'exit 130' INT TERM  # until the command runs
}

# The home, settings, caches, data and the bus's services of the desktop's
# parts, and their runtime folder ($work/run, mode 0700); owned by USER when
# one is named.
#   make_folders [USER]
make_folders() {
  mkdir -m 0700 "$work/run"
  mkdir -p "$work/home" "$work/config" "$work/cache" "$work/data" "$work/services"
  [ $# -eq 0 ] || chown -R "$1:" "$work/run" "$work/home" "$work/config" "$work/cache" "$work/data" "$work/services"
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

# The PIDs of the processes connected to our session bus, the bus itself left out.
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

# Stops what the desktop started: the late parts, then what the bus started
# on demand or a command left behind (the bus knows them all: they may have
# come while the late parts ended), then the rest.
stop_desktop() {
  local peers=()
  stop "${late[@]}"
  mapfile -t peers < <(bus_peers)
  stop "${peers[@]}"
  stop "${own[@]}"
}
# A script that keeps something of $work redefines this.
cleanup() {
  stop_desktop
  rm -rf "$work"
}

# Polls COMMAND until it succeeds; fails when the process PID ends or the
# deadline passes, with the end of its log.
#   wait_for WHAT PID LOG COMMAND...
wait_for() {
  local what=$1 pid=$2 log=$3 t0=$SECONDS
  shift 3
  until "$@" >/dev/null 2>&1; do
    if ! alive "$pid"; then
      echo "$what ended while starting:" >&2
      tail -n 50 "$log" >&2 2>/dev/null || true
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
is_socket() { [ -S "$1" ]; }
bus_has() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}

# Starts the desktop's session bus from the configuration TEMPLATE, listening
# in DIR (a folder of its own, free for every desktop), with the services in
# $work/services; its address goes to $work/bus-address. PREFIX runs it (env
# with settings, setpriv, ...). The bus is started first and waited for with
# use_session_bus, so that another part can come up meanwhile.
#   start_session_bus TEMPLATE DIR PREFIX...
start_session_bus() {
  local template=$1 dir=$2
  shift 2
  sed "s|@DIR@/services|$work/services|g; s|@DIR@|$dir|g" "$template" >"$work/bus.conf"
  "$@" dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile --print-address=3 \
    3>"$work/bus-address" >"$work/dbus.log" 2>&1 &
  bus_pid=$!
  own+=("$bus_pid")
}
# Waits for the session bus; it is the session bus of all that starts after.
use_session_bus() {
  wait_for "the session bus" "$bus_pid" "$work/dbus.log" nonempty "$work/bus-address"
  export DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$work/bus-address")"
}

# A stand-in for the system bus, on which no service answers; exported as
# DBUS_SYSTEM_BUS_ADDRESS.
start_system_bus() {
  local system_pid
  sed "s|@DIR@|$work|g" "$here/desktop/system-bus.conf.in" >"$work/system-bus.conf"
  dbus-daemon --config-file="$work/system-bus.conf" --nofork --nopidfile >"$work/system-dbus.log" 2>&1 &
  system_pid=$!
  own+=("$system_pid")
  wait_for "the system bus" "$system_pid" "$work/system-dbus.log" is_socket "$work/system_bus_socket"
  export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/system_bus_socket"
}

# Forgets the caller's display and bus: the desktop gives its own.
leave_callers_session() {
  unset DISPLAY WAYLAND_DISPLAY XAUTHORITY SWAYSOCK DBUS_SESSION_BUS_PID DBUS_STARTER_ADDRESS DBUS_STARTER_BUS_TYPE
}

# A value the compositor's session script wrote as KEY=VALUE into FILE.
#   session_value KEY FILE
session_value() { sed -n "s/^$1=//p" "$2"; }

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
