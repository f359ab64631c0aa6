#!/usr/bin/env bash
# Renders config/icon.rgba (the 32 x 32 RGBA window icon compiled into the program) from
# config/icon.svg, the one drawing of the product mark that the packaged icons come from too.
# With --check it renders to a temporary file and fails when the committed icon differs.
set -euo pipefail
cd "$(dirname "$0")/.."
render() { rsvg-convert -w 32 -h 32 config/icon.svg | convert png:- -depth 8 rgba:"$1"; }
if [ "${1:-}" = --check ]; then
  fresh=$(mktemp)
  trap 'rm -f "$fresh"' EXIT
  render "$fresh"
  if ! cmp -s "$fresh" config/icon.rgba; then
    echo "config/icon.rgba is not the rendering of config/icon.svg: run tools/render-window-icon.sh" >&2
    exit 1
  fi
  exit 0
fi
render config/icon.rgba
