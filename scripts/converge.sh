#!/usr/bin/env bash
# Runs several clients on one real share with random edits, then waits until every tree
# equals the share's and checks every written version. Prints: the machine's load during the
# edits and whether the editors had to be paced (an editor waits while its synchronizer has been
# at work for over 10 s without a break), converged yes/no (and how long it took after the edits
# ended), lost writes, corrupt files.
# Usage: converge.sh [CLIENTS] [EDIT_SECONDS] [BUILD_DIR]
# CONVERGE_SETTLE (default 300) bounds the wait for convergence in seconds,
# CONVERGE_NOTIFY_INTERVAL (default 30, as the program) sets how often the change log is read,
# CONVERGE_KEEP=1 keeps the work folder: each client's log and journal with times, its trees,
# conflicts and errors, any mass-deletion question or share pause, and "lost" listing every lost
# line with where and when it was written. Needs root (smbd in a network namespace).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
clients=${1:-5}
seconds=${2:-180}
build=${3:-$root/build}
"$root/scripts/install-deps.sh" build test
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target converge --parallel 2 >/dev/null
exec "$build/tests/sync/converge" --clients "$clients" --seconds "$seconds" \
    --settle "${CONVERGE_SETTLE:-300}" --notify-interval "${CONVERGE_NOTIFY_INTERVAL:-30}"
