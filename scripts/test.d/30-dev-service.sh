#!/usr/bin/env bash
# The dev service: its type check, then its contract tests (real servers on ephemeral ports,
# the real minisign tool, the `make run` script with a stand-in program).
set -euo pipefail
cd "$(dirname "$0")/../.."
npm run --silent typecheck -w tools/dev-service
npm test --silent -w tools/dev-service
