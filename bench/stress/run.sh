#!/usr/bin/env bash
# The long stress run (make stress): the rounds of bench/stress/rounds.ts, 50 by default
# (VELTO_STRESS_ROUNDS), against the sanitized test build and an optimised dev build with
# automation, each in its own private desktop session and, where the machine allows, its own
# network namespace. Passes when every program stays up through every round.
set -uo pipefail
cd "$(dirname "$0")/../.."
status=0
for program in build-test/velto-desktop build-stress/velto-desktop; do
  echo "==> stress: $program, ${VELTO_STRESS_ROUNDS:-50} rounds"
  run=(env VELTO_PROGRAM="$PWD/$program" scripts/with-desktop.sh -- npx vitest run --root bench/stress)
  if command -v ip >/dev/null && unshare -n true 2>/dev/null; then
    unshare -n bash -c 'ip link set lo up && exec "$@"' _ "${run[@]}" || status=1
  else
    "${run[@]}" || status=1
  fi
done
exit $status
