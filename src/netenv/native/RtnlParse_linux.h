// What the rtnetlink answers of the kernel say about addresses, links and routes, read from the
// bytes of one answer message. Nothing here touches a socket: the row source hands over each
// message of its dumps, and tests and the fuzzer hand over messages they built. libnl-route reads
// every message, as it reads the messages of its own sockets; the rows are made from its objects.
// A message of another type, one that does not fit in the bytes given, one that libnl refuses or
// one that it would read wrongly (shapes the kernel never sends) gives nothing.
#pragma once

#include "netenv/NetRows.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct nlmsghdr;
struct rtnl_route;

namespace lyrlink
{

/** The longest hardware address the kernel gives a link (its MAX_ADDR_LEN). */
constexpr size_t kHardwareAddressMaxLength = 32;

/** A network link as a link answer (RTM_NEWLINK) describes it. */
struct RtnlLink
{
    uint32_t ifIndex = 0;
    /** The ARPHRD_* type of the link's hardware. */
    unsigned hardwareType = 0;
    /** The link's hardware address: its first hardwareAddressLength octets, the rest zero. */
    std::array<uint8_t, kHardwareAddressMaxLength> hardwareAddress {};
    /** 0 when the link has no hardware address. */
    uint32_t hardwareAddressLength = 0;
    /** The link's name, shorter than IFNAMSIZ. libnl refuses a link answer without one. */
    std::string name;
    /** The link carries traffic: its operational state is up, or unknown (links without carrier
        detection) while it is both up and running. */
    bool operational = false;
};

/** Releases libnl's route object. */
struct RtnlRouteRelease
{
    void operator() (rtnl_route* route) const;
};

/** libnl's route object of one route answer: everything the kernel said about the route, in the
    form rtnl_route_delete takes. */
using RtnlRouteObject = std::unique_ptr<rtnl_route, RtnlRouteRelease>;

/** The IPv4 address that one address answer (RTM_NEWADDR) describes, its netmask made from the
    prefix length; nothing for an address of another family, or none. length is the number of
    bytes readable at message; the message's own length must fit in it. */
std::optional<IpAddrRow> parseRtnlAddress (const nlmsghdr* message, size_t length);

/** The link that one link answer (RTM_NEWLINK) describes. length as for parseRtnlAddress. */
std::optional<RtnlLink> parseRtnlLink (const nlmsghdr* message, size_t length);

/** The route that one route answer (RTM_NEWROUTE) describes, when it is an IPv4 unicast route of
    the main table. An on-link route's next hop is the route's preferred source, else the first of
    addresses on its output interface (see RouteRow). When object is given, it receives libnl's
    object of the route with the row. length as for parseRtnlAddress. */
std::optional<RouteRow> parseRtnlRoute (const nlmsghdr* message, size_t length, const std::vector<IpAddrRow>& addresses,
                                        RtnlRouteObject* object = nullptr);

} // namespace lyrlink
