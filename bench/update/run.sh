#!/usr/bin/env bash
# The update benchmarks of build-bench/ (make bench builds them): verification throughput against
# raw BLAKE2b-512 (the ratio should be at least 0.9) and the peak memory of a 100 MB update.
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=build-bench/bench/update
json=$(mktemp)
"$dir/update_verify_bench" --benchmark_format=console --benchmark_out="$json" \
  --benchmark_out_format=json
python3 - "$json" <<'PY'
import json, sys
rates = {b["name"]: b["bytes_per_second"] for b in json.load(open(sys.argv[1]))["benchmarks"]}
verify, raw = rates["VerifyReleaseFile/min_time:2.000"], rates["RawBlake2b512/min_time:2.000"]
print(f"verification {verify / 2**20:.0f} MiB/s, raw BLAKE2b-512 {raw / 2**20:.0f} MiB/s, "
      f"ratio {verify / raw:.2f} (target: at least 0.90)")
PY
rm -f "$json"
"$dir/update_memory_bench"
