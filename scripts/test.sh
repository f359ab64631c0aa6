#!/usr/bin/env bash
# Runs every test suite against the test build in build-test/ (`make test-build` makes it).
# Each suite runs even when an earlier one failed; the exit status is non-zero if any failed.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
export CI="${CI:-}"
mkdir -p test-artifacts

passed=0
failed=0
failed_names=()
# Each suite's output also goes to test-artifacts/suites/<name>.log: CI shows only the end of a
# run, so the lines that name what failed are repeated there.
suite_logs=test-artifacts/suites
rm -rf "$suite_logs"
mkdir -p "$suite_logs"
suite() {
  local name=$1 log started status
  shift
  log="$suite_logs/${name// /-}.log"
  echo
  echo "==> $name"
  started=$SECONDS
  # Through a process substitution, not a pipe: a daemon a suite leaves behind holding the
  # output must not keep the run waiting.
  "$@" > >(tee "$log") 2>&1
  status=$?
  echo "==> $name: $((SECONDS - started)) s" | tee -a "$suite_logs/durations.txt"
  if ((status == 0)); then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    failed_names+=("$name")
    echo "==> $name FAILED"
  fi
}

# The lines of a failed suite's log that say what failed, without colour codes.
failure_lines() {
  sed -e 's/\x1b\[[0-9;]*m//g' "$1" |
    grep -E -i -B2 -A12 '(^|[^a-z])(fail(ed|ure)?|not ok|error:|assertionerror|timed? ?out)' |
    grep -v -E '^\s*(ok|✓)\s' | tail -n 60
}

# Source formatting, the interface's strict type check and its lint.
suite "clang-format" bash -c 'git ls-files "*.cpp" "*.h" | xargs -r clang-format --dry-run --Werror'
suite "interface type check" npm run --silent typecheck -w ui
suite "interface lint" npm run --silent lint -w ui

# Host unit tests (GoogleTest under ASan/UBSan) inside a private desktop session.
suite "host unit tests" scripts/with-desktop.sh -- ctest --test-dir build-test --output-on-failure -j "$(nproc)"

# Interface unit tests (Vitest + Testing Library).
suite "interface unit tests" npm test --silent -w ui

for extra in scripts/test.d/*.sh; do
  [ -e "$extra" ] || continue
  suite "$(basename "$extra" .sh)" bash "$extra"
done

echo
for name in "${failed_names[@]}"; do
  echo "==> what failed in $name:"
  failure_lines "$suite_logs/${name// /-}.log"
done
echo
cat "$suite_logs/durations.txt"
if ((failed)); then echo "failed suites: ${failed_names[*]}"; fi
echo "suites: $passed passed, $failed failed"
((failed == 0))
