#!/usr/bin/env bash
# Redraws the icon set into resources/, with the icon theme sizes in resources/icons/hicolor
# (the PNGs are committed; run this after changing makeicons.cpp). Needs qtbase5-dev.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -std=c++17 -O1 -fPIC -Wall -Wextra -o "$work/makeicons" "$here/makeicons.cpp" \
    $(pkg-config --cflags --libs Qt5Gui)
QT_QPA_PLATFORM=offscreen "$work/makeicons" "$root/resources"
echo "Icons written to $root/resources"
