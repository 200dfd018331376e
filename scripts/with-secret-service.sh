#!/usr/bin/env bash
# Runs a command against a Secret Service of its own: a private session bus
# (dbus-run-session) with gnome-keyring unlocked by a throw-away password, and
# HOME and the XDG folders in a temporary folder, so the user's keyring is
# never touched. Usage: with-secret-service.sh COMMAND [ARGS...]
set -euo pipefail

if [ -z "${VELMOA_INSIDE_PRIVATE_BUS:-}" ]; then
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/velmoa-keyring.XXXXXX")
  trap 'rm -rf "$tmp"' EXIT
  export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache"
  export XDG_RUNTIME_DIR="$tmp/run"
  mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL
  status=0
  VELMOA_INSIDE_PRIVATE_BUS=1 dbus-run-session -- "$0" "$@" || status=$?
  exit "$status"
fi

# On the private bus now.
printf '%s' "velmoa-test-only" | gnome-keyring-daemon --foreground --unlock --components=secrets \
  >"$XDG_RUNTIME_DIR/keyring.log" 2>&1 &
keyring=$!
stop_keyring() {
  kill "$keyring" 2>/dev/null || true
  wait "$keyring" 2>/dev/null || true
}
trap stop_keyring EXIT

owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"
}
for _ in $(seq 1 200); do
  owned && break
  if ! kill -0 "$keyring" 2>/dev/null; then
    echo "gnome-keyring-daemon did not start:" >&2
    cat "$XDG_RUNTIME_DIR/keyring.log" >&2
    exit 1
  fi
  sleep 0.05
done
if ! owned; then
  echo "the Secret Service did not appear on the private bus" >&2
  exit 1
fi
"$@"
