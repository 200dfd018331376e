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
  # the GNOME desktop on Wayland: the shell headless with Xwayland, its tray extension
  gnome-shell gnome-shell-extension-appindicator mutter xwayland
  # Wayland: the protocols' descriptions and client library, and the KDE Plasma and sway test
  # desktops (KWin, sway with waybar as its tray host, wtype for input, Xwayland, the portals)
  libwayland-dev wayland-protocols plasma-wayland-protocols wayland-utils
  kwin-wayland sway waybar wtype grim x11-xserver-utils xdg-desktop-portal xdg-desktop-portal-kde
  # the web view's audio element: fakevideosink and the WebVTT encoder are in -bad
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  # fuzz targets (clang with libFuzzer and the sanitizers; lld links just what they reach)
  clang libclang-rt-14-dev lld
  # signing, media, pages and checks
  minisign sox libsox-fmt-mp3 lame librsvg2-bin zbar-tools openssl curl ca-certificates
  chromium fonts-dejavu-core
  # page benchmarks in the desktop's web view
  python3-gi gir1.2-webkit2-4.1
)

# Node.js and npm for the pages, from Debian when the machine has none.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then PACKAGES+=(nodejs npm); fi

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

# The pages' build tools need Node.js 20.19 or newer; Debian 12's is 18. Then
# npm brings the npm registry's build of Node.js 20 into .tools/node.
node_new_enough() {
  node -e 'const [a, b] = process.versions.node.split(".").map(Number);
           process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)' 2>/dev/null
}
. scripts/node-path.sh
if ! node_new_enough; then
  arch=$(uname -m | sed 's/x86_64/x64/; s/aarch64/arm64/')
  echo "Node.js $(node --version 2>/dev/null) is too old for the pages: installing Node.js 20 into .tools/node" >&2
  npm install --prefix .tools/node --no-audit --no-fund --no-save --loglevel=error "node-linux-$arch@20.20.2"
  . scripts/node-path.sh
  node_new_enough || { echo "no Node.js 20.19 or newer for the pages" >&2; exit 1; }
fi

# The pages' packages.
if [ -f ui/package-lock.json ]; then
  stamp=ui/node_modules/.lock-stamp
  if [ ! -f "$stamp" ] || ! cmp -s ui/package-lock.json "$stamp"; then
    (cd ui && npm ci --no-audit --no-fund --loglevel=error)
    cp ui/package-lock.json "$stamp"
  fi
fi
