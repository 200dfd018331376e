#!/usr/bin/env bash
# Builds the pages into a folder that becomes the program's asset table.
#   scripts/build-pages.sh DIST_DIR MEDIA_DIR
# Installs the pages' packages first when the lock file changed, then makes
# the logo and the tracks (skipped when they are current) and runs the build.
# VELMOA_FEEDBACK_URL, when set, is the feedback address the pages carry.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dist="$(realpath -m "${1:?usage: build-pages.sh DIST_DIR MEDIA_DIR}")"
media="$(realpath -m "${2:?usage: build-pages.sh DIST_DIR MEDIA_DIR}")"
. "$root/scripts/node-path.sh"
cd "$root/ui"
if ! command -v npm >/dev/null; then echo "npm is missing: run scripts/install-deps.sh" >&2; exit 1; fi
stamp=node_modules/.lock-stamp
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json "$stamp"
fi
python3 "$root/scripts/page-media/make_page_media.py" "$media"
VELMOA_MEDIA_DIR="$media" VELMOA_DIST_DIR="$dist" npx --no-install vite build --logLevel warn
