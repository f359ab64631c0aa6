#!/usr/bin/env bash
# A short libFuzzer run of each fuzz target of the test build (make test-build builds them): the
# page-facing readers for longer, the updater's readers for a few seconds each. A fuzzer keeps one
# core busy for its whole time limit, so as many run at once as there are cores, each with a core
# of its own: the same fuzzing, in less time.
set -euo pipefail
cd "$(dirname "$0")/../.."
mkdir -p test-artifacts
seconds=${VELTO_FUZZ_SECONDS:-15}
short_seconds=${VELTO_FUZZ_SHORT_SECONDS:-5}
at_once=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One target for its time limit; its corpus and libFuzzer's report in a folder of its own. The
# report is shown in full before a failure ends the run; the failing input is kept in
# test-artifacts/ as crash-*.
fuzz() {
  local target=$1 time_limit=$2 binary=build-test/tests/fuzz/${1}_fuzz own=$work/$1
  mkdir -p "$own/corpus"
  cp tests/fuzz/corpus/"$target"/* "$own/corpus"/
  echo "fuzzing $target for ${time_limit}s"
  if ! "$binary" -max_total_time="$time_limit" -max_len=4096 -timeout=10 -print_final_stats=0 \
    -artifact_prefix=test-artifacts/fuzz-"$target"- \
    "$own/corpus" 2>"$own/log"; then
    echo "fuzzing $target failed:" >&2
    grep -E 'ERROR|SUMMARY|crash|deadly|Test unit written|#[0-9]+ 0x' "$own/log" >&2
    return 1
  fi
}

entries=(scope:$seconds bridge_message:$seconds manifest:$short_seconds minisign:$short_seconds
  semver:$short_seconds)
for entry in "${entries[@]}"; do
  binary=build-test/tests/fuzz/${entry%%:*}_fuzz
  [ -x "$binary" ] || { echo "missing $binary (make test-build)"; exit 1; }
done

failed=0
running=0
for entry in "${entries[@]}"; do
  if ((running >= at_once)); then
    wait -n || failed=1
    running=$((running - 1))
  fi
  fuzz "${entry%%:*}" "${entry##*:}" &
  running=$((running + 1))
done
while ((running > 0)); do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
