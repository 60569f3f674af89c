#!/usr/bin/env bash
# Screenshots of the real program as a new user meets it in the demo: a virtual display with a window
# manager (openbox) and a tray (trayer), a throwaway storage server (storage-server.sh), the program
# in the server's client namespace with a fresh home, driven by clicks and keys (xdotool):
# first start, import (with the tray menu open over its dialogs), connect, login, a pass, a folded
# burst, a conflict, a mass-deletion question, About, Settings, network discovery.
#
#   program-shots.sh EXECUTABLE OUTDIR [LANG]     e.g. build/src/app/veltaro /tmp/shots de_DE.UTF-8
#
# Needs root (network namespaces). The clicks aim at places measured on openbox's default theme on a
# 1280x800 screen; look at every picture (a click that missed shows there).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
exe=$(cd "$(dirname "${1:?usage: program-shots.sh EXECUTABLE OUTDIR [LANG]}")" && pwd)/$(basename "$1")
out=${2:?usage: program-shots.sh EXECUTABLE OUTDIR [LANG]}
lang=${3:-en_US.UTF-8}
[ "$(id -u)" -eq 0 ] || { echo "Needs root: the storage server makes network namespaces." >&2; exit 1; }
"$root/scripts/install-deps.sh" demo shots || exit 1
mkdir -p "$out" && out=$(cd "$out" && pwd)

work=$(mktemp -d /tmp/veltaro-shots.XXXXXX)
chmod 755 "$work"
pids=()
# shellcheck disable=SC2317 # run by the trap
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    "$here/storage-server.sh" down "$work/server" >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The display, its window manager and its tray.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
DISPLAY=:$(tr -dc 0-9 <"$work/display")
export DISPLAY
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1
trayer --edge top --align right --widthtype request --height 28 --SetDockType true --transparent false \
    --tint 0x404040 >/dev/null 2>&1 &
pids+=($!)
sleep 1

shot() { sleep "${2:-1}"; import -window root "$out/$1.png"; echo "$out/$1.png"; }
window() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1; }
waitwindow() {
    for _ in $(seq 1 "${2:-60}"); do [ -n "$(window "$1")" ] && { sleep 0.7; return 0; }; sleep 0.5; done
    echo "No window \"$1\" came up." >&2
    return 1
}
# A click at X Y inside the window named $1 (from its top left corner, below the title bar).
click_in() {
    local at
    read -r -a at < <(xwininfo -id "$(window "$1")" \
        | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} END{print x, y}')
    xdotool mousemove $((at[0] + $2)) $((at[1] + $3)) click 1
}
tray_menu() { xdotool mousemove 1268 14 click 3; sleep 1; }
# The tray menu's entry number $1 (0: Connections, 1: Network discovery, 2: the connection, 5: Settings, 6: About).
tray_entry() { tray_menu; for _ in $(seq 0 "$1"); do xdotool key Down; done; xdotool key Return; sleep 1.5; }
tray_tooltip() { xdotool mousemove 1262 14; sleep 0.2; xdotool mousemove 1268 15; sleep 2.5; }
run_in() { # home, then the program's arguments; becomes the program
    local home=$1; shift
    exec env -u LANGUAGE -u LC_ALL HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
        XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/runtime" LANG="$lang" \
        DBUS_SESSION_BUS_ADDRESS="unix:path=$home/runtime/bus" unshare --ipc "$exe" "$@"
}
fresh_home() {
    rm -rf "$1"
    mkdir -p "$1/runtime" "$1/.config/Veltaro"
    chmod 700 "$1/runtime"
    dbus-daemon --session --address="unix:path=$1/runtime/bus" --fork --print-pid >"$1/bus.pid"
    pids+=("$(cat "$1/bus.pid")")
}

# First start: the storage folder question, then the folder dialog; one click takes the folder
# it opens in.
first=$work/first
fresh_home "$first"
run_in "$first" >"$work/first.log" 2>&1 &
program=$!
waitwindow "." 40 && shot 01-first-start-question 1
xdotool key Return
sleep 2; shot 02-folder-dialog
xdotool key Return
sleep 3; shot 03-empty-list-hint
kill "$program"; wait "$program" 2>/dev/null

# The demo: a server with a few big files, on a slow link so that a pass takes a while.
"$here/storage-server.sh" up "$work/server" >/dev/null || exit 1
head -c 30000000 /dev/urandom >"$work/server/smb/shares/photos/2026/big.raw"
for i in $(seq 1 12); do head -c 2000000 /dev/urandom >"$work/server/smb/shares/photos/2026/img$i.jpg"; done
"$here/storage-server.sh" throttle "$work/server" 8mbit >/dev/null
# shellcheck disable=SC1091
. "$work/server/server.env"
home=$work/home
fresh_home "$home"
# Low mass-deletion limits: deleting a folder of 30 files asks.
printf '[General]\nstorage-dir=%s\nmass-deletion-count=5\nmass-deletion-fraction=0.3\n\n[sessions]\n%s\\shares-list=documents, photos\n' \
    "$home/Veltaro" "$NAME" >"$home/.config/Veltaro/Veltaro.conf"
cp "$PROFILE" "$home/$NAME.pvpn"
ip netns exec "$CLIENT_NS" env -u LANGUAGE -u LC_ALL HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/runtime" LANG="$lang" \
    DISPLAY="$DISPLAY" DBUS_SESSION_BUS_ADDRESS="unix:path=$home/runtime/bus" \
    unshare --ipc "$exe" "$home/$NAME.pvpn" >"$work/program.log" 2>&1 &
program=$!
pids+=("$program")
control() { env -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS HOME="$home" XDG_RUNTIME_DIR="$home/runtime" LANG="$lang" "$exe" "$@"; }
sync_word() { control --status --json 2>/dev/null | python3 -c 'import json,sys; d=json.load(sys.stdin); print(d[0]["sync"] if d else "")' 2>/dev/null; }
wait_sync() {
    for _ in $(seq 1 "${2:-240}"); do [ "$(sync_word)" = "$1" ] && return 0; sleep 1; done
    echo "Synchronization is \"$(sync_word)\", not \"$1\"." >&2
    return 1
}
local_folder=$home/Veltaro/$NAME
main="^Veltaro$"
connection="^$NAME$"

waitwindow "^Import" 40 || exit 1
tray_menu; shot 04-tray-menu-during-import-question
xdotool key Escape; sleep 0.5
xdotool key Return # import it
sleep 2; xdotool key Escape # keep the original
sleep 1
click_in "$main" 40 361 # Import
sleep 2; tray_menu; shot 05-tray-menu-during-import-dialog
xdotool key Escape; sleep 0.5; xdotool key Escape; sleep 1
shot 06-main-disconnected
click_in "$main" 454 48 # Connect, in the row
waitwindow "$connection" 60; shot 07-sync-or-browse
xdotool key Return # Sync
sleep 3; xdotool key Tab; xdotool key space; shot 08-login-keyring-note
xdotool key space; xdotool key shift+Tab
xdotool type --delay 60 "$(cat "$work/server/password")"; xdotool key Return
sleep 6; tray_tooltip; shot 09-main-synchronizing-tooltip 0
wait_sync "up to date"
tray_entry 2; shot 10-connection-idle
click_in "$connection" 322 573 # Details >>
sleep 2; shot 11-connection-activity
# A burst in one folder, a conflict, then many deletions at once.
mkdir -p "$local_folder/documents/batch"
for i in $(seq 1 30); do echo "note $i" >"$local_folder/documents/batch/note-$i.txt"; done
sleep 5; wait_sync "up to date" 120
control --stop-sync "$NAME"; wait_sync stopped 60
echo "my local edit" >>"$local_folder/documents/readme.txt"
echo "edit on the server" >>"$work/server/smb/shares/documents/readme.txt"
touch -d '+1 min' "$work/server/smb/shares/documents/readme.txt"
control --sync "$NAME"; sleep 3; wait_sync "up to date" 120
rm -rf "$local_folder/documents/batch"
wait_sync "waiting for answer" 60
shot 12-connection-question-activity 2
tray_entry 0; tray_tooltip; shot 13-main-waiting-tooltip 0
control --status >"$out/status.txt" 2>&1
tray_entry 6; shot 14-about; xdotool key Escape; sleep 1
tray_entry 5; shot 15-settings; xdotool key Escape; sleep 1
tray_entry 1; shot 16-discovery-running 4
sleep 90; shot 17-discovery-finished 0
tray_menu; xdotool key Up Return # Quit
for _ in $(seq 1 30); do kill -0 "$program" 2>/dev/null || break; sleep 1; done
kill -0 "$program" 2>/dev/null && echo "The program did not quit from the tray menu." >&2
exit 0
