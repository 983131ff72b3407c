#include "netenv/native/RtnlParse_linux.h"

#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <netlink/object.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <netlink/route/nexthop.h>
#include <netlink/route/route.h>

#include <arpa/inet.h>
#include <linux/if.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace lyrlink
{

namespace
{
struct ObjectRelease
{
    void operator() (nl_object* object) const { nl_object_put (object); }
};
using ObjectPtr = std::unique_ptr<nl_object, ObjectRelease>;

struct MessageRelease
{
    void operator() (nl_msg* message) const { nlmsg_free (message); }
};

void keepObject (nl_object* object, void* arg)
{
    nl_object_get (object);
    static_cast<ObjectPtr*> (arg)->reset (object);
}

bool isObjectOfType (nl_object* object, const char* type)
{
    const char* name = nl_object_get_type (object);
    return name != nullptr && std::strcmp (name, type) == 0;
}

//==============================================================================
// What libnl-route 3.7 cannot be given: the kernel never sends it, and libnl reads it wrongly.

template <typename Value> Value valueAt (const uint8_t* at)
{
    Value value;
    std::memcpy (&value, at, sizeof (value));
    return value;
}

/** Calls check (type, payload, payloadLength) for every attribute of the length bytes at at that
    libnl's attribute parser takes, in order: it stops at the first one that does not fit. False
    as soon as check is. */
template <typename Check> bool everyAttribute (const uint8_t* at, size_t length, const Check& check)
{
    while (length >= NLA_HDRLEN)
    {
        const auto attributeLength = valueAt<uint16_t> (at + offsetof (nlattr, nla_len));
        if (attributeLength < NLA_HDRLEN || attributeLength > length)
            return true;
        const int type = valueAt<uint16_t> (at + offsetof (nlattr, nla_type)) & NLA_TYPE_MASK;
        if (! check (type, at + NLA_HDRLEN, size_t (attributeLength - NLA_HDRLEN)))
            return false;
        const size_t step = std::min<size_t> (NLA_ALIGN (attributeLength), length);
        at += step;
        length -= step;
    }
    return true;
}

/** A gateway of another family (RTA_VIA) starts with that family: libnl takes the rest for the
    address, and for an attribute shorter than the family copies a negative number of octets. */
bool viaIsWhole (int type, size_t payloadLength)
{
    return type != RTA_VIA || payloadLength >= sizeof (__kernel_sa_family_t);
}

/** The next hops of a multipath route (RTA_MULTIPATH) as libnl walks them. It stops only when
    fewer octets than a next hop's header remain: a next hop of length 0 has it add next hops
    until memory runs out, and one whose aligned length runs past the end makes its count of
    remaining octets wrap, so that it walks on past the attribute. Each next hop must hold its
    header and end, aligned, within the attribute. */
bool nextHopsAreWhole (const uint8_t* at, size_t length)
{
    while (length >= sizeof (rtnexthop))
    {
        const size_t nextHopLength = valueAt<uint16_t> (at + offsetof (rtnexthop, rtnh_len));
        if (nextHopLength < sizeof (rtnexthop) || RTNH_ALIGN (nextHopLength) > length)
            return false;
        if (! everyAttribute (
                at + sizeof (rtnexthop), nextHopLength - sizeof (rtnexthop),
                [] (int type, const uint8_t*, size_t payloadLength) { return viaIsWhole (type, payloadLength); }))
            return false;
        at += RTNH_ALIGN (nextHopLength);
        length -= RTNH_ALIGN (nextHopLength);
    }
    return true;
}

/** Whether libnl can read the route answer of messageLength bytes at bytes. */
bool routeIsReadable (const uint8_t* bytes, size_t messageLength)
{
    constexpr size_t attributesStart = NLMSG_HDRLEN + NLMSG_ALIGN (sizeof (rtmsg));
    if (messageLength < attributesStart)
        return true; // libnl refuses it whole
    return everyAttribute (bytes + attributesStart, messageLength - attributesStart,
                           [] (int type, const uint8_t* payload, size_t payloadLength) {
                               return type == RTA_MULTIPATH ? nextHopsAreWhole (payload, payloadLength)
                                                            : viaIsWhole (type, payloadLength);
                           });
}

//==============================================================================
/** Whether libnl can be given the message of messageLength bytes at bytes, its header checked. */
using ReadableTest = bool (*) (const uint8_t* bytes, size_t messageLength);

/** libnl's object of one message of type: libnl-route's parser of that type reads it as it reads
    the messages of its sockets. Null when the message is not one of type, does not fit in length,
    fails readable or is refused by libnl. */
ObjectPtr parseObject (const nlmsghdr* message, size_t length, uint16_t type, const char* objectType,
                       ReadableTest readable = nullptr)
{
    if (message == nullptr || length < NLMSG_HDRLEN)
        return {};
    const auto* bytes = reinterpret_cast<const uint8_t*> (message);
    // Copied out, so that the checks hold for a buffer of any alignment.
    nlmsghdr header;
    std::memcpy (&header, bytes, sizeof (header));
    if (header.nlmsg_len < NLMSG_HDRLEN || header.nlmsg_len > length || header.nlmsg_type != type)
        return {};
    if (readable != nullptr && ! readable (bytes, header.nlmsg_len))
        return {};

    // libnl reads the length through the header pointer it is given: bytes that are not aligned
    // for that are handed over as a copy that is (the allocator aligns for any scalar).
    std::vector<uint8_t> aligned;
    if (reinterpret_cast<uintptr_t> (bytes) % alignof (nlmsghdr) != 0)
    {
        aligned.assign (bytes, bytes + header.nlmsg_len);
        bytes = aligned.data();
    }
    // libnl parses a copy of its own, of the message's length, and only reads what it is given.
    std::unique_ptr<nl_msg, MessageRelease> copy (
        nlmsg_convert (reinterpret_cast<nlmsghdr*> (const_cast<uint8_t*> (bytes))));
    if (copy == nullptr)
        return {};
    // libnl picks the parser by protocol and message type, as for a message of a route socket.
    nlmsg_set_proto (copy.get(), NETLINK_ROUTE);
    ObjectPtr object;
    if (nl_msg_parse (copy.get(), keepObject, &object) < 0 || object == nullptr ||
        ! isObjectOfType (object.get(), objectType))
        return {};
    return object;
}

/** The kernel gives every address of an IPv4 answer 4 octets; one of another size is not trusted. */
bool isIpv4 (nl_addr* address) { return nl_addr_get_family (address) == AF_INET && nl_addr_get_len (address) == 4; }

Ipv4 ipv4Of (nl_addr* address)
{
    return ipv4FromOctets (static_cast<const uint8_t*> (nl_addr_get_binary_addr (address)));
}

Ipv4 netmaskOfPrefix (unsigned prefixLength)
{
    prefixLength = std::min (prefixLength, 32u);
    return prefixLength == 0 ? 0 : htonl (0xffffffffu << (32 - prefixLength));
}

/** The route's IPv4 next hop. A route through a gateway leads to the gateway. An on-link route
    has none; it counts as leading to the interface's own address, its preferred source or else
    the first IPv4 address of its output interface. Counting it as 0.0.0.0 would make the
    link-local route of an interface that holds a 169.254 address look misdirected. */
std::optional<RouteRow> routeRowOf (rtnl_route* route, const std::vector<IpAddrRow>& addresses)
{
    if (rtnl_route_get_family (route) != AF_INET || rtnl_route_get_table (route) != RT_TABLE_MAIN ||
        rtnl_route_get_type (route) != RTN_UNICAST)
        return std::nullopt;

    // A multipath route is one row, led by its first next hop.
    auto* nextHop = rtnl_route_get_nnexthops (route) > 0 ? rtnl_route_nexthop_n (route, 0) : nullptr;
    auto* destination = rtnl_route_get_dst (route);
    auto* gateway = nextHop != nullptr ? rtnl_route_nh_get_gateway (nextHop) : nullptr;
    auto* source = rtnl_route_get_pref_src (route);
    // A route without a destination attribute (the default route) gets an empty one from libnl.
    const bool anyDestination = destination == nullptr || nl_addr_get_len (destination) == 0;
    for (auto* address : { anyDestination ? nullptr : destination, gateway, source })
        if (address != nullptr && ! isIpv4 (address))
            return std::nullopt;

    RouteRow row;
    if (destination != nullptr)
        row.prefixLength = static_cast<uint8_t> (std::min (nl_addr_get_prefixlen (destination), 32u));
    if (! anyDestination)
        row.destination = ipv4Of (destination);
    row.netmask = netmaskOfPrefix (row.prefixLength);
    row.table = rtnl_route_get_table (route);
    row.protocol = rtnl_route_get_protocol (route);
    row.scope = rtnl_route_get_scope (route);
    row.priority = rtnl_route_get_priority (route);
    row.tos = rtnl_route_get_tos (route);

    if (nextHop != nullptr)
    {
        row.ifIndex = static_cast<uint32_t> (rtnl_route_nh_get_ifindex (nextHop));
        // A gateway of another family (RTA_VIA) leaves no IPv4 next hop.
        row.hasGateway = gateway != nullptr || rtnl_route_nh_get_via (nextHop) != nullptr;
        if (gateway != nullptr)
            row.nextHop = ipv4Of (gateway);
    }
    if (! row.hasGateway)
    {
        if (source != nullptr)
        {
            row.nextHop = ipv4Of (source);
        }
        else
        {
            const auto first = std::find_if (addresses.begin(), addresses.end(),
                                             [&row] (const IpAddrRow& a) { return a.ifIndex == row.ifIndex; });
            row.nextHop = first != addresses.end() ? first->address : 0;
        }
    }
    return row;
}
} // namespace

//==============================================================================
void RtnlRouteRelease::operator() (rtnl_route* route) const { rtnl_route_put (route); }

std::optional<IpAddrRow> parseRtnlAddress (const nlmsghdr* message, size_t length)
{
    const auto object = parseObject (message, length, RTM_NEWADDR, "route/addr");
    if (object == nullptr)
        return std::nullopt;
    auto* address = reinterpret_cast<rtnl_addr*> (object.get());
    auto* local = rtnl_addr_get_local (address);
    if (rtnl_addr_get_family (address) != AF_INET || local == nullptr || ! isIpv4 (local))
        return std::nullopt;

    // libnl gives an answer without any address 0.0.0.0, which the kernel never holds as a link's
    // address (it drops such an address when it is added).
    IpAddrRow row;
    row.address = ipv4Of (local);
    if (row.address == 0)
        return std::nullopt;
    row.ifIndex = static_cast<uint32_t> (rtnl_addr_get_ifindex (address));
    row.netmask = netmaskOfPrefix (static_cast<unsigned> (rtnl_addr_get_prefixlen (address)));
    return row;
}

std::optional<RtnlLink> parseRtnlLink (const nlmsghdr* message, size_t length)
{
    const auto object = parseObject (message, length, RTM_NEWLINK, "route/link");
    if (object == nullptr)
        return std::nullopt;
    auto* link = reinterpret_cast<rtnl_link*> (object.get());

    RtnlLink found;
    found.ifIndex = static_cast<uint32_t> (rtnl_link_get_ifindex (link));
    found.hardwareType = rtnl_link_get_arptype (link);
    if (auto* address = rtnl_link_get_addr (link))
    {
        // No link has a longer one: an answer that says otherwise is not trusted.
        const auto addressLength = nl_addr_get_len (address);
        if (addressLength > found.hardwareAddress.size())
            return std::nullopt;
        found.hardwareAddressLength = addressLength;
        std::memcpy (found.hardwareAddress.data(), nl_addr_get_binary_addr (address), addressLength);
    }
    // libnl takes the name only when it ends in a zero within IFNAMSIZ octets.
    if (const char* name = rtnl_link_get_name (link))
        found.name = name;

    // Links without carrier detection (veth, dummy, tun) report an unknown operational state
    // and show that they carry traffic only through IFF_UP and IFF_RUNNING.
    const uint8_t state = rtnl_link_get_operstate (link);
    const unsigned flags = rtnl_link_get_flags (link);
    found.operational =
        state == IF_OPER_UP || (state == IF_OPER_UNKNOWN && (flags & IFF_UP) != 0 && (flags & IFF_RUNNING) != 0);
    return found;
}

std::optional<RouteRow> parseRtnlRoute (const nlmsghdr* message, size_t length, const std::vector<IpAddrRow>& addresses,
                                        RtnlRouteObject* object)
{
    auto parsed = parseObject (message, length, RTM_NEWROUTE, "route/route", routeIsReadable);
    if (parsed == nullptr)
        return std::nullopt;
    auto row = routeRowOf (reinterpret_cast<rtnl_route*> (parsed.get()), addresses);
    if (row && object != nullptr)
        object->reset (reinterpret_cast<rtnl_route*> (parsed.release()));
    return row;
}

} // namespace lyrlink
