/*
 * Filters received datagrams against the network record before handing them to the callback, sends
 * unicast datagrams to a four-octet address, and copies the record to and from a plain structure
 * for tests. The filter runs on the receive thread and reads the record's atomic fields while
 * link-up code may be writing them. It applies the subnet rules only once an own address is set.
 */
#include "netenv/LyrLinkNetworkAccess.h"

#include <cstdio>
#include <cstring>

namespace lyrlink
{

LyrLinkNetworkAccess::LyrLinkNetworkAccess (std::unique_ptr<DatagramPort> port, NetRowSource& rows)
    : LyrLinkUDP (std::move (port)), m_rows (rows)
{
}

LyrLinkNetworkAccess::~LyrLinkNetworkAccess() { close(); }

bool LyrLinkNetworkAccess::RecordForTests::operator== (const RecordForTests& o) const noexcept
{
    return matchCount == o.matchCount && ifIndex == o.ifIndex && ipAddr == o.ipAddr && macAddr == o.macAddr &&
           netmask == o.netmask && networkAddr == o.networkAddr && localAddrUsed == o.localAddrUsed &&
           localAddrs == o.localAddrs && localAddrCount == o.localAddrCount && bssid == o.bssid && srcAddr == o.srcAddr;
}

LyrLinkNetworkAccess::RecordForTests LyrLinkNetworkAccess::saveRecordForTests() const
{
    RecordForTests r;
    r.matchCount = m_matchCount;
    r.ifIndex = m_ifIndex;
    r.ipAddr = m_ipAddr;
    std::memcpy (r.macAddr.data(), m_macAddr, sizeof (m_macAddr));
    r.netmask = m_netmask;
    r.networkAddr = m_networkAddr;
    for (size_t i = 0; i < m_localAddrs.size(); ++i)
    {
        r.localAddrUsed[i] = m_localAddrs[i].used;
        r.localAddrs[i] = m_localAddrs[i].address;
    }
    r.localAddrCount = m_localAddrCount;
    std::memcpy (r.bssid.data(), m_bssid, sizeof (m_bssid));
    r.srcAddr = m_srcAddr;
    return r;
}

void LyrLinkNetworkAccess::restoreRecordForTests (const RecordForTests& r)
{
    m_matchCount = r.matchCount;
    m_ifIndex = r.ifIndex;
    std::memcpy (m_macAddr, r.macAddr.data(), sizeof (m_macAddr));
    m_netmask = r.netmask;
    m_networkAddr = r.networkAddr;
    for (size_t i = 0; i < m_localAddrs.size(); ++i)
    {
        m_localAddrs[i].used = r.localAddrUsed[i];
        m_localAddrs[i].address = r.localAddrs[i];
    }
    m_localAddrCount = r.localAddrCount;
    std::memcpy (m_bssid, r.bssid.data(), sizeof (m_bssid));
    m_srcAddr = r.srcAddr;
    // The address is stored after the netmask and network address because the filter uses those
    // fields only once the address's first octet is nonzero.
    m_ipAddr = r.ipAddr;
}

void LyrLinkNetworkAccess::dataReceived (const uint8_t* sourceAddress, ByteView data)
{
    const Ipv4 source = ipv4FromOctets (sourceAddress);
    const Ipv4 ownAddress = m_ipAddr.load();

    if (source == ownAddress)
        return;

    if (ipv4Octet (ownAddress, 0) != 0)
    {
        for (const auto& entry : m_localAddrs)
            if (entry.address.load() == source)
                return;

        if ((source & m_netmask.load()) != m_networkAddr.load())
            return;
    }

    if (auto* callback = m_callback.load())
        callback->frameRead (sourceAddress, data);
}

int LyrLinkNetworkAccess::sendToAddress (const uint8_t* address, const void* data, int length)
{
    // Null data or a length below 1 gives -1 before anything is formatted; otherwise the result is
    // whatever sendTo returns.
    if (data == nullptr || length < 1)
        return -1;
    char host[16];
    std::snprintf (host, sizeof (host), "%d.%d.%d.%d", address[0], address[1], address[2], address[3]);
    return sendTo (host, data, length);
}

} // namespace lyrlink
