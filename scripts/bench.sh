#!/usr/bin/env bash
# Runs every benchmark: the host's Google Benchmark programs built into build-bench/ (any
# executable named *_bench), then each interface benchmark script bench/*/*.bench.mjs.
# Figures are printed; nothing here passes or fails on a timing.
set -uo pipefail
cd "$(dirname "$0")/.."

status=0
while IFS= read -r program; do
  echo "==> $program"
  "$program" || status=1
done < <(find build-bench -type f -name '*_bench' -perm -u+x 2>/dev/null | sort)

for script in bench/*/*.bench.mjs; do
  [ -e "$script" ] || continue
  echo "==> $script"
  node "$script" || status=1
done
exit $status
