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
suite() {
  local name=$1
  shift
  echo
  echo "==> $name"
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    failed_names+=("$name")
    echo "==> $name FAILED"
  fi
}

# Source formatting and the interface's strict type check.
suite "clang-format" bash -c 'git ls-files "*.cpp" "*.h" | xargs -r clang-format --dry-run --Werror'
suite "interface type check" npm run --silent typecheck -w ui

# Host unit tests (GoogleTest under ASan/UBSan) inside a private desktop session.
suite "host unit tests" scripts/with-desktop.sh -- ctest --test-dir build-test --output-on-failure -j "$(nproc)"

# Interface unit tests (Vitest + Testing Library).
suite "interface unit tests" npm test --silent -w ui

for extra in scripts/test.d/*.sh; do
  [ -e "$extra" ] || continue
  suite "$(basename "$extra" .sh)" bash "$extra"
done

echo
if ((failed)); then echo "failed suites: ${failed_names[*]}"; fi
echo "suites: $passed passed, $failed failed"
((failed == 0))
