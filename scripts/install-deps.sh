#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/packages/<kind>.txt that are not installed yet.
# Usage: install-deps.sh KIND...   (for example: build run test)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
wanted=()
for kind in "$@"; do
    for list in "$here/packages/$kind.txt" "$here/packages/$kind"-*.txt; do
        [ -f "$list" ] || continue
        while read -r pkg _; do
            case "$pkg" in ''|'#'*) continue ;; esac
            wanted+=("$pkg")
        done <"$list"
    done
done
missing=()
for pkg in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]} (run this as root to install them)" >&2
    exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
