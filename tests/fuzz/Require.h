// The check every fuzzer makes of what must hold after an input.
#pragma once

#include <cstdlib>

namespace lyrlink::fuzz
{

/** Aborts when condition is false; libFuzzer then reports the input. */
inline void require (bool condition)
{
    if (! condition)
        std::abort();
}

} // namespace lyrlink::fuzz
