#include "pushfilter.h"

#include <arpa/inet.h>

namespace {

/**
 * Route prefixes that stay inside private address space whatever netmask follows. A pushed
 * route's network must be a dotted quad and the kernel refuses one with bits outside its
 * netmask, so a network whose first octets fix a private range and whose later octets are not
 * all zero can only be that range or a part of it. The one network whose later octets are zero
 * is accepted only with a netmask that keeps it inside.
 */
std::vector<std::string> privateRoutes()
{
    std::vector<std::string> prefixes;
    const auto nonZero = [&prefixes](const std::string& head) {
        for (char d = '1'; d <= '9'; ++d)
            prefixes.push_back(head + d);
    };
    // 10.0.0.0/8
    nonZero("route 10.");
    nonZero("route 10.0.");
    nonZero("route 10.0.0.");
    prefixes.push_back("route 10.0.0.0 255.");
    // 192.168.0.0/16
    nonZero("route 192.168.");
    nonZero("route 192.168.0.");
    prefixes.push_back("route 192.168.0.0 255.255.");
    // 172.16.0.0/12 and 100.64.0.0/10: every second octet of the range has the range's
    // lowest network bit set, so no netmask can reach outside it.
    for (int second = 16; second <= 31; ++second)
        prefixes.push_back("route 172." + std::to_string(second) + ".");
    for (int second = 64; second <= 127; ++second)
        prefixes.push_back("route 100." + std::to_string(second) + ".");
    return prefixes;
}

} // namespace

std::vector<std::pair<std::string, std::string>> PushFilter::rules()
{
    std::vector<std::pair<std::string, std::string>> result;
    for (const std::string& route : privateRoutes())
        result.emplace_back("accept", route);
    // The tunnel's own settings. A trailing blank keeps "ping " from matching "ping-exit".
    // clang-format off
    static const char* const harmless[] = {
        "ifconfig ", "topology ", "route-gateway ", "route-metric ", "route-delay", "ping ", "ping-restart ",
        "ping-exit ", "ping-timer-rem", "inactive ", "session-timeout ", "explicit-exit-notify", "peer-id ",
        "cipher ", "auth ", "protocol-flags ", "key-derivation ", "tun-mtu ", "mssfix ", "compress", "comp-lzo",
        "auth-token ", "auth-token-user ", "echo ", "setenv-safe ", "tun-ipv6",
    };
    // clang-format on
    for (const char* option : harmless)
        result.emplace_back("accept", option);
    result.emplace_back("ignore", "");
    return result;
}

bool PushFilter::isPrivate(uint32_t network, int prefixLength)
{
    static const struct
    {
        uint32_t network;
        int length;
    } ranges[] = {{0x0A000000u, 8}, {0xAC100000u, 12}, {0xC0A80000u, 16}, {0x64400000u, 10}};
    for (const auto& range : ranges) {
        const uint32_t mask = ~0u << (32 - range.length);
        if (prefixLength >= range.length && prefixLength <= 32 && (network & mask) == range.network)
            return true;
    }
    return false;
}

bool PushFilter::tunnelAddressesArePrivate(const std::string& local, const std::string& remote,
                                           const std::string& netmask)
{
    const auto address = [](const std::string& text, uint32_t* out) {
        in_addr a;
        if (inet_pton(AF_INET, text.c_str(), &a) != 1)
            return false;
        *out = ntohl(a.s_addr);
        return true;
    };
    uint32_t value = 0;
    if (local.empty())
        return true; // no IPv4 address was set up
    if (!address(local, &value) || !isPrivate(value, 32))
        return false;
    if (!remote.empty()) {
        uint32_t peer = 0;
        if (!address(remote, &peer) || !isPrivate(peer, 32))
            return false;
    }
    if (!netmask.empty()) {
        uint32_t mask = 0;
        if (!address(netmask, &mask) || (mask & (~mask >> 1)) != 0)
            return false; // not a netmask: its ones do not come first
        int length = 0;
        while (length < 32 && (mask & (0x80000000u >> length)))
            ++length;
        if (!isPrivate(value & mask, length))
            return false;
    }
    return true;
}
