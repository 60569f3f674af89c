#!/usr/bin/env bash
# Builds and runs the tunnel benchmark: time from start() to Connected and the CPU of an idle
# tunnel, against plain openvpn with the same profile on the same fixture (needs root).
# Usage: bench-vpn.sh [BUILD_DIR]   (BENCH_ROUNDS and BENCH_IDLE_SECONDS tune the run)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build-bench}
"$root/scripts/install-deps.sh" build run test
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" --target bench_vpn --parallel 2
VELTARO_SOURCE_DIR="$root" "$dir/tests/vpn/bench_vpn"
