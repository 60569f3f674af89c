#!/usr/bin/env bash
# The Debian package from a built tree: made by CPack, its contents and maintainer script
# checked with dpkg-deb, installed on this machine, started (also as an ordinary user, and once
# for real to see that the autostart entry names the installed launcher), then purged without
# a trace. With SOURCE_DIR the installed program also brings a tunnel up as an ordinary user,
# steered through its run options, against the throwaway storage server of tools/storage-server.sh:
# only the tunnel helper holds a capability, and nothing is taken from that user's PATH.
# Usage: package-test.sh BUILD_DIR [SOURCE_DIR].   Exit 77: skipped.
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=${2:-}

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
command -v dpkg-deb >/dev/null && command -v cpack >/dev/null || skip "dpkg-deb or cpack missing"
if dpkg-query -W -f='${Status}' veltaro 2>/dev/null | grep -q 'ok installed'; then
    skip "a veltaro package is installed on this machine already; it is left alone"
fi

work=$(mktemp -d)
chmod 755 "$work"
installed=0
pids=()
server_up=0
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    if [ "$server_up" = 1 ]; then
        bash "$source_dir/tools/storage-server.sh" down "$work/server" >/dev/null 2>&1 || true
    fi
    if [ "$installed" = 1 ]; then
        dpkg --purge veltaro >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

echo "== cpack"
(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/out/veltaro_*.deb)
echo "package: $(basename "$deb")"

echo "== contents"
dpkg-deb -c "$deb" >"$work/contents"
expect_path() {
    grep -q -- " \./$1\( \|$\)" "$work/contents" || { cat "$work/contents"; fail "not in the package: $1"; }
}
grep -q ' \./usr/bin/veltaro -> \.\./lib/veltaro/veltaro\.sh$' "$work/contents" \
    || fail "/usr/bin/veltaro is not a link to the launcher"
for path in usr/lib/veltaro/veltaro usr/lib/veltaro/veltaro-tunnel usr/lib/veltaro/veltaro.sh usr/lib/veltaro/mkreport.sh \
            usr/lib/veltaro/veltaro-product.conf usr/share/applications/veltaro.desktop \
            usr/share/metainfo/org.veltaro.Veltaro.metainfo.xml usr/share/man/man1/veltaro.1.gz; do
    expect_path "$path"
done
for size in 16 22 24 32 48 64 128 256; do
    expect_path "usr/share/icons/hicolor/${size}x${size}/apps/veltaro.png"
done
grep -q '^-rwxr-xr-x .* \./usr/lib/veltaro/veltaro\.sh$' "$work/contents" || fail "the launcher is not executable"

echo "== control"
depends=$(dpkg-deb -f "$deb" Depends)
for dep in openvpn libcap2-bin libqt5core5a libqt5widgets5 libqt5dbus5 libc6; do
    echo "$depends" | grep -qw "$dep" || fail "Depends lacks $dep: $depends"
done
dpkg-deb -e "$deb" "$work/control"
grep -q '^[[:space:]]*if ! setcap cap_net_admin+ep "\$program"' "$work/control/postinst" \
    || fail "postinst does not set the capability"
grep -q '^program=/usr/lib/veltaro/veltaro-tunnel$' "$work/control/postinst" || fail "postinst names another program"
sh -n "$work/control/postinst" || fail "postinst is no valid shell script"
dpkg-deb -x "$deb" "$work/root"
grep -q '^Categories=Network;FileTransfer;$' "$work/root/usr/share/applications/veltaro.desktop" \
    || fail "desktop entry categories"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$work/root/usr/share/applications/veltaro.desktop"
fi
if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net "$work/root/usr/share/metainfo/org.veltaro.Veltaro.metainfo.xml" >/dev/null \
        || fail "metainfo does not validate"
fi
zcat "$work/root/usr/share/man/man1/veltaro.1.gz" | grep -q '^.SH D-BUS INTERFACE' || fail "man page"

echo "== install"
installed=1
dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i failed (missing dependencies?)"; }
caps=$(getcap /usr/lib/veltaro/veltaro-tunnel || true)
echo "capability: ${caps:-none}"
if [ -z "$caps" ]; then
    # Only a file system without extended attributes may refuse; postinst said so.
    grep -q 'could not give' "$work/dpkg.log" || fail "no capability and no warning"
else
    echo "$caps" | grep -q 'cap_net_admin=ep' || fail "wrong capability: $caps"
fi
# The helper is the package's only file with a capability.
dpkg -L veltaro | while read -r file; do
    if [ -f "$file" ] && [ ! -L "$file" ]; then getcap "$file"; fi
done >"$work/caps"
[ "$(grep -c . "$work/caps")" -le 1 ] && ! grep -v '^/usr/lib/veltaro/veltaro-tunnel ' "$work/caps" \
    || { cat "$work/caps"; fail "a file besides the helper has a capability"; }

version=$(veltaro --version)
[ "$version" = "veltaro 1.1.3" ] || fail "veltaro --version said: $version"
echo "veltaro --version: $version"
user_version=$(cd / && setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME=/nonexistent veltaro --version)
[ "$user_version" = "veltaro 1.1.3" ] || fail "as an ordinary user: $user_version"

# One real start: the autostart entry it writes must name the installed launcher.
home="$work/home"
mkdir -p "$home/tmp" "$home/runtime"
chmod 700 "$home/runtime"
log="$work/run.log"
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home/runtime" TMPDIR="$home/tmp" \
    QT_QPA_PLATFORM=offscreen DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
    veltaro --storage-folder "$home/Veltaro" >"$log" 2>&1 &
pid=$!
for _ in $(seq 1 600); do
    grep -q '^Storage path:' "$log" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
grep -q '^Storage path:' "$log" || { cat "$log"; kill "$pid" 2>/dev/null; fail "the installed program did not start"; }
kill -TERM "$pid"
wait "$pid" || { cat "$log"; fail "the installed program did not end cleanly"; }
entry="$home/.config/autostart/veltaro.desktop"
grep -qx 'Exec=/usr/lib/veltaro/veltaro.sh' "$entry" || { cat "$entry"; fail "autostart entry"; }
[ -x /usr/lib/veltaro/veltaro.sh ] || fail "the launcher the entry names is missing"

if [ -n "$source_dir" ]; then
    echo "== tunnel as an ordinary user"
    sleep 3600 &
    owner=$!
    pids+=("$owner")
    bash "$source_dir/tools/storage-server.sh" up "$work/server" "$owner" >"$work/server.log" 2>&1 \
        || { cat "$work/server.log"; fail "storage server did not start"; }
    server_up=1
    # shellcheck disable=SC1091
    ns=$(. "$work/server/server.env" && echo "$CLIENT_NS_1")
    name=$(. "$work/server/server.env" && echo "$NAME")
    user_home="$work/user"
    mkdir -p "$user_home/runtime" "$user_home/tmp" "$user_home/bin"
    # Programs of the user's own, first in PATH: none of them may ever run.
    for fake in openvpn veltaro-tunnel; do
        printf '#!/bin/sh\ntouch "%s/ran-$(basename "$0")"\nexit 1\n' "$user_home" >"$user_home/bin/$fake"
        chmod 755 "$user_home/bin/$fake"
    done
    cp "$work/server/$name.pvpn" "$user_home/"
    chown -R nobody:nogroup "$user_home"
    chmod 700 "$user_home/runtime"
    as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups
             env HOME="$user_home" XDG_RUNTIME_DIR="$user_home/runtime" TMPDIR="$user_home/tmp"
             PATH="$user_home/bin:$PATH"
             DBUS_SESSION_BUS_ADDRESS="unix:path=$user_home/bus" QT_QPA_PLATFORM=offscreen)
    (cd / && "${as_user[@]}" dbus-daemon --session --address="unix:path=$user_home/bus" --nofork) &
    pids+=($!)
    for _ in $(seq 1 100); do [ -S "$user_home/bus" ] && break; sleep 0.1; done
    # Desktop systems give everybody /dev/net/tun (mode 0666); a container may not. The program
    # then sees such a node in a mount namespace of its own; nothing else on the machine changes.
    tun_setup=true
    if [ "$(stat -c %a /dev/net/tun)" != 666 ]; then
        tun_setup="mknod -m 666 $work/tun c 10 200 && mount --bind $work/tun /dev/net/tun"
    fi
    ip netns exec "$ns" unshare --mount --propagation private sh -c "$tun_setup && cd / && exec \"\$@\"" sh \
        "${as_user[@]}" veltaro --storage-folder "$user_home/Veltaro" >"$work/user.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 1 600); do
        grep -q '^D-Bus interface: org.veltaro.Veltaro' "$work/user.log" && break
        sleep 0.1
    done
    grep -q '^D-Bus interface: org.veltaro.Veltaro' "$work/user.log" || { cat "$work/user.log"; fail "no D-Bus interface"; }
    (cd / && "${as_user[@]}" dbus-send --session --print-reply --dest=org.veltaro.Veltaro /Veltaro \
        org.veltaro.Veltaro.ImportProfile "string:$user_home/$name.pvpn" >/dev/null) || fail "import"
    (cd / && "${as_user[@]}" veltaro --connect "$name") || fail "--connect"
    state=
    for _ in $(seq 1 120); do
        state=$(cd / && "${as_user[@]}" veltaro --status --json) || true
        echo "$state" | grep -q '"tunnel": "connected"' && break
        sleep 0.5
    done
    echo "$state" | grep -q '"tunnel": "connected"' || { echo "$state"; cat "$work/user.log"; fail "no tunnel as nobody"; }
    echo "tunnel up as $(cd / && "${as_user[@]}" id -un): $(ip netns exec "$ns" ip -brief addr show | grep -o 'tun[0-9]* .*' | head -1)"
    program=$(pgrep -u nobody -x veltaro) || fail "the program is gone"
    child=$(pgrep -u nobody -x -P "$program" openvpn) || fail "no openvpn child of the program"
    echo "program: $(getpcaps "$program" 2>&1); its openvpn: $(getpcaps "$child" 2>&1)"
    getpcaps "$program" 2>&1 | grep -q cap_ && fail "the program holds a capability"
    getpcaps "$child" 2>&1 | grep -q cap_net_admin || fail "openvpn lacks cap_net_admin"
    # openvpn runs with a fixed search path and nothing else of the caller's environment.
    [ "$(tr '\0' '\n' </proc/"$child"/environ)" = "PATH=/usr/sbin:/usr/bin:/sbin:/bin" ] \
        || { tr '\0' '\n' </proc/"$child"/environ; fail "openvpn got the caller's environment"; }
    ls "$user_home"/ran-* 2>/dev/null && fail "a program from the user's PATH ran"
    (cd / && "${as_user[@]}" veltaro --disconnect "$name") || fail "--disconnect"
    kill -TERM "$program"
    for _ in $(seq 1 300); do kill -0 "$program" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$program" 2>/dev/null && fail "the program did not end on SIGTERM"
fi

echo "== purge"
dpkg --purge veltaro >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "purge failed"; }
installed=0
if dpkg-query -W -f='${Status}' veltaro 2>/dev/null | grep -q 'installed'; then
    fail "still known to dpkg after purge"
fi
for path in /usr/lib/veltaro /usr/bin/veltaro /usr/share/applications/veltaro.desktop \
            /usr/share/metainfo/org.veltaro.Veltaro.metainfo.xml /usr/share/man/man1/veltaro.1.gz \
            /usr/share/icons/hicolor/48x48/apps/veltaro.png; do
    [ ! -e "$path" ] && [ ! -L "$path" ] || fail "left after purge: $path"
done
echo "PASS"
