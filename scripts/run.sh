#!/usr/bin/env bash
# Builds and starts Velmoa.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
exec "${BUILD_DIR:-build}/velmoa"
