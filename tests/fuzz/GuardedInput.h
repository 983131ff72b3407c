// A fuzzer's input placed to end right at a page that cannot be read, so that a read past its end
// faults at once, even in code that the sanitizers do not instrument. The inputs have any length,
// so the copy is not always aligned either.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace lyrlink::fuzz
{

/** The longest input that guardedCopy places. */
constexpr size_t kLargestInput = 1 << 20;

/** kLargestInput readable octets followed by one page that is not; mapped on first use and kept
    until exit. */
inline uint8_t* guardedEnd()
{
    static uint8_t* end = [] {
        const auto page = static_cast<size_t> (::sysconf (_SC_PAGESIZE));
        const size_t readable = (kLargestInput + page - 1) / page * page;
        void* region = ::mmap (nullptr, readable + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (region == MAP_FAILED || ::mprotect (static_cast<uint8_t*> (region) + readable, page, PROT_NONE) != 0)
            std::abort();
        return static_cast<uint8_t*> (region) + readable;
    }();
    return end;
}

/** The size octets at data copied to end at guardedEnd(), or nullptr when there are more than
    kLargestInput of them. The copy stays until the next call, which overwrites it. */
inline uint8_t* guardedCopy (const uint8_t* data, size_t size)
{
    if (size > kLargestInput)
        return nullptr;
    uint8_t* input = guardedEnd() - size;
    std::memcpy (input, data, size);
    return input;
}

} // namespace lyrlink::fuzz
