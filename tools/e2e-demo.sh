#!/usr/bin/env bash
# The demo of scripts/run.sh --demo: a throwaway storage server on this machine (tools/storage-server.sh),
# then the program inside the server's client namespace, with the server's profile offered for import.
# The program gets a private home folder, so the user's own configuration is never touched, and the
# machine's routes stay as they are (the tunnel lives in the namespace). Everything goes away when the
# program ends.
#
#   e2e-demo.sh EXECUTABLE [more program arguments are not taken]
# Needs root (network namespaces).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
exe=${1:?usage: e2e-demo.sh EXECUTABLE}

[ "$(id -u)" -eq 0 ] || { echo "The demo needs root: it makes network namespaces." >&2; exit 1; }
"$root/scripts/install-deps.sh" demo

work=$(mktemp -d /tmp/veltaro-demo.XXXXXX)
chmod 755 "$work"
cleanup() {
    "$here/storage-server.sh" down "$work/server" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "Starting a throwaway storage server..."
"$here/storage-server.sh" up "$work/server" $$
# shellcheck disable=SC1091
. "$work/server/server.env"

# A private home: settings, connection store, caches and the synchronized folders all live here.
home=$work/home
mkdir -p "$home/.config/Veltaro" "$home/.local/share" "$home/.cache" "$home/runtime" "$home/Veltaro"
chmod 700 "$home/runtime"
# The storage folder is set, and both shares count as already seen, so that they are synchronized
# from the start (shares a connection has never seen start out excluded).
printf '[General]\nstorage-dir=%s\n\n[sessions]\n%s\\shares-list=documents, photos\n' \
    "$home/Veltaro" "$NAME" >"$home/.config/Veltaro/Veltaro.conf"

cat <<EOF

Demo: Veltaro starts with the profile of the server '$NAME' offered for import.
  1. Import it, then connect.
  2. Choose "Sync" when asked; log in as "$SMB_USER" with the password $(cat "$work/server/password")
  3. The files of the shares documents and photos appear under $home/Veltaro/$NAME
Server files: $work/server/smb/shares. Quit Veltaro from its tray menu (or press Ctrl-C here) to end the demo.

EOF

run=(env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
     XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/runtime")
status=0
if [ -z "${DISPLAY:-}" ]; then
    echo "No display found: starting Veltaro under a virtual display (Xvfb)."
    ip netns exec "$CLIENT_NS" "${run[@]}" xvfb-run -a -s "-screen 0 1280x800x24" "$exe" "$PROFILE" || status=$?
else
    # The display's socket is a file, reachable from inside the namespace.
    ip netns exec "$CLIENT_NS" "${run[@]}" DISPLAY="$DISPLAY" XAUTHORITY="${XAUTHORITY:-$HOME/.Xauthority}" \
        "$exe" "$PROFILE" || status=$?
fi
echo "Veltaro ended (status $status); removing the storage server."
exit "$status"
