#!/usr/bin/env bash
# A short libFuzzer run of each fuzz target of the test build (make test-build builds them): the
# page-facing readers for longer, the updater's readers for a few seconds each.
set -euo pipefail
cd "$(dirname "$0")/../.."
mkdir -p test-artifacts
seconds=${VELTO_FUZZ_SECONDS:-15}
short_seconds=${VELTO_FUZZ_SHORT_SECONDS:-5}
for entry in scope:$seconds bridge_message:$seconds manifest:$short_seconds \
  minisign:$short_seconds semver:$short_seconds; do
  target=${entry%%:*}
  time_limit=${entry##*:}
  binary=build-test/tests/fuzz/${target}_fuzz
  [ -x "$binary" ] || { echo "missing $binary (make test-build)"; exit 1; }
  work=$(mktemp -d)
  mkdir "$work/corpus"
  cp tests/fuzz/corpus/"$target"/* "$work/corpus"/
  echo "fuzzing $target for ${time_limit}s"
  # libFuzzer's report goes to a file first, so that it is shown in full before a failure ends
  # the script; the failing input is kept in test-artifacts/ as crash-*.
  if ! "$binary" -max_total_time="$time_limit" -max_len=4096 -timeout=10 -print_final_stats=0 \
    -artifact_prefix=test-artifacts/fuzz-"$target"- \
    "$work/corpus" 2>"$work/log"; then
    grep -E 'ERROR|SUMMARY|crash|deadly|Test unit written|#[0-9]+ 0x' "$work/log" >&2
    rm -rf "$work"
    exit 1
  fi
  rm -rf "$work"
done
