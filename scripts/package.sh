#!/usr/bin/env bash
# Installs what is missing, builds the program in build-package/ and makes the Debian package
# there with CPack. Usage: package.sh [OUTPUT_FOLDER]   (default: the build folder)
# Install it with:  apt install ./build-package/veltaro_<version>_<arch>.deb
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" build package
dir="$root/build-package"
out=${1:-$dir}
mkdir -p "$out"
"$root/scripts/build.sh" "$dir" -DVELTARO_BUILD_TESTS=OFF
(cd "$dir" && cpack -G DEB -B "$out" >/dev/null)
rm -rf "$out/_CPack_Packages"
ls "$out"/veltaro_*.deb
