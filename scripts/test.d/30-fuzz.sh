#!/usr/bin/env bash
# A short libFuzzer run of each fuzz target of the test build (make test-build builds them).
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${VELTO_FUZZ_SECONDS:-15}
for target in scope bridge_message; do
  binary=build-test/tests/fuzz/${target}_fuzz
  [ -x "$binary" ] || { echo "missing $binary (make test-build)"; exit 1; }
  work=$(mktemp -d)
  cp tests/fuzz/corpus/"$target"/* "$work"/
  echo "fuzzing $target for ${seconds}s"
  "$binary" -max_total_time="$seconds" -max_len=4096 -timeout=10 -print_final_stats=0 "$work" \
    2> >(grep -E 'ERROR|SUMMARY|crash|deadly|Test unit written' >&2)
  rm -rf "$work"
done
