#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it; arguments go to the program
# (for example --storage-folder DIR). Without a display the program runs on a virtual one
# (Xvfb); Ctrl-C ends it in order.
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
if [ -n "${DISPLAY:-}" ]; then
    exec "$exe" "$@"
fi

# No display: nobody could answer the storage-folder question, so a folder is given unless the
# arguments or the settings already name one.
args=("$@")
config="${XDG_CONFIG_HOME:-$HOME/.config}/Veltaro/Veltaro.conf"
given=no
for arg in "${args[@]}"; do
    case "$arg" in --storage-folder|--storage-folder=*) given=yes ;; esac
done
if [ "$given" = no ] && ! grep -q '^storage-dir=.' "$config" 2>/dev/null; then
    args=(--storage-folder "$HOME/Veltaro" "${args[@]}")
    echo "No storage folder set yet: using $HOME/Veltaro (another one: bash scripts/run.sh --storage-folder DIR)."
fi

# A virtual display in a session of its own, so that Ctrl-C reaches only the program, which then
# shuts down in order before the display goes.
fdfile=$(mktemp)
setsid Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fdfile" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; rm -f "$fdfile"' EXIT
for _ in $(seq 1 100); do
    [ -s "$fdfile" ] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
done
number=$(tr -dc '0-9' <"$fdfile")
if [ -z "$number" ]; then
    echo "The virtual display (Xvfb) did not start." >&2
    exit 1
fi
echo "No display found: Veltaro runs on the virtual display :$number (Xvfb). Press Ctrl-C to quit."
status=0
DISPLAY=":$number" "$exe" "${args[@]}" || status=$?
exit "$status"
