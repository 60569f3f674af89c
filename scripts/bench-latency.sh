#!/usr/bin/env bash
# Builds and runs the change latency benchmark: median and 95th percentile of how long changes
# take to arrive, with the server's change notifications and with the change log only.
# Starts its own smbd servers in network namespaces and therefore needs root.
# Usage: bench-latency.sh [SAMPLES [CHANGE_LOG_SAMPLES]]   (defaults 30 and 5; a change-log
# sample can take up to the 30 s between reads, or never arrive for a change made on the server)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build-bench}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_latency --parallel 2 >/dev/null
# libsmbclient and the file systems write diagnostics to standard error.
# The engine's activity lines ("SYNC: ...") are left out of the figures.
"$build/tests/sync/bench_latency" "$@" 2>"$build/bench_latency.stderr" | grep -v '^SYNC:'

