// The rtnetlink answers turned into rows: answers built with libnl as the kernel builds them, then
// broken in the ways a message can be broken.
#include "netenv/native/RtnlMessages_linux.h"
#include "netenv/native/RtnlParse_linux.h"

#include <gtest/gtest.h>

#include <netlink/route/route.h>

#include <functional>

using namespace lyrlink;
using namespace lyrlink::test;

namespace
{
// Offset of an address answer's first attribute: the 16-octet netlink header, then the 8-octet
// ifaddrmsg aligned to 4, so 24. The next two are worked the same way: ifinfomsg is 16 octets,
// giving 32, and rtmsg is 12 octets, giving 28. findAttribute starts its search at these offsets.
constexpr size_t kAddressAttributes = NLMSG_HDRLEN + NLMSG_ALIGN (sizeof (ifaddrmsg));
constexpr size_t kLinkAttributes = NLMSG_HDRLEN + NLMSG_ALIGN (sizeof (ifinfomsg));
constexpr size_t kRouteAttributes = NLMSG_HDRLEN + NLMSG_ALIGN (sizeof (rtmsg));

// Six octets, the length that the default ARPHRD_ETHER link of vethLink carries.
const Bytes kMac { 0x02, 0x11, 0x22, 0x33, 0x44, 0x55 };

Ipv4 ipOf (const Octets4& octets) { return ipv4FromOctets (octets.data()); }

// Only nlmsg_type is changed. The length and the body stay as they were built, so the parser sees
// a well-formed message of another kind and has to refuse it by its type alone.
Bytes withType (Bytes message, uint16_t type)
{
    // memcpy writes the field at its offset whatever the alignment of the vector's storage, in
    // host byte order as netlink uses.
    std::memcpy (message.data() + offsetof (nlmsghdr, nlmsg_type), &type, sizeof (type));
    return message;
}

//==============================================================================
struct AddressCase
{
    const char* name;
    Bytes message;
    // Empty when the parser must refuse the message.
    std::optional<IpAddrRow> expected;
    /** Bytes readable, when fewer than the message holds. */
    std::optional<size_t> length = std::nullopt;
};

// The braces follow the member order of IpAddrRow: address, interface index, netmask.
IpAddrRow addressRow (uint32_t ifIndex, const Octets4& address, const Octets4& netmask)
{
    return { ipOf (address), ifIndex, ipOf (netmask) };
}

const Octets4 kLyra { 10, 9, 0, 1 };

// Built anew on each call. The same bytes serve as a case and as the base that findAttribute and
// the length-changing helpers work on.
Bytes lyraAddress() { return addressAnswer (3, kLyra, 24, "lyra").build(); }

/** An IPv4 address answer with the given attributes only. */
Bytes addressWith (const std::function<void (RtnlAnswer&)>& attributes)
{
    // Neither flags nor scope are set, and no attribute is added but the ones the callback puts,
    // so each case tests one attribute on its own.
    ifaddrmsg header {};
    header.ifa_family = AF_INET;
    header.ifa_prefixlen = 24;
    header.ifa_index = 3;
    RtnlAnswer answer (RTM_NEWADDR, header);
    attributes (answer);
    return answer.build();
}

TEST (RtnlParse, AddressAnswers)
{
    const Octets4 mask24 { 255, 255, 255, 0 };
    // Offsets into lyraAddress's bytes, used to rewrite one attribute's length in the cases below.
    const auto localAt = findAttribute (lyraAddress(), IFA_LOCAL, kAddressAttributes);
    const auto labelAt = findAttribute (lyraAddress(), IFA_LABEL, kAddressAttributes);

    const AddressCase cases[] = {
        { "address with its prefix length as netmask", lyraAddress(), addressRow (3, kLyra, mask24) },
        { "link-local /16", addressAnswer (4, { 169, 254, 5, 5 }, 16, "lyrb").build(),
          addressRow (4, { 169, 254, 5, 5 }, { 255, 255, 0, 0 }) },
        { "host address /32", addressAnswer (5, { 10, 1, 2, 3 }, 32, "dummy0").build(),
          addressRow (5, { 10, 1, 2, 3 }, { 255, 255, 255, 255 }) },
        { "/0: no netmask", addressAnswer (5, { 10, 1, 2, 3 }, 0, "dummy0").build(),
          addressRow (5, { 10, 1, 2, 3 }, { 0, 0, 0, 0 }) },
        { "prefix length past 32 counts as 32", addressAnswer (5, { 10, 1, 2, 3 }, 40, "dummy0").build(),
          addressRow (5, { 10, 1, 2, 3 }, { 255, 255, 255, 255 }) },
        { "point-to-point: the local address, not the peer's",
          addressAnswer (6, { 10, 8, 0, 1 }, 32, "tun0", Octets4 { 10, 8, 0, 2 }).build(),
          addressRow (6, { 10, 8, 0, 1 }, { 255, 255, 255, 255 }) },

        // No IPv4 address.
        { "IPv6 address", ipv6AddressAnswer (3, { 0xfe, 0x80, 15, 1 }, 64).build(), std::nullopt },
        { "IPv4 address of 16 octets", addressWith ([] (RtnlAnswer& a) { a.bytes (IFA_LOCAL, Bytes (16, 10)); }),
          std::nullopt },
        { "IPv4 address of 3 octets", addressWith ([] (RtnlAnswer& a) { a.bytes (IFA_LOCAL, Bytes (3, 10)); }),
          std::nullopt },
        { "no address, only a label", addressWith ([] (RtnlAnswer& a) { a.string (IFA_LABEL, "lyra"); }),
          std::nullopt },

        // Other messages.
        { "the deletion of an address", withType (lyraAddress(), RTM_DELADDR), std::nullopt },
        { "a link answer", linkAnswer (vethLink (3, "lyra", kMac)).build(), std::nullopt },
        { "a route answer", routeAnswer (onLinkRoute ({ 10, 9, 0, 0 }, 24, 3, 0, kLyra)).build(), std::nullopt },

        // Attributes that do not fit: the stream ends before them, nothing past it is read.
        { "label running past the message", withAttributeLength (lyraAddress(), labelAt, 400),
          addressRow (3, kLyra, mask24) },
        { "local address shorter than an attribute header: no local address",
          withAttributeLength (lyraAddress(), localAt, 2), std::nullopt },
        { "first attribute running past the message", withAttributeLength (lyraAddress(), kAddressAttributes, 400),
          std::nullopt },

        // Messages that do not fit.
        { "message longer than the bytes given", lyraAddress(), std::nullopt, lyraAddress().size() - 1 },
        { "message length shorter than the address header", withMessageLength (lyraAddress(), NLMSG_HDRLEN + 4),
          std::nullopt },
        { "message length shorter than a netlink header", withMessageLength (lyraAddress(), NLMSG_HDRLEN - 1),
          std::nullopt },
        { "fewer bytes than a header", Bytes (NLMSG_HDRLEN - 1, 0xff), std::nullopt },
        { "no bytes", Bytes {}, std::nullopt },
    };
    // Each case passes its own readable length when it has one, or else the whole buffer.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The parser gets the byte count apart from the header's nlmsg_len. The "longer than the
        // bytes given" case depends on the two disagreeing.
        const auto found = parseRtnlAddress (headerOf (c.message), c.length.value_or (c.message.size()));
        // ASSERT stops the case before it reads a row that is not there.
        ASSERT_EQ (found.has_value(), c.expected.has_value());
        if (! c.expected)
            continue;
        // Addresses are compared as formatted text, so a failure prints them readably.
        EXPECT_EQ (formatIpv4 (found->address), formatIpv4 (c.expected->address));
        EXPECT_EQ (found->ifIndex, c.expected->ifIndex);
        EXPECT_EQ (formatIpv4 (found->netmask), formatIpv4 (c.expected->netmask));
    }
    // A null message is refused even when a nonzero length is claimed.
    EXPECT_FALSE (parseRtnlAddress (nullptr, 100));
}

//==============================================================================
struct LinkCase
{
    const char* name;
    Bytes message;
    std::optional<RtnlLink> expected;
    std::optional<size_t> length = std::nullopt;
};

// The expected link row. Only the first address.size() octets of the fixed hardwareAddress array
// are written, so the address must fit the array. The case with 32 octets is the longest one used.
RtnlLink linkOf (uint32_t ifIndex, unsigned hardwareType, const Bytes& address, const std::string& name,
                 bool operational)
{
    RtnlLink link;
    link.ifIndex = ifIndex;
    link.hardwareType = hardwareType;
    std::copy (address.begin(), address.end(), link.hardwareAddress.begin());
    link.hardwareAddressLength = static_cast<uint32_t> (address.size());
    link.name = name;
    link.operational = operational;
    return link;
}

// The veth link lyra at index 3, up, with kMac and kind "veth".
Bytes lyraLink() { return linkAnswer (vethLink (3, "lyra", kMac)).build(); }

/** lyra's answer with the link changed by change. */
Bytes lyraWith (const std::function<void (LinkData&)>& change)
{
    // The change works on a fresh copy of lyra's LinkData before the answer is built. Any field
    // can be varied this way while the rest stay as the kernel sends them.
    auto link = vethLink (3, "lyra", kMac);
    change (link);
    return linkAnswer (link).build();
}

TEST (RtnlParse, LinkAnswers)
{
    // The two flags that, with an unknown state, count as operational.
    constexpr unsigned upRunning = IFF_UP | IFF_RUNNING;
    // lyra with IF_OPER_UNKNOWN and the given flags. These cases decide the result by the flags
    // alone.
    const auto unknownWith = [] (unsigned flags) {
        return lyraWith ([flags] (LinkData& l) {
            l.operState = IF_OPER_UNKNOWN;
            l.flags = flags;
        });
    };
    // lyra with a given operational state and flags, to show that a known state wins over the
    // flags.
    const auto stateWith = [] (uint8_t state, unsigned flags) {
        return lyraWith ([state, flags] (LinkData& l) {
            l.operState = state;
            l.flags = flags;
        });
    };
    // The length of an InfiniBand hardware address; the filler value is arbitrary.
    const Bytes infiniband (20, 0x80);
    // Offsets of IFLA_IFNAME and IFLA_ADDRESS in lyra's answer, where the attribute lengths are
    // stretched below.
    const auto nameAt = findAttribute (lyraLink(), IFLA_IFNAME, kLinkAttributes);
    const auto addressAt = findAttribute (lyraLink(), IFLA_ADDRESS, kLinkAttributes);

    const LinkCase cases[] = {
        { "veth that is up, with its MAC", lyraLink(), linkOf (3, ARPHRD_ETHER, kMac, "lyra", true) },
        { "loopback: unknown state, up and running", linkAnswer (loopbackLink()).build(),
          linkOf (1, ARPHRD_LOOPBACK, Bytes (6, 0), "lo", true) },

        // Operational: up, or unknown (no carrier detection) while up and running.
        { "unknown, up, not running", unknownWith (IFF_UP), linkOf (3, ARPHRD_ETHER, kMac, "lyra", false) },
        { "unknown, running, not up", unknownWith (IFF_RUNNING), linkOf (3, ARPHRD_ETHER, kMac, "lyra", false) },
        { "unknown, neither", unknownWith (0), linkOf (3, ARPHRD_ETHER, kMac, "lyra", false) },
        { "no state attribute counts as unknown", lyraWith ([] (LinkData& l) { l.operState.reset(); }),
          linkOf (3, ARPHRD_ETHER, kMac, "lyra", true) },
        { "down", stateWith (IF_OPER_DOWN, IFF_UP), linkOf (3, ARPHRD_ETHER, kMac, "lyra", false) },
        { "lower layer down: no carrier", stateWith (IF_OPER_LOWERLAYERDOWN, IFF_UP),
          linkOf (3, ARPHRD_ETHER, kMac, "lyra", false) },
        { "dormant, though up and running", stateWith (IF_OPER_DORMANT, upRunning),
          linkOf (3, ARPHRD_ETHER, kMac, "lyra", false) },
        { "up, whatever the flags", stateWith (IF_OPER_UP, 0), linkOf (3, ARPHRD_ETHER, kMac, "lyra", true) },

        // Hardware addresses.
        { "tunnel without hardware address", lyraWith ([] (LinkData& l) {
              // With no hardware address, linkAnswer puts neither IFLA_ADDRESS nor IFLA_BROADCAST.
              // The row then expects a length of 0.
              l.hardwareType = ARPHRD_NONE;
              l.hardwareAddress.reset();
              // A non-empty kind keeps the IFLA_LINKINFO nest, so only the address is missing.
              l.kind = "tun";
          }),
          linkOf (3, ARPHRD_NONE, {}, "lyra", true) },
        { "InfiniBand address of 20 octets", lyraWith ([&infiniband] (LinkData& l) {
              // The type and the 20-octet address change together, as a real InfiniBand link would
              // send them.
              l.hardwareType = ARPHRD_INFINIBAND;
              l.hardwareAddress = infiniband;
          }),
          linkOf (3, ARPHRD_INFINIBAND, infiniband, "lyra", true) },
        { "address of 32 octets, the longest", lyraWith ([] (LinkData& l) { l.hardwareAddress = Bytes (32, 7); }),
          linkOf (3, ARPHRD_ETHER, Bytes (32, 7), "lyra", true) },
        { "address of 33 octets", lyraWith ([] (LinkData& l) { l.hardwareAddress = Bytes (33, 7); }), std::nullopt },

        // Names.
        { "no name: libnl refuses the link", lyraWith ([] (LinkData& l) { l.name.reset(); }), std::nullopt },
        { "empty name", lyraWith ([] (LinkData& l) { l.name = ""; }), linkOf (3, ARPHRD_ETHER, kMac, "", true) },
        { "name of 15 characters", lyraWith ([] (LinkData& l) { l.name = std::string (15, 'n'); }),
          linkOf (3, ARPHRD_ETHER, kMac, std::string (15, 'n'), true) },
        { "name of 16 characters", lyraWith ([] (LinkData& l) { l.name = std::string (16, 'n'); }), std::nullopt },
        { "name without its terminating zero",
          [] {
              // A bare header holding only the index. bytes() puts the four letters with no
              // terminating zero, which is the only fault in this message.
              ifinfomsg header {};
              header.ifi_index = 3;
              return RtnlAnswer (RTM_NEWLINK, header).bytes (IFLA_IFNAME, Bytes { 'l', 'y', 'r', 'a' }).build();
          }(),
          std::nullopt },

        // Other messages.
        { "the deletion of a link", withType (lyraLink(), RTM_DELLINK), std::nullopt },
        { "an address answer", lyraAddress(), std::nullopt },

        // Attributes that do not fit: the stream ends before them, nothing past it is read.
        { "address running past the message", withAttributeLength (lyraLink(), addressAt, 4000),
          linkOf (3, ARPHRD_ETHER, {}, "lyra", true) },
        { "name running past the message: no name", withAttributeLength (lyraLink(), nameAt, 4000), std::nullopt },

        // Messages that do not fit.
        { "message longer than the bytes given", lyraLink(), std::nullopt, lyraLink().size() - 1 },
        { "message length shorter than the link header", withMessageLength (lyraLink(), NLMSG_HDRLEN + 8),
          std::nullopt },
        { "fewer bytes than a header", Bytes (NLMSG_HDRLEN - 1, 0xff), std::nullopt },
    };
    // Same shape as the address loop: the expected presence first, then the fields.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto found = parseRtnlLink (headerOf (c.message), c.length.value_or (c.message.size()));
        ASSERT_EQ (found.has_value(), c.expected.has_value());
        if (! c.expected)
            continue;
        EXPECT_EQ (found->ifIndex, c.expected->ifIndex);
        EXPECT_EQ (found->hardwareType, c.expected->hardwareType);
        EXPECT_EQ (found->hardwareAddressLength, c.expected->hardwareAddressLength);
        // The whole fixed array is compared, not only the first hardwareAddressLength octets.
        EXPECT_EQ (found->hardwareAddress, c.expected->hardwareAddress);
        EXPECT_EQ (found->name, c.expected->name);
        EXPECT_EQ (found->operational, c.expected->operational);
    }
    // A null message is refused even when a nonzero length is claimed.
    EXPECT_FALSE (parseRtnlLink (nullptr, 100));
}

//==============================================================================
struct RouteCase
{
    const char* name;
    Bytes message;
    std::optional<RouteRow> expected;
    // Bytes readable when fewer than the message holds; otherwise the whole buffer is used.
    std::optional<size_t> length = std::nullopt;
};

/** lyra (3) holds 10.9.0.1; lyrb (4) holds 169.254.5.5, then 10.9.1.1. */
const std::vector<IpAddrRow> kAddresses {
    { makeIpv4 (10, 9, 0, 1), 3, makeIpv4 (255, 255, 255, 0) },
    { makeIpv4 (169, 254, 5, 5), 4, makeIpv4 (255, 255, 0, 0) },
    { makeIpv4 (10, 9, 1, 1), 4, makeIpv4 (255, 255, 255, 0) },
};

/** The row of route, with the netmask, the next hop and whether it is a gateway as expected. */
RouteRow rowOf (const RouteData& route, const Octets4& netmask, const Octets4& nextHop, bool hasGateway)
{
    // hasGateway and the expected next hop are given by the caller, because they depend on the
    // case and not only on the RouteData.
    RouteRow row;
    row.destination = ipOf (route.destination);
    row.netmask = ipOf (netmask);
    row.nextHop = ipOf (nextHop);
    // A multipath route has no ifIndex of its own. Its row takes the interface of the first next
    // hop.
    row.ifIndex = route.nextHops.empty() ? route.ifIndex : route.nextHops.front().first;
    row.prefixLength = route.prefixLength;
    row.hasGateway = hasGateway;
    row.table = route.table;
    row.protocol = route.protocol;
    row.scope = route.scope;
    // priority is 0 when no RTA_PRIORITY was sent, so 0 is also the expected value.
    row.priority = route.priority;
    row.tos = route.tos;
    return row;
}

void expectRoute (const RouteRow& found, const RouteRow& expected)
{
    // Every field of RouteRow that the parser fills is compared. Addresses are compared as text so
    // failures read easily.
    EXPECT_EQ (formatIpv4 (found.destination), formatIpv4 (expected.destination));
    EXPECT_EQ (formatIpv4 (found.netmask), formatIpv4 (expected.netmask));
    EXPECT_EQ (formatIpv4 (found.nextHop), formatIpv4 (expected.nextHop));
    EXPECT_EQ (found.ifIndex, expected.ifIndex);
    EXPECT_EQ (found.prefixLength, expected.prefixLength);
    EXPECT_EQ (found.hasGateway, expected.hasGateway);
    EXPECT_EQ (found.table, expected.table);
    EXPECT_EQ (found.protocol, expected.protocol);
    EXPECT_EQ (found.scope, expected.scope);
    EXPECT_EQ (found.priority, expected.priority);
    EXPECT_EQ (found.tos, expected.tos);
}

const Octets4 kLinkLocal { 169, 254, 0, 0 };
const Octets4 kMask16 { 255, 255, 0, 0 };

RouteData throughGateway() { return gatewayRoute (kLinkLocal, 16, { 10, 9, 0, 2 }, 3, 50); }

// The route is taken by value, so the base route is left unchanged.
RouteData changed (RouteData route, const std::function<void (RouteData&)>& change)
{
    change (route);
    return route;
}

/** Routes of the main table that are rows, with the rows they are. */
std::vector<std::pair<const char*, std::pair<RouteData, RouteRow>>> validRoutes()
{
    // 0x10 goes into rtm_tos and must come back in the row unchanged.
    const auto withTos = changed (throughGateway(), [] (RouteData& r) { r.tos = 0x10; });
    // A /0 route has no RTA_DST, because routeAnswer puts one only when the prefix length is above
    // 0.
    const auto defaultRoute = gatewayRoute ({ 0, 0, 0, 0 }, 0, { 10, 9, 0, 254 }, 3, 0);
    const auto hostRoute = gatewayRoute ({ 10, 7, 7, 7 }, 32, { 10, 9, 0, 2 }, 3, 0);
    const auto kernelRoute = onLinkRoute ({ 10, 9, 0, 0 }, 24, 3, 0, kLyra);
    // No preferred source on interface 4, so the next hop must come from kAddresses: lyrb's first
    // entry, 169.254.5.5.
    const auto onLinkB = onLinkRoute (kLinkLocal, 16, 4, 60, std::nullopt);
    const auto onLinkSourceB = onLinkRoute (kLinkLocal, 16, 4, 65, Octets4 { 10, 9, 1, 1 });
    // No entry of kAddresses has interface 9, so the expected next hop is all zeros.
    const auto noAddresses = onLinkRoute (kLinkLocal, 16, 9, 70, std::nullopt);
    // Gateway and interface are cleared so that only RTA_MULTIPATH carries them. The row expects
    // the first hop: interface 3 via 10.9.0.2.
    const auto multipath = changed (throughGateway(), [] (RouteData& r) {
        r.gateway.reset();
        r.ifIndex = 0;
        r.nextHops = { { 3, Octets4 { 10, 9, 0, 2 } }, { 4, Octets4 { 10, 9, 1, 2 } } };
    });
    // The gateway is carried only in RTA_VIA as an IPv6 address. The row is marked as having a
    // gateway, yet its IPv4 next hop is zero.
    const auto viaIpv6 = changed (throughGateway(), [] (RouteData& r) {
        r.gateway.reset();
        r.ipv6Via = Octets16 { 0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 };
    });
    // Each entry names a case, the data it is built from and the row it must give. The route tests
    // and wholeAnswers reuse them all.
    return {
        { "through a gateway", { throughGateway(), rowOf (throughGateway(), kMask16, { 10, 9, 0, 2 }, true) } },
        { "through a gateway, with a TOS", { withTos, rowOf (withTos, kMask16, { 10, 9, 0, 2 }, true) } },
        { "default route", { defaultRoute, rowOf (defaultRoute, { 0, 0, 0, 0 }, { 10, 9, 0, 254 }, true) } },
        { "host route", { hostRoute, rowOf (hostRoute, { 255, 255, 255, 255 }, { 10, 9, 0, 2 }, true) } },
        { "on-link with a preferred source: the source",
          { kernelRoute, rowOf (kernelRoute, { 255, 255, 255, 0 }, kLyra, false) } },
        { "on-link without one: the interface's first address",
          { onLinkB, rowOf (onLinkB, kMask16, { 169, 254, 5, 5 }, false) } },
        { "on-link: the preferred source before the interface's first address",
          { onLinkSourceB, rowOf (onLinkSourceB, kMask16, { 10, 9, 1, 1 }, false) } },
        { "on-link on an interface without addresses", { noAddresses, rowOf (noAddresses, kMask16, {}, false) } },
        { "multipath: the first next hop leads", { multipath, rowOf (multipath, kMask16, { 10, 9, 0, 2 }, true) } },
        { "through a gateway of another family: no IPv4 next hop", { viaIpv6, rowOf (viaIpv6, kMask16, {}, true) } },
    };
}

/** An IPv4 route answer of the main table with the given attributes only. */
Bytes routeWith (const std::function<void (RtnlAnswer&)>& attributes)
{
    // A main-table IPv4 unicast /16 with no attributes of its own, not even RTA_TABLE. Only the
    // callback's attributes follow the header.
    rtmsg header {};
    header.rtm_family = AF_INET;
    header.rtm_dst_len = 16;
    header.rtm_table = RT_TABLE_MAIN;
    header.rtm_protocol = RTPROT_BOOT;
    header.rtm_type = RTN_UNICAST;
    RtnlAnswer answer (RTM_NEWROUTE, header);
    attributes (answer);
    return answer.build();
}

/** An attribute's bytes, for the inside of another. */
Bytes attributeBytes (uint16_t type, const Bytes& payload)
{
    // The header is built by hand so that any payload can go into it, even malformed ones. nla_len
    // sits at offset 0 and nla_type at offset 2, both in host order.
    Bytes attribute (NLA_HDRLEN);
    // The length counts the payload before padding. For example, { 2 } gives 4 + 1 = 5, and the
    // attribute is then padded with zeros to 8 octets.
    const auto length = static_cast<uint16_t> (NLA_HDRLEN + payload.size());
    std::memcpy (attribute.data(), &length, sizeof (length));
    std::memcpy (attribute.data() + 2, &type, sizeof (type));
    attribute.insert (attribute.end(), payload.begin(), payload.end());
    // Zero padding up to the 4-octet boundary, as attributes nested inside another are laid out.
    attribute.resize (NLA_ALIGN (attribute.size()));
    return attribute;
}

/** One next hop of RTA_MULTIPATH whose header gives length, followed by attributes. */
Bytes nextHopBytes (uint16_t length, uint32_t ifIndex, const Bytes& attributes = {})
{
    rtnexthop hop {};
    // rtnh_len is taken as given, so it can disagree with the bytes that follow. That disagreement
    // is what the multipath cases test.
    hop.rtnh_len = length;
    hop.rtnh_ifindex = static_cast<int> (ifIndex);
    Bytes bytes (sizeof (hop));
    std::memcpy (bytes.data(), &hop, sizeof (hop));
    bytes.insert (bytes.end(), attributes.begin(), attributes.end());
    return bytes;
}

Bytes multipathWith (const Bytes& nextHops)
{
    // RTA_MULTIPATH is put as raw bytes, so the next hops reach the parser exactly as nextHopBytes
    // made them.
    return routeWith ([&nextHops] (RtnlAnswer& a) { a.octets (RTA_DST, kLinkLocal).bytes (RTA_MULTIPATH, nextHops); });
}

TEST (RtnlParse, RouteAnswers)
{
    const auto gatewayBytes = routeAnswer (throughGateway()).build();
    // Where RTA_GATEWAY starts in throughGateway's answer.
    const auto gatewayAt = findAttribute (gatewayBytes, RTA_GATEWAY, kRouteAttributes);
    // The row expected when the attributes stop at the gateway. RTA_OIF comes after RTA_GATEWAY in
    // routeAnswer, so the interface is lost too. RTA_TABLE and RTA_PRIORITY come earlier and stay.
    const auto cutAtGateway = changed (throughGateway(), [] (RouteData& r) {
        r.gateway.reset();
        r.ifIndex = 0;
    });

    // A well-formed 8-octet gateway attribute to nest inside a next hop.
    const auto gateway = attributeBytes (RTA_GATEWAY, { 10, 9, 0, 2 });
    // An RTA_VIA whose one-octet payload cannot hold its two-octet family.
    const auto shortVia = attributeBytes (RTA_VIA, { 2 });
    // The route the single good next hop of withTrailing amounts to, with no priority.
    const auto onePath = gatewayRoute (kLinkLocal, 16, { 10, 9, 0, 2 }, 3, 0);
    // One hop of 8 + 8 = 16 octets with its gateway. Then 4 zero octets follow, fewer than the 8
    // of an rtnexthop, and these must be skipped.
    auto withTrailing = nextHopBytes (static_cast<uint16_t> (sizeof (rtnexthop) + gateway.size()), 3, gateway);
    withTrailing.insert (withTrailing.end(), 4, 0);
    // A hop claiming 9 octets, which are all present. Aligned to 12, it runs past the 9-octet
    // payload of the multipath attribute.
    auto pastTheEnd = nextHopBytes (sizeof (rtnexthop) + 1, 3);
    pastTheEnd.push_back (0);

    std::vector<RouteCase> cases;
    for (const auto& [name, route] : validRoutes())
        cases.push_back ({ name, routeAnswer (route.first).build(), route.second });
    const RouteCase others[] = {
        // Not a row.
        { "another table", routeAnswer (changed (throughGateway(), [] (RouteData& r) { r.table = 100; })).build(),
          std::nullopt },
        { "a table past 255", routeAnswer (changed (throughGateway(), [] (RouteData& r) { r.table = 1000; })).build(),
          std::nullopt },
        { "the local table",
          routeAnswer (changed (throughGateway(), [] (RouteData& r) { r.table = RT_TABLE_LOCAL; })).build(),
          std::nullopt },
        { "an unreachable route",
          routeAnswer (changed (throughGateway(), [] (RouteData& r) { r.type = RTN_UNREACHABLE; })).build(),
          std::nullopt },
        { "a blackhole route",
          routeAnswer (changed (throughGateway(), [] (RouteData& r) { r.type = RTN_BLACKHOLE; })).build(),
          std::nullopt },
        { "an IPv6 route",
          routeAnswer (changed (onLinkRoute ({}, 64, 3, 256, std::nullopt), [] (RouteData& r) { r.family = AF_INET6; }))
              .build(),
          std::nullopt },

        // Addresses of sizes the kernel never gives an IPv4 route: the route is not trusted.
        { "gateway of 16 octets",
          routeWith ([] (RtnlAnswer& a) { a.octets (RTA_DST, kLinkLocal).bytes (RTA_GATEWAY, Bytes (16, 10)); }),
          std::nullopt },
        { "preferred source of 3 octets",
          routeWith ([] (RtnlAnswer& a) { a.octets (RTA_DST, kLinkLocal).bytes (RTA_PREFSRC, Bytes (3, 10)); }),
          std::nullopt },
        { "destination of 5 octets", routeWith ([] (RtnlAnswer& a) { a.bytes (RTA_DST, Bytes (5, 10)); }),
          std::nullopt },

        // What libnl-route 3.7 reads wrongly is not given to it.
        { "gateway of another family without its family",
          routeWith ([] (RtnlAnswer& a) { a.octets (RTA_DST, kLinkLocal).bytes (RTA_VIA, Bytes {}); }), std::nullopt },
        { "gateway of another family of one octet",
          routeWith ([] (RtnlAnswer& a) { a.octets (RTA_DST, kLinkLocal).bytes (RTA_VIA, Bytes { 10 }); }),
          std::nullopt },
        { "next hop of length 0", multipathWith (nextHopBytes (0, 3)), std::nullopt },
        { "next hop shorter than its header", multipathWith (nextHopBytes (4, 3)), std::nullopt },
        { "next hop running past the multipath attribute once aligned", multipathWith (pastTheEnd), std::nullopt },
        { "next hop whose gateway of another family lacks its family",
          multipathWith (nextHopBytes (static_cast<uint16_t> (sizeof (rtnexthop) + shortVia.size()), 3, shortVia)),
          std::nullopt },
        { "multipath ending in fewer octets than a next hop: they are passed over", multipathWith (withTrailing),
          rowOf (onePath, kMask16, { 10, 9, 0, 2 }, true) },

        // Other messages.
        { "the deletion of a route", withType (gatewayBytes, RTM_DELROUTE), std::nullopt },
        { "an address answer", lyraAddress(), std::nullopt },

        // The attributes end before one that does not fit: here the gateway and the interface.
        { "gateway running past the message", withAttributeLength (gatewayBytes, gatewayAt, 400),
          rowOf (cutAtGateway, kMask16, {}, false) },

        // Messages that do not fit.
        { "message longer than the bytes given", gatewayBytes, std::nullopt, gatewayBytes.size() - 1 },
        { "message length shorter than the route header", withMessageLength (gatewayBytes, NLMSG_HDRLEN + 8),
          std::nullopt },
        { "fewer bytes than a header", Bytes (NLMSG_HDRLEN - 1, 0xff), std::nullopt },
        { "no bytes", Bytes {}, std::nullopt },
    };
    cases.insert (cases.end(), std::begin (others), std::end (others));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RtnlRouteObject object;
        // kAddresses gives on-link routes their next hop when they name no preferred source.
        const auto found =
            parseRtnlRoute (headerOf (c.message), c.length.value_or (c.message.size()), kAddresses, &object);
        ASSERT_EQ (found.has_value(), c.expected.has_value());
        EXPECT_EQ (object != nullptr, c.expected.has_value()) << "the object comes with the row";
        if (c.expected)
            expectRoute (*found, *c.expected);
    }
    // Without an object argument, a null message is still refused.
    EXPECT_FALSE (parseRtnlRoute (nullptr, 100, kAddresses));
}

TEST (RtnlParse, RouteObjectCarriesWhatTheRouteWasReadWith)
{
    // The object is what a deletion is built from: the deletion request, read back as an answer,
    // is the same route.
    for (const auto& [name, route] : validRoutes())
    {
        SCOPED_TRACE (name);
        const auto answer = routeAnswer (route.first).build();
        RtnlRouteObject object;
        ASSERT_TRUE (parseRtnlRoute (headerOf (answer), answer.size(), kAddresses, &object));
        ASSERT_NE (object, nullptr);

        nl_msg* request = nullptr;
        // libnl builds an RTM_DELROUTE from the object, with flags 0. It must succeed for every
        // valid route.
        ASSERT_EQ (rtnl_route_build_del_request (object.get(), 0, &request), 0);
        // The request is owned from here, so nlmsg_free runs even when an assertion below returns
        // early.
        const std::unique_ptr<nl_msg, void (*) (nl_msg*)> owned (request, nlmsg_free);
        const auto* header = nlmsg_hdr (request);
        EXPECT_EQ (header->nlmsg_type, RTM_DELROUTE);
        const auto* octets = reinterpret_cast<const uint8_t*> (header);
        // Only nlmsg_len octets are copied. The type is set back to RTM_NEWROUTE so the parser
        // accepts it as an answer.
        const auto readBack = withType (Bytes (octets, octets + header->nlmsg_len), RTM_NEWROUTE);
        const auto again = parseRtnlRoute (headerOf (readBack), readBack.size(), kAddresses);
        ASSERT_TRUE (again);
        // The re-read route must give the same row as the original answer, field for field.
        expectRoute (*again, route.second);
    }
}

//==============================================================================
/** Answers of every kind, as the kernel sends them. */
std::vector<Bytes> wholeAnswers()
{
    // Two addresses (IPv4 and IPv6), two links and every valid route, so each parser also sees the
    // kinds it must refuse.
    std::vector<Bytes> answers { lyraAddress(), ipv6AddressAnswer (3, { 0xfe, 0x80, 15, 1 }, 64).build(), lyraLink(),
                                 linkAnswer (loopbackLink()).build() };
    for (const auto& [name, route] : validRoutes())
        answers.push_back (routeAnswer (route.first).build());
    return answers;
}

TEST (RtnlParse, MessagesNeedNoAlignment)
{
    for (const auto& whole : wholeAnswers())
    {
        // A buffer one octet larger, so that the copy starts at an odd address.
        Bytes shifted (whole.size() + 1);
        std::copy (whole.begin(), whole.end(), shifted.begin() + 1);
        // The header pointer is deliberately misaligned. The parsers must read the fields without
        // relying on alignment.
        const auto* message = reinterpret_cast<const nlmsghdr*> (shifted.data() + 1);
        // Only the outcome is compared, for each parser. The route row is also compared field by
        // field, since it carries the most derived values.
        EXPECT_EQ (parseRtnlAddress (message, whole.size()).has_value(),
                   parseRtnlAddress (headerOf (whole), whole.size()).has_value());
        EXPECT_EQ (parseRtnlLink (message, whole.size()).has_value(),
                   parseRtnlLink (headerOf (whole), whole.size()).has_value());
        const auto route = parseRtnlRoute (message, whole.size(), kAddresses);
        const auto alignedRoute = parseRtnlRoute (headerOf (whole), whole.size(), kAddresses);
        ASSERT_EQ (route.has_value(), alignedRoute.has_value());
        if (route)
            expectRoute (*route, *alignedRoute);
    }
}

TEST (RtnlParse, EveryTruncatedAnswerIsReadWithinItsBytes)
{
    for (const auto& whole : wholeAnswers())
    {
        // The rows of the whole message, which any truncated read is checked against.
        const auto address = parseRtnlAddress (headerOf (whole), whole.size());
        const auto link = parseRtnlLink (headerOf (whole), whole.size());
        const auto route = parseRtnlRoute (headerOf (whole), whole.size(), kAddresses);
        // Every length shorter than the message, from 0 octets up to one less than its size.
        for (size_t length = 0; length < whole.size(); ++length)
        {
            SCOPED_TRACE (length);
            // Cut short without its header knowing, a message is refused.
            const Bytes cut (whole.begin(), whole.begin() + static_cast<std::ptrdiff_t> (length));
            // nlmsg_len still claims the whole message, which is more than the bytes given, so all
            // three parsers must refuse.
            EXPECT_FALSE (parseRtnlAddress (headerOf (cut), cut.size()));
            EXPECT_FALSE (parseRtnlLink (headerOf (cut), cut.size()));
            EXPECT_FALSE (parseRtnlRoute (headerOf (cut), cut.size(), kAddresses));

            // Cut short with its header saying so, what remains whole is read: a row says nothing
            // the whole message does not say.
            const auto consistent = length >= sizeof (uint32_t) ? withMessageLength (cut, length) : cut;
            // A truncated address may be refused. If it is accepted, every field must match the
            // whole message's row, so the parser never invents a value.
            if (const auto found = parseRtnlAddress (headerOf (consistent), consistent.size()))
            {
                ASSERT_TRUE (address);
                EXPECT_EQ (found->address, address->address);
                EXPECT_EQ (found->ifIndex, address->ifIndex);
                EXPECT_EQ (found->netmask, address->netmask);
            }
            if (const auto found = parseRtnlLink (headerOf (consistent), consistent.size()))
            {
                ASSERT_TRUE (link);
                EXPECT_EQ (found->ifIndex, link->ifIndex);
                EXPECT_EQ (found->hardwareType, link->hardwareType);
                // A cut may drop the name or the hardware address. Whatever remains must match the
                // whole message's values.
                EXPECT_TRUE (found->name.empty() || found->name == link->name) << found->name;
                EXPECT_TRUE (found->hardwareAddressLength == 0 || found->hardwareAddress == link->hardwareAddress);
            }
            if (const auto found = parseRtnlRoute (headerOf (consistent), consistent.size(), kAddresses))
            {
                ASSERT_TRUE (route);
                EXPECT_EQ (found->prefixLength, route->prefixLength);
                // A destination of 0 means RTA_DST was cut off. Any other value must be the whole
                // message's value.
                EXPECT_TRUE (found->destination == 0 || found->destination == route->destination);
                EXPECT_EQ (found->table, route->table);
            }
        }
    }
}

} // namespace
