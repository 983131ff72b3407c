/*
 * Reads Linux's network tables and turns them into the row types of NetRowSource. Addresses, links
 * and routes come from rtnetlink dumps, wireless interfaces and their connections come from
 * nl80211 over generic netlink, and UDP sockets come from the proc text table. Each query opens
 * its own netlink socket and sends a dump request. keepMessage copies every answer message whole,
 * and the RtnlParse functions turn the copies into rows. A dump that the kernel reports as
 * interrupted is repeated up to kDumpAttempts times. The nl80211 connection comes from an opener
 * function, so the kernel one can be swapped for another.
 */
#include "netenv/native/NetRowSource_linux.h"

#include "netenv/native/RtnlParse_linux.h"

#include <netlink/attr.h>
#include <netlink/errno.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <netlink/route/route.h>
#include <netlink/route/rtnl.h>
#include <netlink/socket.h>

#include <linux/if_arp.h>
#include <linux/nl80211.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

namespace lyrlink
{

namespace
{
/** A dump that the kernel marks as interrupted (the table changed meanwhile) is read again, a
    few times at most. */
constexpr int kDumpAttempts = 3;

// Lets a unique_ptr release the libnl socket on every return path, including the early failures in
// openRouteSocket and KernelNl80211::open.
struct SocketDeleter
{
    void operator() (nl_sock* socket) const { nl_socket_free (socket); }
};
using SocketPtr = std::unique_ptr<nl_sock, SocketDeleter>;

struct MessageDeleter
{
    void operator() (nl_msg* message) const { nlmsg_free (message); }
};

using Message = std::vector<uint8_t>;

// Null when the socket cannot be allocated or connected; every caller treats null as a failed
// query.
SocketPtr openRouteSocket()
{
    SocketPtr socket (nl_socket_alloc());
    if (socket == nullptr || nl_connect (socket.get(), NETLINK_ROUTE) != 0)
        return {};
    return socket;
}

/** Keeps each answer message whole, in the order received: the parsers read them afterwards.
    libnl has made sure that the message's own length lies within what was received. */
int keepMessage (nl_msg* message, void* arg)
{
    const auto* header = nlmsg_hdr (message);
    const auto* bytes = reinterpret_cast<const uint8_t*> (header);
    // The bytes are copied because libnl reuses its receive buffer once the callback returns;
    // NL_OK lets it go on to the next message of the dump.
    static_cast<std::vector<Message>*> (arg)->emplace_back (bytes, bytes + header->nlmsg_len);
    return NL_OK;
}

// Each kept copy starts at its netlink header, so the header is read straight from the vector's
// first bytes.
const nlmsghdr* headerOf (const Message& message) { return reinterpret_cast<const nlmsghdr*> (message.data()); }

//==============================================================================
// rtnetlink dumps, read by RtnlParse_linux

bool dumpTable (nl_sock* socket, int requestType, int family, std::vector<Message>& messages)
{
    // Every attempt clears the list and registers the callback again, so messages from an
    // interrupted attempt are never mixed with a later one. Only -NLE_DUMP_INTR is retried, and
    // any other error fails at once. For example, two interrupted attempts followed by a complete
    // one return true with the third attempt's messages; three interrupted attempts return false.
    for (int attempt = 0; attempt < kDumpAttempts; ++attempt)
    {
        messages.clear();
        if (nl_rtgen_request (socket, requestType, family, NLM_F_DUMP) < 0)
            return false;
        if (nl_socket_modify_cb (socket, NL_CB_VALID, NL_CB_CUSTOM, keepMessage, &messages) < 0)
            return false;
        const int result = nl_recvmsgs_default (socket);
        if (result >= 0)
            return true;
        if (result != -NLE_DUMP_INTR)
            return false;
    }
    return false;
}

bool readAddresses (nl_sock* socket, std::vector<IpAddrRow>& rows)
{
    std::vector<Message> messages;
    if (! dumpTable (socket, RTM_GETADDR, AF_INET, messages))
        return false;

    // Rows are cleared only after a successful dump, so on failure the caller's rows stay as they
    // were; messages the parser rejects are skipped.
    rows.clear();
    for (const auto& message : messages)
        if (const auto row = parseRtnlAddress (headerOf (message), message.size()))
            rows.push_back (*row);
    return true;
}

bool readLinks (std::vector<RtnlLink>& links)
{
    // Opens its own socket, unlike readAddresses, which uses the one it is given.
    const auto socket = openRouteSocket();
    std::vector<Message> messages;
    if (socket == nullptr || ! dumpTable (socket.get(), RTM_GETLINK, AF_UNSPEC, messages))
        return false;

    links.clear();
    for (const auto& message : messages)
        if (auto link = parseRtnlLink (headerOf (message), message.size()))
            links.push_back (std::move (*link));
    return true;
}

//==============================================================================
// Routes

bool sameRoute (const RouteRow& a, const RouteRow& b)
{
    // Next hops are compared only when both routes have a gateway, since hasGateway is already
    // required to match. Two gateway-less routes with different nextHop values therefore still
    // count as the same route.
    return a.destination == b.destination && a.prefixLength == b.prefixLength && a.table == b.table
        && a.protocol == b.protocol && a.scope == b.scope && a.priority == b.priority && a.tos == b.tos
        && a.ifIndex == b.ifIndex && a.hasGateway == b.hasGateway && (! a.hasGateway || a.nextHop == b.nextHop);
}

/** The routes of the main table as rows, each with its libnl object. */
bool readRoutes (nl_sock* socket, std::vector<RouteRow>& rows, std::vector<RtnlRouteObject>& routes)
{
    // The address rows are read on the same socket and handed to the route parser with each
    // message.
    std::vector<IpAddrRow> addresses;
    std::vector<Message> messages;
    if (! readAddresses (socket, addresses) || ! dumpTable (socket, RTM_GETROUTE, AF_INET, messages))
        return false;

    rows.clear();
    routes.clear();
    for (const auto& message : messages)
    {
        RtnlRouteObject route;
        if (const auto row = parseRtnlRoute (headerOf (message), message.size(), addresses, &route))
        {
            // rows and routes are filled in step, so index i of each describes the same route;
            // deleteRoute relies on this.
            rows.push_back (*row);
            routes.push_back (std::move (route));
        }
    }
    return true;
}

//==============================================================================
// nl80211

/** The kernel's nl80211, through a generic netlink socket of the calling thread's namespace. */
class KernelNl80211 final : public Nl80211Connection
{
public:
    /** Null when there is no generic netlink or no nl80211 family. */
    static std::unique_ptr<Nl80211Connection> open()
    {
        SocketPtr socket (nl_socket_alloc());
        if (socket == nullptr || genl_connect (socket.get()) != 0)
            return nullptr;
        // The nl80211 family id is looked up by name; a negative result means the kernel offers no
        // nl80211, and the socket is freed on return.
        const int family = genl_ctrl_resolve (socket.get(), "nl80211");
        if (family < 0)
            return nullptr;
        // Built with new because the constructor is private and std::make_unique cannot reach it.
        return std::unique_ptr<Nl80211Connection> (new KernelNl80211 (std::move (socket), family));
    }

    bool dump (uint8_t command, uint32_t ifIndex, std::vector<Message>& messages) override
    {
        for (int attempt = 0; attempt < kDumpAttempts; ++attempt)
        {
            messages.clear();
            std::unique_ptr<nl_msg, MessageDeleter> request (nlmsg_alloc());
            // A fresh request is built on every attempt. An ifIndex of 0 adds no interface
            // attribute, so the dump covers all interfaces.
            const bool built =
                request != nullptr
                && genlmsg_put (request.get(), NL_AUTO_PORT, NL_AUTO_SEQ, m_family, 0, NLM_F_DUMP, command, 0)
                       != nullptr
                && (ifIndex == 0 || nla_put_u32 (request.get(), NL80211_ATTR_IFINDEX, ifIndex) == 0);
            if (! built)
                return false;
            if (nl_send_auto (m_socket.get(), request.get()) < 0
                || nl_socket_modify_cb (m_socket.get(), NL_CB_VALID, NL_CB_CUSTOM, keepMessage, &messages) < 0)
                return false;
            const int outcome = nl_recvmsgs_default (m_socket.get());
            if (outcome >= 0)
                return true;
            if (outcome != -NLE_DUMP_INTR)
                return false;
        }
        return false;
    }

private:
    KernelNl80211 (SocketPtr socket, int family) : m_socket (std::move (socket)), m_family (family) {}

    SocketPtr m_socket;
    int m_family = 0;
};

/** The network interfaces that nl80211 lists, in its order. */
bool readWirelessInterfaces (Nl80211Connection& connection, std::vector<Nl80211Interface>& interfaces)
{
    std::vector<Nl80211Connection::Message> messages;
    if (! connection.dump (NL80211_CMD_GET_INTERFACE, 0, messages))
        return false;
    interfaces.clear();
    for (const auto& message : messages)
        if (auto found = parseNl80211Interface (headerOf (message), message.size()))
            interfaces.push_back (std::move (*found));
    return true;
}

/** The connection of one interface: the last BSS of its scan results that it is associated with.
    The row is left as it was when the scan results cannot be read. */
bool readConnection (Nl80211Connection& connection, uint32_t ifIndex, WlanInterfaceRow& row)
{
    std::vector<Nl80211Connection::Message> messages;
    if (! connection.dump (NL80211_CMD_GET_SCAN, ifIndex, messages))
        return false;
    // Each connected BSS overwrites the row's connection fields, so the last one in the dump wins.
    // If none is connected, the row is left unchanged but the call still returns true.
    for (const auto& message : messages)
    {
        const auto bss = parseNl80211Bss (headerOf (message), message.size());
        if (bss && bss->connected)
        {
            row.connected = true;
            row.ssid = bss->ssid;
            row.bssid = bss->bssid;
        }
    }
    return true;
}

/** Indexes of the links that nl80211 lists as wireless; none without nl80211. */
std::set<uint32_t> wirelessIndexes (const Nl80211Opener& openWireless)
{
    // When the opener gives null or the listing fails, the set is empty and every Ethernet-type
    // link is reported as wired.
    std::set<uint32_t> indexes;
    std::vector<Nl80211Interface> interfaces;
    const auto connection = openWireless();
    if (connection != nullptr && readWirelessInterfaces (*connection, interfaces))
        for (const auto& wireless : interfaces)
            indexes.insert (wireless.ifIndex);
    return indexes;
}

bool readText (const char* path, std::string& text)
{
    std::ifstream in (path);
    if (! in)
        return false;
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    return true;
}

//==============================================================================
class LinuxNetRowSource final : public NetRowSource
{
public:
    explicit LinuxNetRowSource (Nl80211Opener openWireless) : m_openWireless (std::move (openWireless)) {}

    bool readAddressTable (std::vector<IpAddrRow>& rows) override
    {
        const auto socket = openRouteSocket();
        return socket != nullptr && readAddresses (socket.get(), rows);
    }

    AdapterListResult readAdapters (std::vector<AdapterRow>& rows) override
    {
        std::vector<RtnlLink> links;
        if (! readLinks (links))
            return AdapterListResult::cannotRead;

        const auto wireless = wirelessIndexes (m_openWireless);
        rows.clear();
        for (const auto& link : links)
        {
            AdapterRow row;
            row.ifIndex = link.ifIndex;
            // Wireless links also report ARPHRD_ETHER, so the nl80211 index set tells them apart.
            // For example, a link with index 3 that is in the set becomes kIfTypeIeee80211, while
            // one that is not becomes kIfTypeEthernet; loopback is marked as such, and every other
            // hardware type becomes kIfTypeOther.
            if (link.hardwareType == ARPHRD_ETHER)
                row.type = wireless.count (link.ifIndex) != 0 ? kIfTypeIeee80211 : kIfTypeEthernet;
            else
                row.type = link.hardwareType == ARPHRD_LOOPBACK ? kIfTypeSoftwareLoopback : kIfTypeOther;
            // Copies row.mac.size() bytes whatever the hardware address length; the kernel's
            // length is stored separately in macLength.
            std::copy_n (link.hardwareAddress.begin(), row.mac.size(), row.mac.begin());
            row.macLength = link.hardwareAddressLength;
            row.description = link.name;
            rows.push_back (std::move (row));
        }
        return AdapterListResult::ok;
    }

    bool readInterfaceTable (std::vector<IfRow>& rows) override
    {
        std::vector<RtnlLink> links;
        if (! readLinks (links))
            return false;
        rows.clear();
        for (const auto& link : links)
            rows.push_back ({ link.ifIndex, link.operational ? kIfOperStatusOperational : kIfOperStatusDisconnected });
        return true;
    }

    bool readRouteTable (std::vector<RouteRow>& rows) override
    {
        const auto socket = openRouteSocket();
        std::vector<RtnlRouteObject> routes;
        return socket != nullptr && readRoutes (socket.get(), rows, routes);
    }

    bool deleteRoute (const RouteRow& row) override
    {
        // The route is deleted as the kernel reports it, with every attribute it was read with.
        const auto socket = openRouteSocket();
        std::vector<RouteRow> rows;
        std::vector<RtnlRouteObject> routes;
        if (socket == nullptr || ! readRoutes (socket.get(), rows, routes))
            return false;
        // Reads the table again on the same socket and deletes the libnl object of the first
        // matching row. It returns false when no row matches or the kernel refuses the deletion.
        for (size_t i = 0; i < rows.size(); ++i)
            if (sameRoute (rows[i], row))
                return rtnl_route_delete (socket.get(), routes[i].get(), 0) == 0;
        return false;
    }

    bool readUdpTable (std::vector<UdpRow>& rows) override
    {
        // The calling thread's own view, which is that of its network namespace.
        std::string text;
        // Falls back to the process-wide file when the per-thread path cannot be opened.
        if (! readText ("/proc/thread-self/net/udp", text) && ! readText ("/proc/net/udp", text))
            return false;
        rows.clear();
        // Rows are cleared before parsing, so a text without the header line gives false with an
        // empty list.
        return parseProcNetUdp (text, rows);
    }

    WlanResult readWlanInterfaces (std::vector<WlanInterfaceRow>& rows) override
    {
        const auto connection = m_openWireless();
        if (connection == nullptr)
            return WlanResult::serviceUnavailable;

        std::vector<Nl80211Interface> interfaces;
        if (! readWirelessInterfaces (*connection, interfaces))
            return WlanResult::listFailed;

        rows.clear();
        for (const auto& wireless : interfaces)
        {
            WlanInterfaceRow row;
            row.description = wireless.name;
            // A failed scan dump still yields a row with the interface's name, marked as
            // queryFailed, instead of dropping the interface.
            row.queryFailed = ! readConnection (*connection, wireless.ifIndex, row);
            rows.push_back (std::move (row));
        }
        return WlanResult::ok;
    }

    // Returns false without writing the version, so the caller gets no version to compare.
    bool getOsMajorVersion (int&) override
    {
        // The version check concerns releases of another system; Linux has no version on that
        // scale and is never the old one.
        return false;
    }

private:
    Nl80211Opener m_openWireless;
};
} // namespace

//==============================================================================
bool parseProcNetUdp (const std::string& text, std::vector<UdpRow>& rows)
{
    std::istringstream in (text);
    std::string line;
    // The first line must be the column header containing local_address; otherwise the text is
    // rejected without reading any rows.
    if (! std::getline (in, line) || line.find ("local_address") == std::string::npos)
        return false;

    while (std::getline (in, line))
    {
        std::istringstream fields (line);
        std::string slot, local;
        // Each data line starts with the slot number and then the local address as eight hex
        // digits, a colon and the port. Lines whose second field is shorter or has no colon at
        // position 8 are skipped, and the port is never read.
        if (! (fields >> slot >> local) || local.size() < 9 || local[8] != ':')
            continue;

        // The kernel prints the address as the 32-bit value it holds in network order, so the
        // parsed value has the address's octets in memory as they were.
        uint32_t value = 0;
        bool isHex = true;
        // The eight digits are read most significant first. For example, 0100007F becomes
        // 0x0100007F, which on a little-endian machine lies in memory as 7F 00 00 01, the octets
        // of 127.0.0.1.
        for (size_t i = 0; i < 8 && isHex; ++i)
        {
            const char c = local[i];
            const int digit = c >= '0' && c <= '9' ? c - '0'
                            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                            : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                   : -1;
            isHex = digit >= 0;
            // A non-hex character still shifts in a masked value, but the loop stops there and the
            // line is dropped because isHex is false.
            value = (value << 4) | static_cast<uint32_t> (digit & 0xf);
        }
        if (isHex)
            rows.push_back ({ static_cast<Ipv4> (value) });
    }
    return true;
}

// Uses the kernel's nl80211 opener; the other overload takes any opener with the same signature.
std::unique_ptr<NetRowSource> createLinuxNetRowSource() { return createLinuxNetRowSource (KernelNl80211::open); }

std::unique_ptr<NetRowSource> createLinuxNetRowSource (Nl80211Opener openWireless)
{
    return std::make_unique<LinuxNetRowSource> (std::move (openWireless));
}

} // namespace lyrlink
