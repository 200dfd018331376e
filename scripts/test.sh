#!/usr/bin/env bash
# Builds everything and runs every test: unit and integration tests (ctest,
# which starts the services each integration test needs), a smoke run of the
# fuzz targets and the pages' tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}
status=0
(cd "$BUILD_DIR" && ctest --output-on-failure --parallel "$(nproc)" --timeout 600) || status=1
# A short run of every fuzz target (its own clang build folder).
bash scripts/fuzz.sh 5 || status=1
if [ -f ui/package.json ] && [ -x scripts/test-pages.sh ]; then
  bash scripts/test-pages.sh || status=1
fi
exit $status
