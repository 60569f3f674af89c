#!/bin/sh
# Default crash reporter, run by the program after a crash with two arguments:
#   $1  the folder with the minidumps ("VeltaroCrashReports" in the home folder)
#   $2  the folder with the program's symbol files (Breakpad .sym layout)
# For every dump without a report yet it writes "<dump>.txt" beside it: the stack walk when
# minidump_stackwalk is installed, otherwise a short note. Nothing is sent anywhere.
set -u
# Reports quote the crashed program's memory: readable by the user alone.
umask 077

dumps=${1:-}
symbols=${2:-}
[ -n "$dumps" ] && [ -d "$dumps" ] || exit 0

for dump in "$dumps"/*.dmp; do
    [ -f "$dump" ] || continue
    report="${dump%.dmp}.txt"
    [ -e "$report" ] && continue
    if command -v minidump_stackwalk >/dev/null 2>&1; then
        minidump_stackwalk -- "$dump" "$symbols" >"$report" 2>/dev/null
    else
        {
            echo "Veltaro crash dump: $dump"
            echo "Symbols: $symbols"
            echo "Install minidump_stackwalk (Google Breakpad) to read the stack."
        } >"$report"
    fi
done
exit 0
