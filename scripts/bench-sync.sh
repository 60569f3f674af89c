#!/usr/bin/env bash
# Builds the sync benchmark in Release and runs it on generated data in a temporary folder on
# the same disk as the build. Usage: bench-sync.sh [FILES [FOLDERS [BIG_MIB]]]
# (defaults 20000 400 1024; try "bench-sync.sh 2000 40 64" first).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build-bench-sync}
command -v rsync >/dev/null || { echo "rsync is needed (scripts/packages/test-sync.txt)" >&2; exit 1; }
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELTARO_SANITIZE=OFF -DVELTARO_BUILD_TESTS=ON >/dev/null
cmake --build "$build" --target bench_sync --parallel 2 >/dev/null
work=$(mktemp -d "$build/bench-data.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/tests/sync/bench_sync" "$work" "$@"
