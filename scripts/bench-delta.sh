#!/usr/bin/env bash
# Builds the delta benchmark in Release and runs it on generated files in a temporary folder on
# the same disk as the build: for a 1 MiB overwrite in the middle of a 256 MiB file, 100 bytes
# inserted at its start and 10 MiB appended to a 128 MiB file, the signature's size, the bytes
# an upload and a download move, and the CPU time of each step. Usage: bench-delta.sh [SCALE]
# (SCALE divides the file sizes; try 8 first). BENCH_ROUNDS (3) rounds, medians and ranges.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" build
build=${BENCH_BUILD_DIR:-$root/build-bench-delta}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELTARO_SANITIZE=OFF -DVELTARO_BUILD_TESTS=ON >/dev/null
cmake --build "$build" --target bench_delta --parallel 2 >/dev/null
work=$(mktemp -d "$build/bench-data.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/tests/sync/bench_delta" "$work" "$@"
