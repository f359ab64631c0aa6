#!/usr/bin/env bash
# End-to-end tests of the real test build (build-test/velto-desktop) under Xvfb, driven by
# WebKitWebDriver. The suite gets a network namespace of its own when the machine allows one, so
# that its local servers on port 3000 never meet a dev service running beside it.
set -euo pipefail
cd "$(dirname "$0")/../.."
run=(scripts/with-desktop.sh -- npx vitest run --root tests/e2e)
if command -v ip >/dev/null && unshare -n true 2>/dev/null; then
  exec unshare -n bash -c 'ip link set lo up && exec "$@"' _ "${run[@]}"
fi
exec "${run[@]}"
