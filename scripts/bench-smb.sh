#!/usr/bin/env bash
# Builds and runs the SMB file system and local watcher benchmarks and prints their ratios
# against the peer tools measured in the same run. Usage: bench-smb.sh [BUILD_DIR]
# The SMB part starts its own smbd in a network namespace and therefore needs root.
# BENCH_BIG_MIB sets the size of the big transfer (default 1024 MiB), BENCH_ROUNDS the A B pairs (5),
# BENCH_DROP_CACHES=1 drops the page cache before each transfer, BENCH_LATENCY_MS adds that round trip
# to the big transfers (through a delaying proxy). Figures are medians with ranges.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
"$root/scripts/install-deps.sh" build test
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_watcher bench_smb --parallel 2

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== Local watcher: 10,000 folders =="
# The watcher writes one debug line per folder; they are part of its cost but not worth reading.
"$build/tests/sync/bench_watcher" 2>/dev/null

echo "== SMB file system against smbclient, same smbd =="
# libsmbclient and the file system write diagnostics to standard error.
"$build/tests/sync/bench_smb" 2>"$build/bench_smb.stderr"
