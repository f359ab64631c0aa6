#!/usr/bin/env bash
# A short libFuzzer run of each fuzz target of the test build (make test-build builds them): the
# page-facing readers for longer, the updater's readers for a few seconds each.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${VELTO_FUZZ_SECONDS:-15}
short_seconds=${VELTO_FUZZ_SHORT_SECONDS:-5}
for entry in scope:$seconds bridge_message:$seconds manifest:$short_seconds \
  minisign:$short_seconds semver:$short_seconds; do
  target=${entry%%:*}
  time_limit=${entry##*:}
  binary=build-test/tests/fuzz/${target}_fuzz
  [ -x "$binary" ] || { echo "missing $binary (make test-build)"; exit 1; }
  work=$(mktemp -d)
  cp tests/fuzz/corpus/"$target"/* "$work"/
  echo "fuzzing $target for ${time_limit}s"
  "$binary" -max_total_time="$time_limit" -max_len=4096 -timeout=10 -print_final_stats=0 "$work" \
    2> >(grep -E 'ERROR|SUMMARY|crash|deadly|Test unit written' >&2)
  rm -rf "$work"
done
