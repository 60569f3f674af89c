#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
# Without a display the program runs under a virtual one (Xvfb).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" = "--demo" ] && [ "$(id -u)" -ne 0 ]; then
    echo "The demo needs root: it makes network namespaces." >&2
    exit 1
fi
"$root/scripts/install-deps.sh" build run
"$root/scripts/build.sh" "$root/build" -DVELTARO_BUILD_TESTS=OFF
exe="$root/build/src/app/veltaro"
if [ "${1:-}" = "--demo" ]; then
    # A throwaway storage server and the program beside it, in network namespaces.
    exec "$root/tools/e2e-demo.sh" "$exe"
fi
if [ -z "${DISPLAY:-}" ]; then
    echo "No display found: starting Veltaro under a virtual display (Xvfb)."
    exec xvfb-run -a -s "-screen 0 1280x800x24" "$exe" "$@"
fi
exec "$exe" "$@"
