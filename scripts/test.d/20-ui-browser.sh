#!/usr/bin/env bash
# Browser tests of the interface: builds the preview and drives Debian's chromium over it.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
VELTO_UI_OUT_DIR="$out" npm run --silent build -w ui -- --logLevel warn
VELTO_UI_PREVIEW_DIR="$out" npm run --silent e2e -w ui
