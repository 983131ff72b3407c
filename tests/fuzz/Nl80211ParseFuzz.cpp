// Any bytes as one nl80211 answer. The input ends at an unreadable page (GuardedInput.h), so that a
// read past its end faults even inside libnl, which the sanitizers do not instrument.
#include "fuzz/GuardedInput.h"
#include "fuzz/Require.h"
#include "netenv/native/Nl80211Parse_linux.h"

#include <linux/if.h>

#include <cstdint>
#include <string>

using lyrlink::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const uint8_t* input = lyrlink::fuzz::guardedCopy (data, size);
    if (input == nullptr)
        return 0;
    const auto* message = reinterpret_cast<const nlmsghdr*> (input);

    // What is given back keeps within the limits that the rows rely on.
    if (const auto found = lyrlink::parseNl80211Interface (message, size))
    {
        require (found->ifIndex != 0);
        require (found->name.size() < IFNAMSIZ);
        require (found->ssid.size() <= 32);
    }
    if (const auto found = lyrlink::parseNl80211Bss (message, size))
        require (found->ssid.size() <= 32);

    std::string ssid;
    if (lyrlink::findSsidElement (input, size, ssid))
        require (ssid.size() <= 32);
    return 0;
}
