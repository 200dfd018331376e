#!/usr/bin/env bash
# Installs what is missing, then configures and builds with all cores
# (BUILD_JOBS sets another number of parallel jobs).
#   scripts/build.sh [TARGET...]   (default: everything, tests and benchmarks too)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$BUILD_DIR" --parallel "${BUILD_JOBS:-$(nproc)}" "${targets[@]}"
