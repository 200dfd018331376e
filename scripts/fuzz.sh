#!/usr/bin/env bash
# The libFuzzer targets of tests/fuzz/: builds them with clang (address and
# undefined-behaviour sanitizers) in a build folder of their own and runs each
# from its seed corpus for a while. New inputs go to a scratch folder, so the
# seed corpora stay as they are; a failing input lands in <build>/artifacts/.
#
#   bash scripts/fuzz.sh                     # smoke run, 5 s per target (CI)
#   bash scripts/fuzz.sh 3600                # long run: an hour per target
#   bash scripts/fuzz.sh 600 phone_line      # chosen targets only
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-5}
[ $# -gt 0 ] && shift
FUZZ_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
if [ ! -f "$FUZZ_DIR/build.ninja" ]; then
  cmake -S . -B "$FUZZ_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DVELMOA_BUILD_FUZZ=ON -DVELMOA_BUILD_TESTS=OFF -DVELMOA_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$FUZZ_DIR" --target velmoa_fuzz --parallel "${BUILD_JOBS:-$(nproc)}"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(phone_line line_reader companion_stores settings log_lines update_manifest)
fi
mkdir -p "$FUZZ_DIR/artifacts"
bad=()
for t in "${targets[@]}"; do
  scratch=$(mktemp -d)
  log="$FUZZ_DIR/fuzz_$t.log"
  if "$FUZZ_DIR/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -max_len=70000 -timeout=30 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$FUZZ_DIR/artifacts/$t-" \
      "$scratch" "tests/fuzz/corpus/$t" >"$log" 2>&1; then
    echo "fuzz $t: $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') inputs, no finding"
  else
    echo "fuzz $t: FINDING (see $log)" >&2
    tail -n 40 "$log" >&2
    bad+=("$t")
  fi
  rm -rf "$scratch"
done
if [ ${#bad[@]} -gt 0 ]; then
  echo "fuzz findings in: ${bad[*]}" >&2
  exit 1
fi
