/*
 * Holds the fixed table of options a profile may use and looks names up in it. Each Rule is built
 * by one of three helpers. They cover plain options, options that name key material with the
 * KeyMaterial format their content must pass, and options with a Kind of their own. The inBlock
 * flag marks the options also allowed inside a <connection> block. find() returns a pointer into
 * the static table. isAllowedVariable() accepts a short list of names and those with the "UV_"
 * prefix.
 */
#include "profileallowlist.h"

#include <cstring>

namespace {

using Rule = ProfileAllowlist::Rule;
using K = KeyMaterial;

// Each plain rule gets the Certificates format and 0 extras, so only name and inBlock vary between
// them. These initializers fix the field order as name, kind, inBlock, format, fileExtras.
constexpr Rule plain(const char* name, bool inBlock = false)
{
    return {name, ProfileAllowlist::Plain, inBlock, K::Certificates, 0};
}

// In the table, fileExtras is 1 only for tls-auth and secret and 0 for every other key rule. Of
// the key rules, only tls-auth, tls-crypt and tls-crypt-v2 are marked inBlock.
constexpr Rule key(const char* name, K::Format format, int fileExtras = 0, bool inBlock = false)
{
    return {name, ProfileAllowlist::Key, inBlock, format, fileExtras};
}

// Each special rule names a Kind of its own, such as Device, Setenv or Connection, and all ten
// Windows options share WindowsOnly. Among special rules, only http-proxy and socks-proxy are
// marked as allowed in a block.
constexpr Rule special(const char* name, ProfileAllowlist::Kind kind, bool inBlock = false)
{
    return {name, kind, inBlock, K::Certificates, 0};
}

// clang-format off
const Rule rules[] = {
    // The server and how to reach it; most may also stand in a <connection> block.
    plain("client"), plain("pull"), plain("tls-client"),
    plain("remote", true), plain("remote-random"), plain("remote-random-hostname"),
    plain("proto", true), plain("proto-force"), plain("port", true), plain("rport", true),
    plain("lport", true), plain("local", true), plain("bind", true), plain("nobind", true), plain("float", true),
    plain("connect-retry", true), plain("connect-retry-max"), plain("connect-timeout", true),
    plain("server-poll-timeout", true), plain("resolv-retry"), plain("explicit-exit-notify", true),
    special("http-proxy", ProfileAllowlist::HttpProxy, true), plain("http-proxy-option", true),
    special("socks-proxy", ProfileAllowlist::SocksProxy, true),
    plain("persist-remote-ip"), plain("persist-local-ip"), plain("persist-tun"), plain("persist-key"),
    // The tunnel's own device and its packets.
    special("dev", ProfileAllowlist::Device), special("dev-type", ProfileAllowlist::DeviceType),
    plain("topology"), plain("tun-ipv6"), plain("disable-dco"),
    plain("tun-mtu", true), plain("tun-mtu-extra", true), plain("tun-mtu-max"), plain("link-mtu", true),
    plain("mtu-disc", true), plain("mssfix", true), plain("fragment", true), plain("txqueuelen"),
    plain("sndbuf"), plain("rcvbuf"), plain("fast-io"), plain("shaper"),
    // Keep-alive and time-outs.
    plain("keepalive"), plain("ping"), plain("ping-exit"), plain("ping-restart"), plain("ping-timer-rem"),
    plain("inactive"), plain("session-timeout"), plain("hand-window"), plain("tran-window"), plain("tls-timeout"),
    plain("reneg-sec"), plain("reneg-bytes"), plain("reneg-pkts"), plain("tls-exit"),
    // What the server may push: narrowed further by the helper's pull filter.
    plain("route-nopull"), plain("pull-filter"), plain("route-delay"),
    // TLS and the server's certificate.
    key("ca", K::CaCertificates), key("cert", K::Certificates), key("extra-certs", K::Certificates),
    key("key", K::PrivateKey), key("pkcs12", K::Pkcs12), key("crl-verify", K::RevocationList),
    key("tls-auth", K::StaticKey, 1, true), key("tls-crypt", K::StaticKey, 0, true),
    key("tls-crypt-v2", K::TlsCryptV2ClientKey, 0, true), plain("key-direction", true),
    special("peer-fingerprint", ProfileAllowlist::Fingerprint),
    plain("remote-cert-tls"), plain("remote-cert-ku"), plain("remote-cert-eku"), plain("ns-cert-type"),
    plain("verify-x509-name"), plain("verify-hash"),
    plain("tls-version-min"), plain("tls-version-max"), plain("tls-cipher"), plain("tls-ciphersuites"),
    plain("tls-groups"), plain("tls-cert-profile"), plain("ecdh-curve"),
    special("auth-user-pass", ProfileAllowlist::AuthUserPass), plain("auth-nocache"), plain("auth-retry"),
    plain("static-challenge"), plain("push-peer-info"),
    // The data channel.
    plain("cipher"), plain("data-ciphers"), plain("data-ciphers-fallback"), plain("ncp-ciphers"), plain("auth"),
    key("secret", K::StaticKey, 1), plain("replay-window"), plain("mute-replay-warnings"),
    plain("allow-compression"), plain("comp-lzo"), plain("compress"), plain("comp-noadapt"), plain("compat-mode"),
    // Messages.
    special("verb", ProfileAllowlist::Verbosity), plain("mute"), plain("ignore-unknown-option"),
    special("setenv", ProfileAllowlist::Setenv),
    special("connection", ProfileAllowlist::Connection),
    // Windows' own options, which openvpn on Linux does not know.
    special("block-outside-dns", ProfileAllowlist::WindowsOnly), special("register-dns", ProfileAllowlist::WindowsOnly),
    special("dhcp-renew", ProfileAllowlist::WindowsOnly), special("dhcp-release", ProfileAllowlist::WindowsOnly),
    special("dhcp-pre-release", ProfileAllowlist::WindowsOnly), special("ip-win32", ProfileAllowlist::WindowsOnly),
    special("tap-sleep", ProfileAllowlist::WindowsOnly), special("win-sys", ProfileAllowlist::WindowsOnly),
    special("allow-nonadmin", ProfileAllowlist::WindowsOnly), special("windows-driver", ProfileAllowlist::WindowsOnly),
};
// clang-format on

} // namespace

// A linear scan with exact, case-sensitive comparison; the first rule with the name wins. The
// pointer refers to static storage and stays valid for the program's life. An unknown name gives
// nullptr, which callers must test before use.
const ProfileAllowlist::Rule* ProfileAllowlist::find(const std::string& name)
{
    for (const Rule& rule : rules) {
        // name is a std::string compared with a const char*, so contents are compared, not
        // pointers.
        if (name == rule.name)
            return &rule;
    }
    return nullptr;
}

bool ProfileAllowlist::isAllowedVariable(const std::string& name)
{
    // Five fixed names, each compared exactly and case-sensitively.
    static const char* const known[] = {"FORWARD_COMPATIBLE", "PUSH_PEER_INFO", "SERVER_POLL_TIMEOUT",
                                        "REMOTE_RANDOM_HOSTNAME", "CLIENT_CERT"};
    for (const char* k : known) {
        if (name == k)
            return true;
    }
    // The size test refuses the bare prefix: "UV_X" passes, while "UV_" and "uv_x" do not.
    return name.size() > 3 && name.compare(0, 3, "UV_") == 0;
}
