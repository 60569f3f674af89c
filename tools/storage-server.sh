#!/usr/bin/env bash
# A complete throwaway storage server on this machine, for trying the program and for the end-to-end
# tests. Everything lives in network namespaces made here; the machine's own routes are never touched.
#
#   storage-server.sh up DIR [OWNER_PID]   start everything; all state goes to DIR. With OWNER_PID,
#                                          everything (DIR too) also goes away when that process ends
#   storage-server.sh down DIR             stop everything and delete the namespaces
#   storage-server.sh status DIR           print what runs (exit 1 when the server is not up)
#   storage-server.sh detach DIR           the storage reports itself as detached ...
#   storage-server.sh attach DIR           ... or attached again (read by the client at each request)
#   storage-server.sh add-client DIR       one more client namespace; prints its name
#   storage-server.sh smbd-stop|smbd-start DIR        kill / start the Samba server (fault tests)
#   storage-server.sh openvpn-stop|openvpn-start DIR  kill / start the OpenVPN server (fault tests)
#   storage-server.sh sweep TAG                       remove the namespaces vlt-*-TAG and all in them
#                                                     (what the reaper does when DIR is already gone)
#   storage-server.sh throttle DIR RATE|off           limit every link between server and clients
#                                                     (tc rate, e.g. 20mbit), so transfers take a while
#
# After "up", DIR/server.env names everything (SERVER_NS, CLIENT_NS, TUNNEL_SERVER, SMB_USER,
# PROFILE, SHARES, ...), DIR/password holds the Samba password (mode 0600) and DIR/<name>.pvpn is
# the connection profile. The pieces:
#   - OpenVPN server (tests/fixtures/openvpn-fixture.sh): throwaway PKI, topology net30, the server
#     answers at 10.8.0.1 inside the tunnel; clients reach it at 10.99.0.2 (10.99.0.1 also works)
#   - network information on http://10.8.0.1:80/ (tests/fixtures/openvpn-netinfo.py, DIR/vpn/netinfo.txt)
#   - Samba (tests/fixtures/samba.sh) in the server's namespace: shares "documents" and "photos"
#     with a few sample files, for the user "demo" (STORAGE_SERVER_USER) with a random password
#     (or STORAGE_SERVER_PASSWORD)
#   - a small management page on port 7777 and a webmail page on port 8888/webmail of every
#     server address
# Environment: STORAGE_SERVER_NAME (connection name, default "veltaro-demo").
# Needs root, openvpn, openssl, iproute2, python3 and samba.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
fixtures=$root/tests/fixtures
cmd=${1:-}
dir=${2:-}
owner=${3:-}

usage() {
    echo "usage: $0 up DIR [OWNER_PID] | down|status|detach|attach|add-client DIR" >&2
    echo "       $0 smbd-stop|smbd-start|openvpn-stop|openvpn-start DIR | throttle DIR RATE|off" >&2
    exit 2
}
die() { echo "storage-server.sh: $*" >&2; exit 1; }
[ -n "$cmd" ] && [ -n "$dir" ] || usage

load_env() {
    [ -f "$dir/server.env" ] || die "no server in $dir"
    dir=$(cd "$dir" && pwd)
    # shellcheck disable=SC1091
    . "$dir/server.env"
}

write_netinfo() {
    local status=$1
    printf 'IP Address:10.99.0.1\nPort:1194\nNetwork:10.99.0.0\nMask:255.255.255.0\nStatus:%s\nHDD:Encrypted\n' \
        "$status" >"$dir/vpn/netinfo.txt.new"
    mv -f "$dir/vpn/netinfo.txt.new" "$dir/vpn/netinfo.txt"
}

pid_alive() { [ -f "$1" ] && kill -0 "$(cat "$1")" 2>/dev/null; }

# Processes of the Samba server: the supervised smbd and everything it forked.
smbd_pids() {
    local pid comm
    for pid in $(ip netns pids "$SERVER_NS" 2>/dev/null); do
        comm=$(cat "/proc/$pid/comm" 2>/dev/null || true)
        case "$comm" in smbd*|samba-dcerpcd|rpcd_*) echo "$pid" ;; esac
    done
}

smbd_start() {
    pid_alive "$dir/smbd-keeper.pid" && return 0
    # smbd dies with its parent (parent-death signal): a small keeper process stays its parent.
    SAMBA_FIXTURE_PASSWORD=$(cat "$dir/password") SAMBA_FIXTURE_NETNS=$SERVER_NS \
        SAMBA_FIXTURE_ADDRESS=$TUNNEL_SERVER setsid bash -c \
        '"$1" run "$2" $$ "$3" documents photos; exit 0' smbd-keeper \
        "$fixtures/samba.sh" "$dir/smb" "$SMB_USER" </dev/null >>"$dir/smbd.log" 2>&1 &
    echo $! >"$dir/smbd-keeper.pid"
    local i
    for i in $(seq 150); do
        ip netns exec "$SERVER_NS" ss -ltnH 'sport = :445' 2>/dev/null | grep -q . && return 0
        pid_alive "$dir/smbd-keeper.pid" || break
        sleep 0.1
    done
    cat "$dir/smbd.log" >&2 || true
    die "smbd did not come up"
}

smbd_stop() {
    local pid
    if [ -f "$dir/smbd-keeper.pid" ]; then
        pid=$(cat "$dir/smbd-keeper.pid")
        kill -KILL "$pid" 2>/dev/null || true
        rm -f "$dir/smbd-keeper.pid"
    fi
    for pid in $(smbd_pids); do kill -KILL "$pid" 2>/dev/null || true; done
    local i
    for i in $(seq 50); do
        [ -z "$(smbd_pids)" ] && return 0
        sleep 0.1
    done
}

openvpn_stop() {
    local pid
    [ -f "$dir/vpn/server.pid" ] || return 0
    pid=$(cat "$dir/vpn/server.pid")
    kill -KILL "$pid" 2>/dev/null || true
    local i
    for i in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    rm -f "$dir/vpn/server.pid"
}

openvpn_start() {
    pid_alive "$dir/vpn/server.pid" && return 0
    # The same server the fixture started, on the same configuration and keys.
    ip netns exec "$SERVER_NS" openvpn --config "$dir/vpn/server.conf" --daemon vlt-fixture-server \
        --writepid "$dir/vpn/server.pid" --log-append "$dir/vpn/server.log"
    local i
    for i in $(seq 100); do
        ip -n "$SERVER_NS" -4 addr show | grep -q "inet $TUNNEL_SERVER " && return 0
        sleep 0.1
    done
    die "openvpn server did not come back"
}

add_client() {
    # Each extra client gets its own link into the server's namespace and a route to the server's
    # addresses through it.
    local n tag ns
    n=$(grep -c '^CLIENT_NS_[0-9]*=' "$dir/server.env" || true)
    n=$((n + 1))
    [ "$n" -le 200 ] || die "too many clients"
    # Every namespace of one server carries the server's tag, so that "sweep" finds them all.
    tag=${SERVER_NS#vlt-s-}
    ns="vlt-c$n-$tag"
    ip netns add "$ns"
    echo "CLIENT_NS_$n=$ns" >>"$dir/server.env"
    ip link add "vx$n$tag" netns "$SERVER_NS" type veth peer name "vy$n$tag" netns "$ns"
    ip -n "$SERVER_NS" addr add "10.98.$n.1/24" dev "vx$n$tag"
    ip -n "$ns" addr add "10.98.$n.10/24" dev "vy$n$tag"
    ip -n "$ns" link set lo up
    ip -n "$SERVER_NS" link set "vx$n$tag" up
    ip -n "$ns" link set "vy$n$tag" up
    ip -n "$ns" route add 10.99.0.0/24 via "10.98.$n.1"
    echo "$ns"
}

throttle() {
    local rate=$1 ns dev
    for ns in "$SERVER_NS" $(sed -n 's/^CLIENT_NS_[0-9]*=//p' "$dir/server.env"); do
        for dev in $(ip -n "$ns" -o link show type veth | sed -n 's/^[0-9]*: \([^@:]*\).*/\1/p'); do
            tc -n "$ns" qdisc del dev "$dev" root 2>/dev/null || true
            [ "$rate" = off ] && continue
            tc -n "$ns" qdisc add dev "$dev" root tbf rate "$rate" burst 32kbit latency 400ms
        done
    done
}

# Everything of the server with this tag, found by the namespaces' names alone (used by the reaper:
# it still works when the state folder is gone).
sweep() {
    local tag=$1 ns pid
    case "$tag" in ''|*[!0-9a-f]*) die "bad tag '$tag'" ;; esac
    for ns in $(ip netns list | awk '{print $1}'); do
        case "$ns" in
            vlt-s-"$tag"|vlt-c-"$tag"|vlt-c[0-9]*-"$tag") ;;
            *) continue ;;
        esac
        for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$pid" 2>/dev/null || true; done
        ip netns del "$ns" 2>/dev/null || true
    done
}

down() {
    [ -f "$dir/server.env" ] || return 0
    load_env
    local pidfile pid ns
    for pidfile in "$dir/panel.pid" "$dir/webmail.pid"; do
        [ -f "$pidfile" ] || continue
        pid=$(cat "$pidfile" 2>/dev/null || true)
        [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    done
    smbd_stop
    for ns in $(sed -n 's/^CLIENT_NS_[0-9]*=//p' "$dir/server.env"); do
        for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$pid" 2>/dev/null || true; done
        ip netns del "$ns" 2>/dev/null || true
    done
    "$fixtures/openvpn-fixture.sh" down "$dir/vpn" || true
    rm -f "$dir/server.env"
}

up() {
    [ "$(id -u)" -eq 0 ] || die "needs root (network namespaces)"
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    [ -f "$dir/server.env" ] && die "a server already runs in $dir (use down first)"
    local name=${STORAGE_SERVER_NAME:-veltaro-demo}
    local user=${STORAGE_SERVER_USER:-demo}
    case "$name$user" in *[!A-Za-z0-9._-]*) die "name and user: letters, digits, '.', '_', '-' only" ;; esac

    trap 'down' EXIT
    "$fixtures/openvpn-fixture.sh" up "$dir/vpn"
    # shellcheck disable=SC1091
    . "$dir/vpn/fixture.env"
    {
        cat "$dir/vpn/fixture.env"
        echo "NAME=$name"
        echo "SMB_USER=$user"
        echo "SHARES='documents photos'"
        echo "PROFILE=$dir/$name.pvpn"
        echo "CLIENT_NS_1=$CLIENT_NS"
    } >"$dir/server.env"
    load_env

    umask 077
    if [ -n "${STORAGE_SERVER_PASSWORD:-}" ]; then
        printf '%s' "$STORAGE_SERVER_PASSWORD" >"$dir/password"
    else
        od -An -N9 -tx1 /dev/urandom | tr -d ' \n' >"$dir/password"
    fi
    umask 022

    # Shares with a few files, so that a first synchronization has something to bring.
    mkdir -p "$dir/smb/shares/documents/letters" "$dir/smb/shares/photos/2026"
    printf 'Welcome to your storage server.\nFiles put here appear on every synchronized computer.\n' \
        >"$dir/smb/shares/documents/readme.txt"
    printf 'Dear reader,\nthis letter came from the server.\n' >"$dir/smb/shares/documents/letters/hello.txt"
    head -c 300000 /dev/urandom >"$dir/smb/shares/photos/2026/picture.raw"
    printf 'A few sample photos live here.\n' >"$dir/smb/shares/photos/about.txt"
    smbd_start

    write_netinfo attached

    mkdir -p "$dir/panel"
    cat >"$dir/panel/index.html" <<EOF
<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>$name - management</title></head>
<body><h1>$name</h1><p>Throwaway storage server for trying Veltaro.</p>
<p>Shares: documents, photos. User: $user.</p></body></html>
EOF
    ip netns exec "$SERVER_NS" python3 -m http.server 7777 --directory "$dir/panel" \
        >"$dir/panel.log" 2>&1 </dev/null &
    echo $! >"$dir/panel.pid"

    # The connection window links to webmail on port 8888: a small page there too, so that a
    # newcomer's click leads somewhere.
    mkdir -p "$dir/web/webmail"
    cat >"$dir/web/webmail/index.html" <<EOF
<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>$name - webmail</title></head>
<body><h1>Webmail of $name</h1><p>A real storage server shows its webmail here. This throwaway
demo server has no mail service.</p></body></html>
EOF
    cp "$dir/web/webmail/index.html" "$dir/web/index.html"
    ip netns exec "$SERVER_NS" python3 -m http.server 8888 --directory "$dir/web" \
        >"$dir/webmail.log" 2>&1 </dev/null &
    echo $! >"$dir/webmail.pid"

    {
        echo "[general]"
        echo "hostname=$name"
        echo "user=$user"
        echo "timestamp=$(date +%s)"
        echo "[hosts]"
        echo "storage=$TUNNEL_SERVER"
        echo "[openvpn]"
        cat "$dir/vpn/client.ovpn"
    } >"$dir/$name.pvpn"
    chmod 600 "$dir/$name.pvpn"

    local i
    for i in $(seq 100); do
        ip netns exec "$SERVER_NS" ss -ltnH 'sport = :7777' 2>/dev/null | grep -q . \
            && ip netns exec "$SERVER_NS" ss -ltnH 'sport = :8888' 2>/dev/null | grep -q . && break
        sleep 0.1
    done
    trap - EXIT

    if [ -n "$owner" ]; then
        setsid bash -c 'while kill -0 "$1" 2>/dev/null; do sleep 1; done; "$2" down "$3"; "$2" sweep "$4"; rm -rf "$3"' \
            storage-server-reaper "$owner" "$here/storage-server.sh" "$dir" "${SERVER_NS#vlt-s-}" \
            </dev/null >/dev/null 2>&1 &
    fi
    status
}

status() {
    load_env
    local ok=0
    echo "Storage server '$NAME' in $dir"
    echo "  namespaces: server $SERVER_NS, clients $(sed -n 's/^CLIENT_NS_[0-9]*=//p' "$dir/server.env" | tr '\n' ' ')"
    if pid_alive "$dir/vpn/server.pid"; then echo "  openvpn: running (UDP $SERVER_ADDR2:$PORT, tunnel $TUNNEL_SERVER)"
    else echo "  openvpn: stopped"; ok=1; fi
    if [ -n "$(smbd_pids)" ]; then echo "  samba: running (smb://$TUNNEL_SERVER/, shares $SHARES, user $SMB_USER)"
    else echo "  samba: stopped"; ok=1; fi
    echo "  storage: $(sed -n 's/^Status://p' "$dir/vpn/netinfo.txt")"
    echo "  management page: http://$SERVER_ADDR:7777/, webmail: http://$SERVER_ADDR:8888/webmail"
    echo "  profile: $PROFILE"
    echo "  password file: $dir/password"
    return $ok
}

case "$cmd" in
    up) up ;;
    down) down ;;
    status) status ;;
    detach) load_env; write_netinfo detached ;;
    attach) load_env; write_netinfo attached ;;
    add-client) load_env; add_client ;;
    smbd-stop) load_env; smbd_stop ;;
    smbd-start) load_env; smbd_start ;;
    openvpn-stop) load_env; openvpn_stop ;;
    openvpn-start) load_env; openvpn_start ;;
    throttle) load_env; throttle "${3:?rate or off}" ;;
    sweep) sweep "$dir" ;;
    *) usage ;;
esac
