#!/bin/sh
# Builds the window screenshot program and runs it under Xvfb; the pictures land in
# ${VELTARO_SCREENSHOT_DIR:-/tmp/veltaro-shots}. Needs root (the OpenVPN fixture's namespaces);
# VELTARO_SHOTS_NO_TUNNEL=1 drives the tunnel states through the windows' slots instead.
set -eu
src=$(cd "$(dirname "$0")/../.." && pwd)
build=${VELTARO_BUILD_DIR:-$src/build-shots}
export VELTARO_SCREENSHOT_DIR=${VELTARO_SCREENSHOT_DIR:-/tmp/veltaro-shots}
cmake -S "$src" -B "$build" >/dev/null
cmake --build "$build" --target windowshots tst_dialogs --parallel 2
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1600x1000x24" "$build/tests/ui/windowshots"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1600x1000x24" "$build/tests/ui/tst_dialogs" screenshots
ls "$VELTARO_SCREENSHOT_DIR"
