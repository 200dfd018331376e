#!/usr/bin/env bash
# Runs a command inside a network namespace of its own, with only the loopback
# interface (up, multicast on), a system bus of its own (dbus-daemon on a unix
# socket in a temporary folder, exported as DBUS_SYSTEM_BUS_ADDRESS) and an
# avahi-daemon on that bus that serves only lo, IPv4 only. Multicast DNS never
# reaches the machine's real interfaces. Everything it started is stopped by
# its PID and the namespace is deleted at the end.
#
# Usage: with-avahi-netns.sh [--no-route] [--no-avahi] -- COMMAND [ARGS...]
#   --no-route  no default route (the machine then has no way to the Internet)
#   --no-avahi  no avahi-daemon (the bus is there, the responder is not)
# Inside, the command finds in VELMOA_AVAHI_RESTART a command line that stops
# the namespace's avahi-daemon by its PID and starts a new one (it returns
# once the new one is up).
set -euo pipefail

# Starts avahi-daemon with the namespace's configuration, notes its PID and
# waits for it to be up; $1 names its log.
start_avahi() {
  local log=$VELMOA_NETNS_DIR/$1
  avahi-daemon -f "$VELMOA_NETNS_DIR/avahi-daemon.conf" --no-drop-root --no-chroot --no-rlimits --no-proc-title \
    >"$log" 2>&1 &
  local pid=$!
  echo "$pid" >"$VELMOA_NETNS_DIR/avahi.pid"
  for _ in $(seq 1 250); do
    if grep -q "Server startup complete" "$log" 2>/dev/null; then return 0; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.02
  done
  echo "avahi-daemon did not start:" >&2
  cat "$log" >&2
  return 1
}

# True once the process has ended (a zombie waiting for its parent counts).
ended() {
  local state
  state=$(awk '/^State:/ {print $2}' "/proc/$1/status" 2>/dev/null || true)
  [ -z "$state" ] || [ "$state" = Z ]
}

if [ "${1:-}" = --restart-avahi ]; then
  [ -n "${VELMOA_NETNS_DIR:-}" ] || { echo "$0 --restart-avahi runs only inside the namespace" >&2; exit 2; }
  pid=$(cat "$VELMOA_NETNS_DIR/avahi.pid")
  kill "$pid"
  for _ in $(seq 1 500); do
    ended "$pid" && [ ! -e /run/avahi-daemon/pid ] && break
    sleep 0.02
  done
  ended "$pid" || { echo "avahi-daemon $pid did not stop" >&2; exit 1; }
  start_avahi "avahi-restarted-$(date +%s%N).log"
  exit 0
fi

route=1
avahi=1
while [ $# -gt 0 ]; do
  case "$1" in
    --no-route) route=0; shift ;;
    --no-avahi) avahi=0; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--no-route] [--no-avahi] -- COMMAND [ARGS...]" >&2; exit 2; }

if [ -z "${VELMOA_NETNS_DIR:-}" ]; then
  if [ "$(id -u)" -ne 0 ]; then echo "with-avahi-netns.sh: ip netns needs root" >&2; exit 1; fi
  ns="velmoa-dnssd-$$-$RANDOM"
  dir=$(mktemp -d "${TMPDIR:-/tmp}/velmoa-netns.XXXXXX")
  cleanup() {
    ip netns delete "$ns" 2>/dev/null || true
    rm -rf "$dir"
  }
  trap cleanup EXIT
  if ! ip netns add "$ns"; then
    echo "with-avahi-netns.sh: could not create the network namespace $ns" >&2
    exit 1
  fi
  flags=()
  [ "$route" -eq 1 ] || flags+=(--no-route)
  [ "$avahi" -eq 1 ] || flags+=(--no-avahi)
  status=0
  VELMOA_NETNS_DIR="$dir" ip netns exec "$ns" "$0" "${flags[@]}" -- "$@" || status=$?
  exit "$status"
fi

# Inside the namespace (and the private mount namespace that ip netns exec
# made): a /run of our own hides the machine's system bus and avahi state.
dir=$VELMOA_NETNS_DIR
mount -t tmpfs -o mode=755 velmoa-run /run
mkdir -p /run/avahi-daemon /run/dbus

ip link set lo up
ip link set lo multicast on
if [ "$route" -eq 1 ]; then
  ip route add default dev lo src 127.0.0.1
fi

pids=()
stop_all() {
  local i
  # The daemon running now, which a restart may have replaced.
  if [ -s "$dir/avahi.pid" ]; then
    local current
    current=$(cat "$dir/avahi.pid")
    kill "$current" 2>/dev/null || true
    for _ in $(seq 1 250); do
      ended "$current" && break
      sleep 0.02
    done
  fi
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[$i]}" 2>/dev/null || true
    wait "${pids[$i]}" 2>/dev/null || true
  done
}
trap stop_all EXIT

cat >"$dir/system-bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$dir/system-bus.conf" --nofork --nopidfile >"$dir/dbus.log" 2>&1 &
pids+=($!)
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/system_bus_socket"
for _ in $(seq 1 200); do
  [ -S "$dir/system_bus_socket" ] && break
  sleep 0.02
done
[ -S "$dir/system_bus_socket" ] || { echo "the private system bus did not start:" >&2; cat "$dir/dbus.log" >&2; exit 1; }

if [ "$avahi" -eq 1 ]; then
  cat >"$dir/avahi-daemon.conf" <<CONF
[server]
host-name=velmoa-test-host
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000

[wide-area]
enable-wide-area=no

[publish]
publish-hinfo=no
publish-workstation=no
publish-aaaa-on-ipv4=no

[reflector]
enable-reflector=no
CONF
  start_avahi avahi.log
  pids+=("$(cat "$dir/avahi.pid")")
  export VELMOA_AVAHI_RESTART="$(readlink -f "$0") --restart-avahi"
fi

status=0
"$@" || status=$?
exit "$status"
