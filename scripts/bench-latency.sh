#!/usr/bin/env bash
# Builds and runs the change latency benchmark: the whole program on two client computers through
# the real tunnel and smbd of the end-to-end fixture; median and 95th percentile of how long changes
# take to arrive, with the server's change notifications and with the change log only (needs root).
# Usage: bench-latency.sh [BUILD_DIR]   (BENCH_SAMPLES, BENCH_FALLBACK, BENCH_FALLBACK_WAIT_S tune
# the run; see tests/e2e/bench_latency.cpp)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build-bench}
"$root/scripts/install-deps.sh" build run test
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" --target bench_latency --parallel 2
echo "uptime: $(uptime)"
"$dir/tests/e2e/bench_latency" 2>"$dir/bench_latency.stderr"
echo "uptime: $(uptime)"
