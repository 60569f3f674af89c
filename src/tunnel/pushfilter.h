#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

/**
 * @brief The pull-filter rules the helper puts in front of every profile, so that a server can
 * only set up the tunnel itself: its address, keep-alives, the data channel, and routes into
 * private address space. Everything else it pushes (redirect-gateway, routes elsewhere, IPv6
 * routes and addresses, DNS settings, environment variables) is removed.
 *
 * openvpn matches a rule as a prefix of the pushed text and the first match wins. A removal
 * list would miss a quoted or tab-separated option name, so these rules accept what is known to
 * be harmless and end by removing everything else.
 */
class PushFilter
{
public:
    /** The rules in order: ("accept" or "ignore", text). */
    static std::vector<std::pair<std::string, std::string>> rules();

    /**
     * True when the IPv4 network @p network / @p prefixLength (host byte order) lies inside the
     * private ranges the accepted routes reach: 10/8, 172.16/12, 192.168/16, 100.64/10.
     */
    static bool isPrivate(uint32_t network, int prefixLength);

    /**
     * True when the tunnel addresses a server gave (openvpn's ifconfig_local, and ifconfig_remote
     * or ifconfig_netmask, dotted quads; empty when not set) reach only private address space:
     * the filter cannot see the netmask of an accepted "ifconfig", whose network the kernel
     * routes into the tunnel.
     */
    static bool tunnelAddressesArePrivate(const std::string& local, const std::string& remote,
                                          const std::string& netmask);
};
