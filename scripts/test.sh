#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the test suites three ways: every suite
# in a normal build; every suite under AddressSanitizer, LeakSanitizer and
# UndefinedBehaviorSanitizer; the sync, connections and vpn suites (the threaded layers) under
# ThreadSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" build run test
jobs=$(nproc)
suppressions=$root/tests/sanitizers
status=0

"$root/scripts/build.sh" "$root/build-test"
(cd "$root/build-test" && ctest --output-on-failure --timeout 600 -j "$jobs") || status=1

"$root/scripts/build.sh" "$root/build-sanitize" -DVELTARO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
# Full allocation stacks, so that the leak suppressions can name the library that allocated.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:fast_unwind_on_malloc=0
export LSAN_OPTIONS=suppressions=$suppressions/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd "$root/build-sanitize" && ctest --output-on-failure --timeout 900 -j "$jobs" -LE 'no-sanitize') || status=1
unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS

# Only the three threaded layers' suites are built and run here. Qt itself is not built for the
# thread checker: tests/fixtures/tsanqtlocks.cpp announces QMutex and QWaitCondition, and accesses
# made inside uninstrumented libraries are not checked.
cmake -S "$root" -B "$root/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTARO_SANITIZE_THREAD=ON >/dev/null
cmake --build "$root/build-tsan" --parallel "$jobs" \
    --target veltaro_tests_sync veltaro_tests_connections veltaro_tests_vpn
export TSAN_OPTIONS=ignore_noninstrumented_modules=1:halt_on_error=1:second_deadlock_stack=1:suppressions=$suppressions/tsan.supp
(cd "$root/build-tsan" && ctest --output-on-failure --timeout 900 -j "$jobs" -L '^(sync|connections|vpn)$' -LE 'no-sanitize|no-tsan') \
    || status=1

exit $status
