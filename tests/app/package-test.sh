#!/usr/bin/env bash
# The Debian package from a built tree: made by CPack, its contents and maintainer script
# checked with dpkg-deb, installed on this machine, started (also as an ordinary user, and once
# for real to see that the autostart entry names the installed launcher), then purged without
# a trace. Usage: package-test.sh BUILD_DIR.   Exit 77: skipped.
set -euo pipefail
build=$(cd "$1" && pwd)

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
command -v dpkg-deb >/dev/null && command -v cpack >/dev/null || skip "dpkg-deb or cpack missing"
if dpkg-query -W -f='${Status}' veltaro 2>/dev/null | grep -q 'ok installed'; then
    skip "a veltaro package is installed on this machine already; it is left alone"
fi

work=$(mktemp -d)
installed=0
cleanup() {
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
for path in usr/lib/veltaro/veltaro usr/lib/veltaro/veltaro.sh usr/lib/veltaro/mkreport.sh \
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
grep -q '^program=/usr/lib/veltaro/veltaro$' "$work/control/postinst" || fail "postinst names another program"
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
caps=$(getcap /usr/lib/veltaro/veltaro || true)
echo "capability: ${caps:-none}"
if [ -z "$caps" ]; then
    # Only a file system without extended attributes may refuse; postinst said so.
    grep -q 'could not give' "$work/dpkg.log" || fail "no capability and no warning"
else
    echo "$caps" | grep -q 'cap_net_admin=ep' || fail "wrong capability: $caps"
fi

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
