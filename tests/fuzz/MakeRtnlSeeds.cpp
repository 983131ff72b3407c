// Writes rtnetlink answers as the kernel sends them, one message a file, into the folder given:
// the seeds of rtnl_parse_fuzz.
#include "fuzz/SeedWriter.h"
#include "netenv/native/RtnlMessages_linux.h"

#include <string>

using namespace lyrlink::test;

int main (int argc, char** argv)
{
    const Bytes mac { 0x02, 0x11, 0x22, 0x33, 0x44, 0x55 };
    // A tun link built from a veth row, then stripped of its hardware address and given type
    // ARPHRD_NONE and an unknown operational state, so that the seeds hold a link without a
    // hardware address.
    auto tunnel = vethLink (5, "tun0", {});
    tunnel.hardwareType = ARPHRD_NONE;
    tunnel.hardwareAddress.reset();
    tunnel.operState = IF_OPER_UNKNOWN;
    tunnel.kind = "tun";

    // A VLAN on lyra: id 10, 802.1Q (the protocol in network order).
    auto vlan = vethLink (6, "lyra.10", mac);
    vlan.kind = "vlan";
    // The id's octets come low first (10, 0); the protocol's come high first (0x81, 0x00).
    vlan.kindData = { { IFLA_VLAN_ID, { 10, 0 } }, { IFLA_VLAN_PROTOCOL, { 0x81, 0x00 } } };
    auto bridge = vethLink (7, "br0", mac);
    bridge.kind = "bridge";
    // The link is up in its flags but down in its operational state, so the two disagree.
    bridge.operState = IF_OPER_DOWN;
    bridge.flags = IFF_UP | IFF_BROADCAST | IFF_MULTICAST;

    auto multipath = gatewayRoute ({ 10, 7, 0, 0 }, 16, { 10, 9, 0, 2 }, 0, 0);
    multipath.gateway.reset();
    multipath.nextHops = { { 3, Octets4 { 10, 9, 0, 2 } }, { 4, Octets4 { 169, 254, 7, 9 } } };
    // An IPv4 route whose only gateway is the IPv6 link-local address fe80::1.
    auto viaIpv6 = gatewayRoute ({ 10, 8, 0, 0 }, 16, {}, 3, 20);
    viaIpv6.gateway.reset();
    viaIpv6.ipv6Via = Octets16 { 0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 };
    // Table 1000, not the main one: RtnlParseFuzz requires every route it gets back to be in
    // RT_TABLE_MAIN.
    auto otherTable = gatewayRoute ({ 169, 254, 0, 0 }, 16, { 10, 9, 0, 2 }, 3, 0);
    otherTable.table = 1000;
    // An IPv6 route with a /64 prefix, whereas the parse fuzzer requires any route it gets back to
    // have a prefix of at most 32.
    auto ipv6Route = onLinkRoute ({}, 64, 3, 256, std::nullopt);
    ipv6Route.family = AF_INET6;

    const lyrlink::fuzz::Seeds seeds {
        { "address", addressAnswer (3, { 10, 9, 0, 1 }, 24, "lyra").build() },
        { "address-peer", addressAnswer (6, { 10, 8, 0, 1 }, 32, "tun0", Octets4 { 10, 8, 0, 2 }).build() },
        { "address-ipv6", ipv6AddressAnswer (3, { 0xfe, 0x80, 15, 1 }, 64).build() },
        { "link-veth", linkAnswer (vethLink (3, "lyra", mac)).build() },
        { "link-loopback", linkAnswer (loopbackLink()).build() },
        { "link-tunnel", linkAnswer (tunnel).build() },
        { "link-vlan", linkAnswer (vlan).build() },
        { "link-bridge", linkAnswer (bridge).build() },
        { "route-gateway", routeAnswer (gatewayRoute ({ 169, 254, 0, 0 }, 16, { 10, 9, 0, 2 }, 3, 50)).build() },
        { "route-default", routeAnswer (gatewayRoute ({}, 0, { 10, 9, 0, 254 }, 3, 100)).build() },
        { "route-kernel", routeAnswer (onLinkRoute ({ 10, 9, 0, 0 }, 24, 3, 0, Octets4 { 10, 9, 0, 1 })).build() },
        { "route-on-link", routeAnswer (onLinkRoute ({ 169, 254, 0, 0 }, 16, 4, 60, std::nullopt)).build() },
        { "route-multipath", routeAnswer (multipath).build() },
        { "route-via-ipv6", routeAnswer (viaIpv6).build() },
        { "route-other-table", routeAnswer (otherTable).build() },
        { "route-ipv6", routeAnswer (ipv6Route).build() },
    };
    // The exit status is 2 for a wrong argument count, 1 for a file that cannot be written, and 0
    // otherwise.
    return lyrlink::fuzz::writeSeeds (argc, argv, seeds);
}
