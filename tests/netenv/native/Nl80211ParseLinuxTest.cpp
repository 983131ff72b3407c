// The nl80211 answers turned into interfaces and BSSes: answers built with libnl as the kernel
// builds them, then broken in the ways a message can be broken.
#include "netenv/native/Nl80211Messages_linux.h"
#include "netenv/native/Nl80211Parse_linux.h"

#include <gtest/gtest.h>

#include <functional>

using namespace lyrlink;
using namespace lyrlink::test;

namespace
{
const Octets6 kMac { 0x02, 0x11, 0x22, 0x33, 0x44, 0x55 };
const Octets6 kBssid { 0x3c, 0x52, 0xa1, 0x10, 0x20, 0x30 };
constexpr uint32_t kIndex = 7;
// Attributes of an nl80211 answer start after the 16-octet netlink header and the 4-octet generic
// netlink header, at offset 20, and the BSS's own attributes are searched from there.
constexpr size_t kAttributesStart = NLMSG_HDRLEN + GENL_HDRLEN;

/** The attribute of type inside the BSS of a scan answer. */
size_t findBssAttribute (const Bytes& message, int type)
{
    // A BSS is a nest: its members start one attribute header past its offset, and its own length
    // field marks where they end, so the search never strays into the outer level.
    const size_t bss = findAttribute (message, NL80211_ATTR_BSS, kAttributesStart);
    return findAttribute (message, type, bss + NLA_HDRLEN, bss + attributeLengthAt (message, bss));
}

//==============================================================================
struct InterfaceCase
{
    const char* name;
    Bytes message;
    // An empty expected means the whole answer must be refused, not read in part.
    std::optional<Nl80211Interface> expected;
    /** Bytes readable, when fewer than the message holds. */
    std::optional<size_t> length = std::nullopt;
};

// An absent mac gives hasMac false and an all-zero mac, so the parser is expected to leave the mac
// zeroed when the answer carries none.
Nl80211Interface interfaceOf (uint32_t ifIndex, const std::string& name, std::optional<Octets6> mac,
                              const std::string& ssid)
{
    Nl80211Interface expected;
    expected.ifIndex = ifIndex;
    expected.name = name;
    expected.hasMac = mac.has_value();
    expected.mac = mac.value_or (Octets6 {});
    expected.ssid = ssid;
    return expected;
}

void expectInterface (const std::optional<Nl80211Interface>& found, const std::optional<Nl80211Interface>& expected)
{
    // A fatal assertion here returns only from this helper, so the dereferences below never run on
    // a mismatch while the remaining cases still run.
    ASSERT_EQ (found.has_value(), expected.has_value());
    if (!expected)
        return;
    EXPECT_EQ (found->ifIndex, expected->ifIndex);
    EXPECT_EQ (found->name, expected->name);
    EXPECT_EQ (found->hasMac, expected->hasMac);
    EXPECT_EQ (found->mac, expected->mac);
    EXPECT_EQ (found->ssid, expected->ssid);
}

// The full, well-formed station answer, the base that the broken cases below alter.
Bytes station()
{
    return interfaceAnswer (kIndex, "wlan0", kMac, "Booth").build();
}

// Only the generic header of NEW_INTERFACE is put; every attribute comes from the callback, so a
// case holds exactly what it names.
Bytes interfaceWith (const std::function<void (Nl80211Answer&)>& attributes)
{
    Nl80211Answer answer (NL80211_CMD_NEW_INTERFACE);
    attributes (answer);
    return answer.build();
}

TEST (Nl80211Parse, InterfaceAnswers)
{
    // station() builds the same bytes on each call, so an offset found in one copy is valid in
    // every other.
    const auto nameAt = findAttribute (station(), NL80211_ATTR_IFNAME, kAttributesStart);
    // Twenty zero octets whose length field says 20: both headers and no attribute, hence no
    // index.
    const auto headerOnly = withMessageLength (Bytes (kAttributesStart, 0), kAttributesStart);
    // The index is the first attribute, 4 header octets plus a 4-octet value, so a length of 20 +
    // 4 + 4 = 28 ends the message right after it.
    const auto indexOnly = withMessageLength (station(), kAttributesStart + NLA_HDRLEN + 4);

    // The expectations show that any malformed attribute refuses the whole answer, while
    // attributes that merely run past the stream's end are skipped together with everything after
    // them.
    const InterfaceCase cases[] = {
        { "station with index, name, MAC and SSID", station(), interfaceOf (kIndex, "wlan0", kMac, "Booth") },
        { "not connected: no SSID", interfaceAnswer (kIndex, "wlan0", kMac, "").build(),
          interfaceOf (kIndex, "wlan0", kMac, "") },
        { "SSID of 32 octets", interfaceAnswer (kIndex, "wlan0", kMac, std::string (32, 'S')).build(),
          interfaceOf (kIndex, "wlan0", kMac, std::string (32, 'S')) },
        { "SSID octets are unconverted", interfaceAnswer (kIndex, "wlan0", kMac, std::string ("A\0\xff", 3)).build(),
          interfaceOf (kIndex, "wlan0", kMac, std::string ("A\0\xff", 3)) },
        { "only an index", interfaceWith ([] (Nl80211Answer& a) { a.u32 (NL80211_ATTR_IFINDEX, 3); }),
          interfaceOf (3, "", std::nullopt, "") },
        { "attributes of unknown types are passed over",
          interfaceWith (
              [] (Nl80211Answer& a)
              { a.u32 (NL80211_ATTR_MAX + 1, 1).u32 (NL80211_ATTR_IFINDEX, 3).bytes (NL80211_ATTR_MAX + 2, "x"); }),
          interfaceOf (3, "", std::nullopt, "") },

        // Not a network interface.
        { "P2P device: no index",
          interfaceWith (
              [] (Nl80211Answer& a) {
                  // A P2P device has a wdev and a MAC but no IFINDEX, and without an index no
                  // interface is reported.
                  a.u32 (NL80211_ATTR_IFTYPE, NL80211_IFTYPE_P2P_DEVICE)
                      .u64 (NL80211_ATTR_WDEV, 2)
                      .mac (NL80211_ATTR_MAC, kMac);
              }),
          std::nullopt },
        { "index 0", interfaceAnswer (0, "wlan0", kMac, "Booth").build(), std::nullopt },

        // Attributes of sizes the kernel never sends: the answer is not trusted at all.
        { "index of 2 octets",
          interfaceWith (
              [] (Nl80211Answer& a) {
                  // Two octets where the kernel sends four: the answer is refused outright rather
                  // than read as index 7.
                  a.bytes (NL80211_ATTR_IFINDEX, Bytes { 7, 0 });
              }),
          std::nullopt },
        { "index of 8 octets", interfaceWith ([] (Nl80211Answer& a) { a.u64 (NL80211_ATTR_IFINDEX, kIndex); }),
          std::nullopt },
        { "MAC of 5 octets",
          interfaceWith ([] (Nl80211Answer& a)
                         { a.u32 (NL80211_ATTR_IFINDEX, kIndex).bytes (NL80211_ATTR_MAC, Bytes (5, 0x22)); }),
          std::nullopt },
        { "MAC of 7 octets",
          interfaceWith ([] (Nl80211Answer& a)
                         { a.u32 (NL80211_ATTR_IFINDEX, kIndex).bytes (NL80211_ATTR_MAC, Bytes (7, 0x22)); }),
          std::nullopt },
        { "SSID of 33 octets", interfaceAnswer (kIndex, "wlan0", kMac, std::string (33, 'S')).build(), std::nullopt },
        { "name without its terminating zero",
          interfaceWith ([] (Nl80211Answer& a)
                         { a.u32 (NL80211_ATTR_IFINDEX, kIndex).bytes (NL80211_ATTR_IFNAME, "wlan0"); }),
          std::nullopt },
        { "empty name attribute",
          interfaceWith ([] (Nl80211Answer& a)
                         { a.u32 (NL80211_ATTR_IFINDEX, kIndex).bytes (NL80211_ATTR_IFNAME, Bytes {}); }),
          std::nullopt },
        { "name longer than an interface name",
          interfaceWith ([] (Nl80211Answer& a)
                         { a.u32 (NL80211_ATTR_IFINDEX, kIndex).string (NL80211_ATTR_IFNAME, std::string (16, 'w')); }),
          std::nullopt },

        // Attributes that do not fit: the stream ends before them, nothing past it is read.
        { "name running past the message", withAttributeLength (station(), nameAt, 400),
          interfaceOf (kIndex, "", std::nullopt, "") },
        { "name shorter than an attribute header", withAttributeLength (station(), nameAt, 2),
          interfaceOf (kIndex, "", std::nullopt, "") },
        { "message length ending after the index", indexOnly, interfaceOf (kIndex, "", std::nullopt, "") },

        // Messages that do not fit.
        { "message longer than the bytes given", station(), std::nullopt, station().size() - 1 },
        { "headers only", headerOnly, std::nullopt },
        { "message length shorter than its headers", withMessageLength (station(), NLMSG_HDRLEN), std::nullopt },
        { "fewer bytes than a header", Bytes (NLMSG_HDRLEN - 1, 0xff), std::nullopt },
        { "no bytes", Bytes {}, std::nullopt },
    };
    // Only the case that gives a length hands the parser fewer bytes than the vector holds; every
    // other case passes its full size.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        expectInterface (parseNl80211Interface (headerOf (c.message), c.length.value_or (c.message.size())),
                         c.expected);
    }
    // A null header is refused even when a nonzero length is given.
    EXPECT_FALSE (parseNl80211Interface (nullptr, 100));
}

// Every prefix of the station answer is tried, from 0 octets up to one short of the whole.
TEST (Nl80211Parse, EveryTruncatedInterfaceAnswerIsReadWithinItsBytes)
{
    const auto whole = station();
    for (size_t length = 0; length < whole.size(); ++length)
    {
        SCOPED_TRACE (length);
        // Cut short without its header knowing, a message is refused.
        const Bytes cut (whole.begin(), whole.begin() + static_cast<std::ptrdiff_t> (length));
        // Here the header still claims the full length, which is more than the bytes given, so
        // every such cut must be refused.
        EXPECT_FALSE (parseNl80211Interface (headerOf (cut), cut.size()));

        // Cut short with its header saying so, what remains whole is read; the index comes first.
        Bytes consistent = cut;
        // setMessageLength writes the four-octet nlmsg_len field, so cuts shorter than that keep
        // their stale header.
        if (consistent.size() >= sizeof (uint32_t))
            setMessageLength (consistent, static_cast<uint32_t> (length));
        // Some cuts are refused even then, for example those that end inside the headers; for the
        // ones accepted, only whole attributes count. A length of 28 yields the index alone, and
        // the name and SSID are each either absent or complete, never cut short.
        if (const auto found = parseNl80211Interface (headerOf (consistent), consistent.size()))
        {
            EXPECT_EQ (found->ifIndex, kIndex);
            EXPECT_TRUE (found->name.empty() || found->name == "wlan0") << found->name;
            EXPECT_TRUE (found->ssid.empty() || found->ssid == "Booth") << found->ssid;
        }
    }
}

//==============================================================================
struct BssCase
{
    const char* name;
    Bytes message;
    std::optional<Nl80211Bss> expected;
};

// bssid, connected and ssid are the only fields the cases compare.
Nl80211Bss bssOf (const Octets6& bssid, bool connected, const std::string& ssid)
{
    Nl80211Bss expected;
    expected.bssid = bssid;
    expected.connected = connected;
    expected.ssid = ssid;
    return expected;
}

// The base scan answer: an associated BSS whose probe-response elements carry the SSID "Booth".
Bytes associated()
{
    return scanAnswer (kIndex, kBssid, NL80211_BSS_STATUS_ASSOCIATED, ssidElements ("Booth")).build();
}

// The callback fills an open BSS nest; endNest must close it before build, which throws while any
// nest is still open.
Bytes scanWith (const std::function<void (Nl80211Answer&)>& bss)
{
    Nl80211Answer answer (NL80211_CMD_NEW_SCAN_RESULTS);
    answer.u32 (NL80211_ATTR_GENERATION, 9).u32 (NL80211_ATTR_IFINDEX, kIndex).beginNest (NL80211_ATTR_BSS);
    bss (answer);
    return answer.endNest().build();
}

TEST (Nl80211Parse, ScanAnswers)
{
    // An SSID element claiming 34 octets, and holding them, beyond the 32 that an SSID may have.
    std::vector<uint8_t> long34 { 0, 34 };
    long34.insert (long34.end(), 34, 'S');
    // A single element of type 1 carrying one octet and no SSID element, so the SSID has to come
    // from the beacon's elements.
    const Bytes noSsid { 1, 1, 0x82 };
    // The type-1 element claims 9 octets but only 5 follow, so the whole element list is refused,
    // including the SSID-like octets inside the claimed span.
    const Bytes runsPast { 1, 9, 0x82, 0, 2, 'X', 'Y' };
    const auto ssidOf = [] (const std::string& ssid) { return ssidElements (ssid); };

    // connected is true only for the associated and IBSS-joined statuses. When the elements'
    // length runs past the BSS, the BSSID that precedes them is still read, but the status and
    // everything else after them is lost, which gives unconnected with no SSID.
    const BssCase cases[] = {
        { "associated BSS", associated(), bssOf (kBssid, true, "Booth") },
        { "joined IBSS", scanAnswer (kIndex, kBssid, NL80211_BSS_STATUS_IBSS_JOINED, ssidOf ("Adhoc")).build(),
          bssOf (kBssid, true, "Adhoc") },
        { "authenticated only", scanAnswer (kIndex, kBssid, NL80211_BSS_STATUS_AUTHENTICATED, ssidOf ("Booth")).build(),
          bssOf (kBssid, false, "Booth") },
        { "an unknown status", scanAnswer (kIndex, kBssid, 77, ssidOf ("Booth")).build(),
          bssOf (kBssid, false, "Booth") },
        { "seen, not used: no status", scanAnswer (kIndex, kBssid, std::nullopt, ssidOf ("Other")).build(),
          bssOf (kBssid, false, "Other") },

        // Where the SSID comes from.
        { "the probe response's SSID before the beacon's",
          scanAnswer (kIndex, kBssid, NL80211_BSS_STATUS_ASSOCIATED, ssidOf ("Probe"), ssidOf ("Beacon")).build(),
          bssOf (kBssid, true, "Probe") },
        { "the beacon's SSID when the probe response has none",
          scanAnswer (kIndex, kBssid, NL80211_BSS_STATUS_ASSOCIATED, noSsid, ssidOf ("Beacon")).build(),
          bssOf (kBssid, true, "Beacon") },
        { "the beacon's SSID when the probe response's elements run past their end",
          scanAnswer (kIndex, kBssid, NL80211_BSS_STATUS_ASSOCIATED, runsPast, ssidOf ("Beacon")).build(),
          bssOf (kBssid, true, "Beacon") },
        { "SSID element of 34 octets: 32 taken",
          scanAnswer (kIndex, kBssid, NL80211_BSS_STATUS_ASSOCIATED, long34).build(),
          bssOf (kBssid, true, std::string (32, 'S')) },
        { "hidden network", scanAnswer (kIndex, kBssid, NL80211_BSS_STATUS_ASSOCIATED, ssidOf ("")).build(),
          bssOf (kBssid, true, "") },
        { "no elements",
          scanWith ([] (Nl80211Answer& a)
                    { a.mac (NL80211_BSS_BSSID, kBssid).u32 (NL80211_BSS_STATUS, NL80211_BSS_STATUS_ASSOCIATED); }),
          bssOf (kBssid, true, "") },

        // No BSS.
        { "an interface answer", station(), std::nullopt },
        { "no BSS attribute",
          []
          {
              // A scan answer with an index but no BSS nest at all.
              Nl80211Answer a (NL80211_CMD_NEW_SCAN_RESULTS);
              return a.u32 (NL80211_ATTR_GENERATION, 9).u32 (NL80211_ATTR_IFINDEX, kIndex).build();
          }(),
          std::nullopt },
        { "BSS without BSSID",
          scanWith ([] (Nl80211Answer& a) { a.u32 (NL80211_BSS_STATUS, NL80211_BSS_STATUS_ASSOCIATED); }),
          std::nullopt },
        { "BSS attribute that holds no attributes",
          []
          {
              // The BSS attribute is a plain u32, and its four payload octets contain no BSSID
              // attribute.
              Nl80211Answer a (NL80211_CMD_NEW_SCAN_RESULTS);
              return a.u32 (NL80211_ATTR_IFINDEX, kIndex).u32 (NL80211_ATTR_BSS, 5).build();
          }(),
          std::nullopt },

        // Sizes the kernel never sends.
        { "BSSID of 5 octets", scanWith ([] (Nl80211Answer& a) { a.bytes (NL80211_BSS_BSSID, Bytes (5, 1)); }),
          std::nullopt },
        { "BSSID of 7 octets", scanWith ([] (Nl80211Answer& a) { a.bytes (NL80211_BSS_BSSID, Bytes (7, 1)); }),
          std::nullopt },
        { "status of 2 octets",
          scanWith (
              [] (Nl80211Answer& a) {
                  // A status of two octets refuses the BSS, even though it comes after a good
                  // BSSID.
                  a.mac (NL80211_BSS_BSSID, kBssid).bytes (NL80211_BSS_STATUS, Bytes { 1, 0 });
              }),
          std::nullopt },
        { "status of 8 octets",
          scanWith ([] (Nl80211Answer& a) { a.mac (NL80211_BSS_BSSID, kBssid).u64 (NL80211_BSS_STATUS, 1); }),
          std::nullopt },
        { "interface index of 2 octets",
          []
          {
              // An outer attribute of the wrong size refuses the BSS as well, so the checks cover
              // both levels of the answer and not just the nest.
              Nl80211Answer a (NL80211_CMD_NEW_SCAN_RESULTS);
              a.bytes (NL80211_ATTR_IFINDEX, Bytes { 7, 0 })
                  .beginNest (NL80211_ATTR_BSS)
                  .mac (NL80211_BSS_BSSID, kBssid);
              return a.endNest().build();
          }(),
          std::nullopt },

        // An attribute of the BSS that does not fit in it ends the BSS's attributes there.
        { "elements running past the BSS",
          withAttributeLength (associated(), findBssAttribute (associated(), NL80211_BSS_INFORMATION_ELEMENTS), 2000),
          bssOf (kBssid, false, "") },
        { "BSS running past the message",
          withAttributeLength (associated(), findAttribute (associated(), NL80211_ATTR_BSS, kAttributesStart), 4000),
          std::nullopt },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each message is given with its full size, and all the breakage lies in the length fields
        // inside the bytes.
        const auto found = parseNl80211Bss (headerOf (c.message), c.message.size());
        // Inside a test body a fatal assertion ends the whole test, so the first case whose
        // presence is wrong hides the cases that follow it.
        ASSERT_EQ (found.has_value(), c.expected.has_value());
        if (!c.expected)
            continue;
        EXPECT_EQ (found->bssid, c.expected->bssid);
        EXPECT_EQ (found->connected, c.expected->connected);
        EXPECT_EQ (found->ssid, c.expected->ssid);
    }
}

TEST (Nl80211Parse, EveryTruncatedScanAnswerIsReadWithinItsBytes)
{
    // The same prefix walk as for interfaces, applied to the associated scan answer.
    const auto whole = associated();
    for (size_t length = 0; length < whole.size(); ++length)
    {
        SCOPED_TRACE (length);
        const Bytes cut (whole.begin(), whole.begin() + static_cast<std::ptrdiff_t> (length));
        EXPECT_FALSE (parseNl80211Bss (headerOf (cut), cut.size()));
        Bytes consistent = cut;
        if (consistent.size() >= sizeof (uint32_t))
            setMessageLength (consistent, static_cast<uint32_t> (length));
        if (const auto found = parseNl80211Bss (headerOf (consistent), consistent.size()))
        {
            // The BSSID is the first attribute of the nest, so any BSS accepted from a cut carries
            // it whole.
            EXPECT_EQ (found->bssid, kBssid);
        }
    }
}

//==============================================================================
TEST (Nl80211Parse, SsidElementIsFoundWithinBounds)
{
    // findSsidElement works on the raw information elements, each made of a type octet, a length
    // octet and that many octets of data, with no netlink framing around them.
    struct Case
    {
        const char* name;
        std::vector<uint8_t> elements;
        bool found;
        std::string ssid;
    };
    std::vector<uint8_t> long34 { 0, 34 };
    long34.insert (long34.end(), 34, 'S');
    // An element is accepted only when all of its claimed octets are present: {0, 6, 'B', 'o'}
    // claims 6 and holds 2, so nothing is found. In "after others", the SSID comes after the rates
    // (type 1, length 2) and the channel (type 3, length 1), and its embedded zero is kept.
    const Case cases[] = {
        { "first element", { 0, 5, 'B', 'o', 'o', 't', 'h', 1, 1, 0x82 }, true, "Booth" },
        { "after others", { 1, 2, 0x82, 0x84, 3, 1, 6, 0, 3, 'A', 0, 'B' }, true, std::string ("A\0B", 3) },
        { "hidden network", { 0, 0, 1, 1, 0x82 }, true, "" },
        { "too long: 32 taken", long34, true, std::string (32, 'S') },
        { "none", { 1, 2, 0x82, 0x84 }, false, "" },
        { "element runs past the end", { 1, 9, 0x82, 0, 2, 'X', 'Y' }, false, "" },
        { "ssid runs past the end", { 0, 6, 'B', 'o' }, false, "" },
        { "one stray octet", { 1 }, false, "" },
        { "empty", {}, false, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Starting out empty, the output must still be empty after every miss, so a failed search
        // leaves no partial SSID in it.
        std::string ssid;
        EXPECT_EQ (findSsidElement (c.elements.data(), c.elements.size(), ssid), c.found);
        EXPECT_EQ (ssid, c.ssid);
    }
}

} // namespace
