#!/usr/bin/env bash
# Runs every benchmark and prints one table (bench/README.md says what each figure is):
#  - the whole program against WebKitGTK's MiniBrowser on a private desktop
#    (bench/desktop/run.mjs; build/, build-dev/ and build-bench/ must be built: make bench);
#  - the host's Google Benchmark programs in build-bench/ (any executable named *_bench);
#  - bench/*/run.sh of other suites, and each interface benchmark bench/*/*.bench.mjs
#    (bench/stress/ excepted: it is long and runs on its own; bench/update/run.sh runs its own
#    programs).
# Figures are printed; nothing here passes or fails on a timing. It fails only when a step
# cannot run at all.
#   scripts/bench.sh [--runs N] [--idle SECONDS]
set -uo pipefail
cd "$(dirname "$0")/.."

results=build-bench/results
rm -rf "$results"
mkdir -p "$results"
status=0

# The desktop runs in a network namespace of its own where it can (the dev build talks to
# 127.0.0.1:3000, which may be taken on the machine), like the end-to-end tests.
desktop=(scripts/with-desktop.sh -- node bench/desktop/run.mjs "$results/desktop.json" "$@")
echo "==> bench/desktop/run.mjs (start-up, memory, idle: a few minutes)"
# The desktop session's services chatter on stderr: it goes to a log, shown when a run fails.
if command -v ip >/dev/null && unshare -n true 2>/dev/null; then
  unshare -n bash -c 'ip link set lo up && exec "$@"' _ "${desktop[@]}" 2>"$results/desktop.log"
else
  "${desktop[@]}" 2>"$results/desktop.log"
fi || { status=1; tail -n 30 "$results/desktop.log" >&2; }

while IFS= read -r program; do
  echo "==> $program"
  name=$(basename "$program")
  "$program" --benchmark_out="$results/$name.json" --benchmark_out_format=json || status=1
done < <(find build-bench -type f -name '*_bench' -perm -u+x -not -path '*/stress/*' -not -path '*/update/*' 2>/dev/null | sort)
[ -e "$results/asset_serving_bench.json" ] && mv "$results/asset_serving_bench.json" "$results/assets.json"
build-bench/bench/asset_serving_bench --sizes >"$results/sizes.jsonl" || status=1

# Other suites' scripts; each may leave rows for the table in $BENCH_RESULTS/NAME.rows.tsv.
# The stress rounds are long and keep a target of their own.
for script in bench/*/run.sh; do
  [[ "$script" == bench/stress/* ]] && continue
  [ -e "$script" ] || continue
  echo "==> $script"
  BENCH_RESULTS="$results" bash "$script" || status=1
done

for script in bench/*/*.bench.mjs; do
  [ -e "$script" ] || continue
  echo "==> $script"
  node "$script" || status=1
done

echo
echo "==> Velto against its anchors (bench/README.md)"
node bench/report.mjs "$results" || status=1
exit $status
