#!/usr/bin/env bash
# Builds the sync benchmark in Release and runs it on generated data in a temporary folder on
# the same disk as the build. Usage: bench-sync.sh [FILES [FOLDERS [BIG_MIB]]]
# (defaults 20000 400 1024; try "bench-sync.sh 2000 40 64" first). Each engine pass runs as a
# process of its own against rsync/cp as processes, A B A B; BENCH_ROUNDS (5) pairs, medians and
# ranges; BENCH_DROP_CACHES=1 (root) drops the page cache before every run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build-bench-sync}
command -v rsync >/dev/null || { echo "rsync is needed (scripts/packages/test-sync.txt)" >&2; exit 1; }
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELTARO_SANITIZE=OFF -DVELTARO_BUILD_TESTS=ON >/dev/null
cmake --build "$build" --target bench_sync --parallel 2 >/dev/null
work=$(mktemp -d "$build/bench-data.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/tests/sync/bench_sync" "$work" "$@"
