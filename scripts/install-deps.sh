#!/usr/bin/env bash
# Installs everything the build, the application and the tests need.
# Safe to run again: apt-get runs only when a package is missing, npm ci only
# when the pages' lock file changed since the last install.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git python3
  # libraries
  nlohmann-json3-dev libasio-dev libgtest-dev libgmock-dev googletest libbenchmark-dev
  libsodium-dev libcurl4-openssl-dev libbrotli-dev brotli libqrencode-dev uuid-dev libarchive-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-glib-dev
  libx11-dev libxss-dev libxi-dev libxres-dev libpulse-dev libsecret-1-dev libavahi-client-dev
  libxcb1-dev libxcb-screensaver0-dev libxcb-xinput-dev
  # desktop and service test beds
  xvfb xauth openbox xcompmgr xdotool x11-utils imagemagick dbus dbus-daemon dbus-bin dbus-x11
  xfce4-panel xfconf dunst libnotify-bin libglib2.0-bin procps
  gnome-keyring libsecret-tools avahi-daemon avahi-utils iproute2
  pulseaudio pulseaudio-utils
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  # signing, media, pages and checks
  minisign sox libsox-fmt-mp3 lame librsvg2-bin zbar-tools openssl curl ca-certificates
  chromium fonts-dejavu-core
  # page benchmarks in the desktop's web view
  python3-gi gir1.2-webkit2-4.1
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "installing: ${missing[*]}" >&2
  # Several builds may install at once: wait for the package lock instead of failing.
  lock=(-o DPkg::Lock::Timeout=900)
  $SUDO apt-get "${lock[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get "${lock[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if ! command -v npm >/dev/null; then echo "npm is missing: install Node.js 20 with npm" >&2; exit 1; fi

# The pages' packages.
if [ -f ui/package-lock.json ]; then
  stamp=ui/node_modules/.lock-stamp
  if [ ! -f "$stamp" ] || ! cmp -s ui/package-lock.json "$stamp"; then
    (cd ui && npm ci --no-audit --no-fund --loglevel=error)
    cp ui/package-lock.json "$stamp"
  fi
fi
