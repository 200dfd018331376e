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
set -euo pipefail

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
  avahi-daemon -f "$dir/avahi-daemon.conf" --no-drop-root --no-chroot --no-rlimits --no-proc-title \
    >"$dir/avahi.log" 2>&1 &
  pids+=($!)
  up=0
  for _ in $(seq 1 250); do
    if grep -q "Server startup complete" "$dir/avahi.log" 2>/dev/null; then up=1; break; fi
    kill -0 "${pids[-1]}" 2>/dev/null || break
    sleep 0.02
  done
  if [ "$up" -ne 1 ]; then echo "avahi-daemon did not start:" >&2; cat "$dir/avahi.log" >&2; exit 1; fi
fi

status=0
"$@" || status=$?
exit "$status"
