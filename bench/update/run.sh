#!/usr/bin/env bash
# The update benchmarks of build-bench/ (make bench builds them): verification throughput against
# raw BLAKE2b-512 (the ratio should be at least 0.9) and the peak memory of a 100 MB update
# against the idle process (at most 32 MiB above it). Prints the figures and, when
# BENCH_RESULTS is set, leaves them as rows of the summary table in update.rows.tsv.
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=build-bench/bench/update
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$dir/update_verify_bench" --benchmark_format=console --benchmark_out="$work/verify.json" \
  --benchmark_out_format=json
"$dir/update_memory_bench" | tee "$work/memory.txt"
python3 - "$work/verify.json" "$work/memory.txt" "${BENCH_RESULTS:-}" <<'PY'
import json, os, re, sys
rates = {b["name"]: b["bytes_per_second"] for b in json.load(open(sys.argv[1]))["benchmarks"]}
verify, raw = rates["VerifyReleaseFile/min_time:2.000"], rates["RawBlake2b512/min_time:2.000"]
print(f"verification {verify / 2**20:.0f} MiB/s, raw BLAKE2b-512 {raw / 2**20:.0f} MiB/s, "
      f"ratio {verify / raw:.2f} (target: at least 0.90)")
memory = open(sys.argv[2]).read()
idle = float(re.search(r"idle resident memory:\s+([\d.]+)", memory).group(1))
peak = float(re.search(r"peak during a 100 MB download and install:\s+([\d.]+)", memory).group(1))
if sys.argv[3]:
    with open(os.path.join(sys.argv[3], "update.rows.tsv"), "w") as rows:
        rows.write(f"update: verification of 100 MB (MiB/s; anchor raw BLAKE2b-512)\t{verify / 2**20:.0f}\t"
                   f"{raw / 2**20:.0f}\t{verify / raw:.2f}\t1\t—\n")
        rows.write(f"update: peak resident memory of a 100 MB update (MiB; anchor idle)\t{peak:.1f}\t"
                   f"{idle:.1f}\t+{peak - idle:.1f} MiB\t1\t—\n")
PY
