// rtnetlink answers laid out as the kernel lays out the messages of its address, link and route
// dumps, built with libnl: for the tests of the parser and for the fuzzer's seed corpus.
#pragma once

#include "netenv/native/NetlinkAnswer_linux.h"

#include <netlink/attr.h>
#include <netlink/msg.h>

#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/if_arp.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lyrlink::test
{

using Octets4 = std::array<uint8_t, 4>;
using Octets16 = std::array<uint8_t, 16>;

/** One rtnetlink answer message under construction. */
class RtnlAnswer : public NetlinkAnswer<RtnlAnswer>
{
public:
    /** An answer of type (RTM_NEWADDR, RTM_NEWLINK, RTM_NEWROUTE...) with its fixed header
        (ifaddrmsg, ifinfomsg, rtmsg), as one message of a dump. */
    template <typename FixedHeader>
    RtnlAnswer (uint16_t type, FixedHeader header) : NetlinkAnswer ("cannot build the rtnetlink answer")
    {
        check (nlmsg_put (message(), 4242, 7, type, 0, NLM_F_MULTI) != nullptr &&
               nlmsg_append (message(), &header, sizeof (header), NLMSG_ALIGNTO) == 0);
    }

    RtnlAnswer& u8 (int type, uint8_t value) { return put (nla_put_u8 (message(), type, value)); }
    template <size_t size> RtnlAnswer& octets (int type, const std::array<uint8_t, size>& data)
    {
        return bytes (type, Bytes (data.begin(), data.end()));
    }
    /** A structure of the kernel's, as it lies in memory. */
    template <typename Struct> RtnlAnswer& object (int type, const Struct& value)
    {
        return put (nla_put (message(), type, sizeof (value), &value));
    }

    /** One next hop of a multipath route, inside RTA_MULTIPATH: its output interface and, when
        there is one, its gateway. */
    RtnlAnswer& nextHop (uint32_t ifIndex, const std::optional<Octets4>& gateway)
    {
        // The buffer is allocated whole up front: the next hop stays where it was reserved.
        auto* hop = static_cast<rtnexthop*> (nlmsg_reserve (message(), sizeof (rtnexthop), NLMSG_ALIGNTO));
        check (hop != nullptr);
        hop->rtnh_flags = 0;
        hop->rtnh_hops = 0;
        hop->rtnh_ifindex = static_cast<int> (ifIndex);
        if (gateway)
            octets (RTA_GATEWAY, *gateway);
        const auto* end = reinterpret_cast<const uint8_t*> (nlmsg_tail (nlmsg_hdr (message())));
        hop->rtnh_len = static_cast<unsigned short> (end - reinterpret_cast<const uint8_t*> (hop));
        return *this;
    }
};

//==============================================================================
/** The fixed header of an address set by hand, which the kernel keeps until it is deleted. */
inline ifaddrmsg permanentAddressHeader (uint8_t family, uint32_t ifIndex, uint8_t prefixLength, uint8_t scope)
{
    ifaddrmsg header {};
    header.ifa_family = family;
    header.ifa_prefixlen = prefixLength;
    header.ifa_flags = IFA_F_PERMANENT;
    header.ifa_scope = scope;
    header.ifa_index = ifIndex;
    return header;
}

/** The lifetimes (IFA_CACHEINFO) of a permanent address. */
constexpr ifa_cacheinfo kForever { 0xffffffffu, 0xffffffffu, 1200, 1200 };

/** The answer of an IPv4 address: the local address, here also the peer, with its label. */
inline RtnlAnswer addressAnswer (uint32_t ifIndex, const Octets4& address, uint8_t prefixLength,
                                 const std::string& label, const std::optional<Octets4>& peer = std::nullopt)
{
    RtnlAnswer answer (RTM_NEWADDR, permanentAddressHeader (AF_INET, ifIndex, prefixLength, RT_SCOPE_UNIVERSE));
    answer.octets (IFA_ADDRESS, peer.value_or (address))
        .octets (IFA_LOCAL, address)
        .string (IFA_LABEL, label)
        .u32 (IFA_FLAGS, IFA_F_PERMANENT)
        .object (IFA_CACHEINFO, kForever);
    return answer;
}

/** The answer of an IPv6 address, which has only IFA_ADDRESS. */
inline RtnlAnswer ipv6AddressAnswer (uint32_t ifIndex, const Octets16& address, uint8_t prefixLength)
{
    RtnlAnswer answer (RTM_NEWADDR, permanentAddressHeader (AF_INET6, ifIndex, prefixLength, RT_SCOPE_LINK));
    answer.octets (IFA_ADDRESS, address).u32 (IFA_FLAGS, IFA_F_PERMANENT).object (IFA_CACHEINFO, kForever);
    return answer;
}

//==============================================================================
/** What a link answer says about one link. */
struct LinkData
{
    uint32_t ifIndex = 0;
    /** ARPHRD_*. */
    uint16_t hardwareType = ARPHRD_ETHER;
    /** IFF_*. */
    unsigned flags = 0;
    /** IF_OPER_*; no IFLA_OPERSTATE when empty. */
    std::optional<uint8_t> operState;
    /** No IFLA_IFNAME when empty. */
    std::optional<std::string> name;
    /** No IFLA_ADDRESS (and no IFLA_BROADCAST) when empty. */
    std::optional<Bytes> hardwareAddress;
    /** IFLA_INFO_KIND; no IFLA_LINKINFO when empty. */
    std::string kind;
    /** The attributes of the kind's IFLA_INFO_DATA, each type with its payload; none when empty. */
    std::vector<std::pair<int, Bytes>> kindData;
};

/** The answer of a link with the attributes the kernel sends around the ones read: queue, mode,
    MTU, statistics, its kind, and the per-family settings of IPv4 and IPv6. */
inline RtnlAnswer linkAnswer (const LinkData& link)
{
    ifinfomsg header {};
    header.ifi_family = AF_UNSPEC;
    header.ifi_type = link.hardwareType;
    header.ifi_index = static_cast<int> (link.ifIndex);
    header.ifi_flags = link.flags;
    RtnlAnswer answer (RTM_NEWLINK, header);
    if (link.name)
        answer.string (IFLA_IFNAME, *link.name);
    answer.u32 (IFLA_TXQLEN, 1000);
    if (link.operState)
        answer.u8 (IFLA_OPERSTATE, *link.operState);
    answer.u8 (IFLA_LINKMODE, 0).u32 (IFLA_MTU, 1500).u32 (IFLA_GROUP, 0).u32 (IFLA_PROMISCUITY, 0);
    if (link.hardwareAddress)
        answer.bytes (IFLA_ADDRESS, *link.hardwareAddress)
            .bytes (IFLA_BROADCAST, Bytes (link.hardwareAddress->size(), 0xff));
    answer.bytes (IFLA_STATS64, Bytes (sizeof (rtnl_link_stats64), 0));
    if (! link.kind.empty())
    {
        answer.beginNest (IFLA_LINKINFO).string (IFLA_INFO_KIND, link.kind);
        if (! link.kindData.empty())
        {
            answer.beginNest (IFLA_INFO_DATA);
            for (const auto& [type, payload] : link.kindData)
                answer.bytes (type, payload);
            answer.endNest();
        }
        answer.endNest();
    }
    answer.string (IFLA_QDISC, "noqueue");
    // Each family's settings are an array of 32-bit values, the first (forwarding) set.
    Bytes ipv4Settings (4 * 32, 0);
    ipv4Settings[0] = 1;
    answer.beginNest (IFLA_AF_SPEC).beginNest (AF_INET).bytes (IFLA_INET_CONF, ipv4Settings).endNest();
    const ifla_cacheinfo timing { 65535, 1200, 30000, 1000 };
    answer.beginNest (AF_INET6)
        .u32 (IFLA_INET6_FLAGS, 0x80000000u)
        .object (IFLA_INET6_CACHEINFO, timing)
        .bytes (IFLA_INET6_CONF, Bytes (4 * 50, 0))
        .u8 (IFLA_INET6_ADDR_GEN_MODE, 0)
        .endNest()
        .endNest();
    return answer;
}

/** A veth link that is up, with its MAC. */
inline LinkData vethLink (uint32_t ifIndex, const std::string& name, const Bytes& mac)
{
    LinkData link;
    link.ifIndex = ifIndex;
    link.flags = IFF_UP | IFF_BROADCAST | IFF_RUNNING | IFF_MULTICAST | IFF_LOWER_UP;
    link.operState = IF_OPER_UP;
    link.name = name;
    link.hardwareAddress = mac;
    link.kind = "veth";
    return link;
}

/** The loopback link: no carrier detection, so its operational state is unknown. */
inline LinkData loopbackLink()
{
    LinkData link;
    link.ifIndex = 1;
    link.hardwareType = ARPHRD_LOOPBACK;
    link.flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING | IFF_LOWER_UP;
    link.operState = IF_OPER_UNKNOWN;
    link.name = "lo";
    link.hardwareAddress = Bytes (6, 0);
    return link;
}

//==============================================================================
/** What a route answer says about one route. */
struct RouteData
{
    uint8_t family = AF_INET;
    Octets4 destination {};
    uint8_t prefixLength = 0;
    uint32_t table = RT_TABLE_MAIN;
    uint8_t protocol = RTPROT_BOOT;
    uint8_t scope = RT_SCOPE_UNIVERSE;
    uint8_t type = RTN_UNICAST;
    uint8_t tos = 0;
    /** No RTA_PRIORITY when 0, as the kernel sends it. */
    uint32_t priority = 0;
    std::optional<Octets4> preferredSource;
    std::optional<Octets4> gateway;
    /** A gateway of another family (RTA_VIA). */
    std::optional<Octets16> ipv6Via;
    uint32_t ifIndex = 0;
    /** Next hops of a multipath route (RTA_MULTIPATH), in place of gateway and ifIndex. */
    std::vector<std::pair<uint32_t, std::optional<Octets4>>> nextHops;
};

/** The answer of a route; an AF_INET6 route gets fe80::/64 as its destination. */
inline RtnlAnswer routeAnswer (const RouteData& route)
{
    rtmsg header {};
    header.rtm_family = route.family;
    header.rtm_dst_len = route.prefixLength;
    header.rtm_tos = route.tos;
    // Tables past 255 are in RTA_TABLE only.
    header.rtm_table = static_cast<uint8_t> (route.table < 256 ? route.table : RT_TABLE_COMPAT);
    header.rtm_protocol = route.protocol;
    header.rtm_scope = route.scope;
    header.rtm_type = route.type;
    RtnlAnswer answer (RTM_NEWROUTE, header);
    answer.u32 (RTA_TABLE, route.table);
    if (route.family == AF_INET6)
        answer.octets (RTA_DST, Octets16 { 0xfe, 0x80 });
    else if (route.prefixLength > 0)
        answer.octets (RTA_DST, route.destination);
    if (route.priority != 0)
        answer.u32 (RTA_PRIORITY, route.priority);
    if (route.preferredSource)
        answer.octets (RTA_PREFSRC, *route.preferredSource);
    if (route.gateway)
        answer.octets (RTA_GATEWAY, *route.gateway);
    if (route.ipv6Via)
    {
        Bytes via { 0, 0 };
        const uint16_t family = AF_INET6;
        std::memcpy (via.data(), &family, sizeof (family));
        via.insert (via.end(), route.ipv6Via->begin(), route.ipv6Via->end());
        answer.bytes (RTA_VIA, via);
    }
    if (route.ifIndex != 0)
        answer.u32 (RTA_OIF, route.ifIndex);
    if (! route.nextHops.empty())
    {
        answer.beginNest (RTA_MULTIPATH);
        for (const auto& [ifIndex, gateway] : route.nextHops)
            answer.nextHop (ifIndex, gateway);
        answer.endNest();
    }
    return answer;
}

/** `ip route add <destination>/<prefixLength> via <gateway> dev <ifIndex> metric <priority>` */
inline RouteData gatewayRoute (const Octets4& destination, uint8_t prefixLength, const Octets4& gateway,
                               uint32_t ifIndex, uint32_t priority)
{
    RouteData route;
    route.destination = destination;
    route.prefixLength = prefixLength;
    route.gateway = gateway;
    route.ifIndex = ifIndex;
    route.priority = priority;
    return route;
}

/** An on-link route: the kernel's own route of an address's network names the address as its
    preferred source; `ip route add <destination> dev <ifIndex>` names none. */
inline RouteData onLinkRoute (const Octets4& destination, uint8_t prefixLength, uint32_t ifIndex, uint32_t priority,
                              const std::optional<Octets4>& preferredSource)
{
    RouteData route;
    route.destination = destination;
    route.prefixLength = prefixLength;
    route.ifIndex = ifIndex;
    route.priority = priority;
    route.scope = RT_SCOPE_LINK;
    route.preferredSource = preferredSource;
    if (preferredSource)
        route.protocol = RTPROT_KERNEL;
    return route;
}

} // namespace lyrlink::test
