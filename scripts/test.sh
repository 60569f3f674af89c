#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test suite twice:
# once in a normal build and once under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" build run test
jobs=$(nproc)
status=0

"$root/scripts/build.sh" "$root/build-test"
(cd "$root/build-test" && ctest --output-on-failure --timeout 600 -j "$jobs") || status=1

"$root/scripts/build.sh" "$root/build-sanitize" -DVELTARO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd "$root/build-sanitize" && ctest --output-on-failure --timeout 900 -j "$jobs" -LE no-sanitize) || status=1

exit $status
