// Any bytes as one rtnetlink answer, read as an address, a link and a route. The input ends at an
// unreadable page (GuardedInput.h), so that a read of ours past its end faults; libnl parses a copy
// of the message that it makes itself, so its own reads past the message are not caught this way.
#include "fuzz/GuardedInput.h"
#include "fuzz/Require.h"
#include "netenv/native/RtnlParse_linux.h"

#include <arpa/inet.h>
#include <linux/if.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <cstdint>

namespace
{
using lyrlink::fuzz::require;

/** Ones from the first octet on, then zeros only. */
bool isPrefixMask (lyrlink::Ipv4 netmask)
{
    const uint32_t hostBits = ~ntohl (netmask);
    return (hostBits & (hostBits + 1)) == 0;
}

unsigned prefixLengthOf (lyrlink::Ipv4 netmask) { return static_cast<unsigned> (__builtin_popcount (netmask)); }

/** lyra (3) holds 10.9.0.1, lyrb (4) 169.254.5.5: on-link routes take their next hop from here. */
const std::vector<lyrlink::IpAddrRow> kAddresses {
    { lyrlink::makeIpv4 (10, 9, 0, 1), 3, lyrlink::makeIpv4 (255, 255, 255, 0) },
    { lyrlink::makeIpv4 (169, 254, 5, 5), 4, lyrlink::makeIpv4 (255, 255, 0, 0) },
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const uint8_t* input = lyrlink::fuzz::guardedCopy (data, size);
    if (input == nullptr)
        return 0;
    const auto* message = reinterpret_cast<const nlmsghdr*> (input);

    // What is given back keeps within the limits that the rows rely on.
    if (const auto address = lyrlink::parseRtnlAddress (message, size))
    {
        require (address->address != 0);
        require (isPrefixMask (address->netmask));
    }
    if (const auto link = lyrlink::parseRtnlLink (message, size))
    {
        require (link->hardwareAddressLength <= link->hardwareAddress.size());
        require (std::all_of (link->hardwareAddress.begin() + link->hardwareAddressLength, link->hardwareAddress.end(),
                              [] (uint8_t octet) { return octet == 0; }));
        require (link->name.size() < IFNAMSIZ);
        require (link->name.find ('\0') == std::string::npos);
    }
    lyrlink::RtnlRouteObject object;
    if (const auto route = lyrlink::parseRtnlRoute (message, size, kAddresses, &object))
    {
        require (object != nullptr);
        require (route->table == RT_TABLE_MAIN);
        require (route->prefixLength <= 32);
        require (isPrefixMask (route->netmask) && prefixLengthOf (route->netmask) == route->prefixLength);
    }
    else
    {
        require (object == nullptr);
    }
    return 0;
}
