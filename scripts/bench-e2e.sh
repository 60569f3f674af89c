#!/usr/bin/env bash
# Builds and runs the whole-program benchmark: the real program in a client namespace, its first
# sync through the real tunnel until the sync thread is idle against `smbclient mget` through the
# same tunnel, then its idle CPU and resident memory (needs root).
# Usage: bench-e2e.sh [BUILD_DIR]   (BENCH_FILES, BENCH_FOLDERS, BENCH_ROUNDS, BENCH_IDLE_SECONDS,
# BENCH_QUIET_SECONDS, BENCH_DROP_CACHES=1 tune the run; see tests/e2e/bench_e2e.cpp)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build-bench}
"$root/scripts/install-deps.sh" build run test
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" --target bench_e2e --parallel 2
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$dir/tests/e2e/bench_e2e" 2>"$dir/bench_e2e.stderr"
