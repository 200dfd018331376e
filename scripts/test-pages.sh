#!/usr/bin/env bash
# The pages' tests: Vitest for the page logic, then the browser tests, which
# drive Debian's chromium (playwright-core) against the built pages served on
# 127.0.0.1 with a stand-in for the desktop host's bridge.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=$(realpath -m "${BUILD_DIR:-build}")
bash scripts/build-pages.sh "$BUILD_DIR/dist" "$BUILD_DIR/page-media"
. scripts/node-path.sh

results="$BUILD_DIR/page-test-results"
mkdir -p "$results"
rm -f "$results"/*.json
status=0
cd ui
export VELMOA_DIST_DIR="$BUILD_DIR/dist" VELMOA_SHOTS_DIR="$BUILD_DIR/page-shots"
npx --no-install vitest run --project unit --reporter=default --reporter=json \
  --outputFile.json="$results/unit.json" || status=1
npx --no-install vitest run --project browser --reporter=default --reporter=json \
  --outputFile.json="$results/browser.json" || status=1
node -e '
  let passed = 0, failed = 0;
  for (const f of process.argv.slice(1)) {
    try {
      const r = require(f);
      passed += r.numPassedTests;
      failed += r.numFailedTests || (r.success ? 0 : 1);
    } catch { failed += 1; }
  }
  console.log(`pages: ${passed} passed, ${failed} failed`);
' "$results/unit.json" "$results/browser.json"
exit $status
