// Writes nl80211 answers as the kernel sends them, one message a file, into the folder given: the
// seeds of nl80211_parse_fuzz.
#include "fuzz/SeedWriter.h"
#include "netenv/native/Nl80211Messages_linux.h"

#include <string>

using namespace lyrlink::test;

int main (int argc, char** argv)
{
    // The interface seeds and the scans share this MAC, and the scans of joined networks share
    // this BSSID; scan-seen alone uses another one.
    const Octets6 mac { 0x02, 0x11, 0x22, 0x33, 0x44, 0x55 };
    const Octets6 bssid { 0x3c, 0x52, 0xa1, 0x10, 0x20, 0x30 };
    // Each pair is a file name and one built message. The SSIDs reach both ends of their range:
    // empty for the idle interface and 32 octets in scan-beacon-only, the most that the parse
    // fuzzer lets through.
    const lyrlink::fuzz::Seeds seeds {
        { "interface-connected", interfaceAnswer (3, "wlan0", mac, "Booth").build() },
        { "interface-idle", interfaceAnswer (4, "wlp2s0", mac, "").build() },
        { "interface-p2p-device", Nl80211Answer (NL80211_CMD_NEW_INTERFACE)
                                      .u32 (NL80211_ATTR_WIPHY, 0)
                                      .u32 (NL80211_ATTR_IFTYPE, NL80211_IFTYPE_P2P_DEVICE)
                                      .u64 (NL80211_ATTR_WDEV, 2)
                                      .mac (NL80211_ATTR_MAC, mac)
                                      .build() },
        { "scan-associated",
          scanAnswer (3, bssid, NL80211_BSS_STATUS_ASSOCIATED, ssidElements ("Booth"), ssidElements ("Booth"))
              .build() },
        { "scan-ibss", scanAnswer (3, bssid, NL80211_BSS_STATUS_IBSS_JOINED, ssidElements ("Adhoc")).build() },
        { "scan-seen", scanAnswer (3, { 2, 2, 2, 2, 2, 2 }, std::nullopt, ssidElements ("Other")).build() },
        { "scan-beacon-only",
          scanAnswer (3, bssid, NL80211_BSS_STATUS_ASSOCIATED, { 1, 1, 0x82 }, ssidElements (std::string (32, 'S')))
              .build() },
    };
    // The exit status comes from writeSeeds: 2 unless exactly one folder is given, 1 when a file
    // cannot be written, else 0.
    return lyrlink::fuzz::writeSeeds (argc, argv, seeds);
}
