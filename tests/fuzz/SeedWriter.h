// The end of a program that writes a fuzzer's seeds: one message a file, into the folder given.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace lyrlink::fuzz
{

/** Each seed's file name and bytes. */
using Seeds = std::vector<std::pair<const char*, std::vector<uint8_t>>>;

/** Writes the seeds into the folder that is the command line's one argument, each file replaced
    whole, and gives the program's exit status: 2 for another command line, 1 when a file cannot
    be written. */
inline int writeSeeds (int argc, char** argv, const Seeds& seeds)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    for (const auto& [name, bytes] : seeds)
    {
        const std::string path = std::string (argv[1]) + "/" + name;
        std::ofstream out (path, std::ios::binary);
        out.write (reinterpret_cast<const char*> (bytes.data()), static_cast<std::streamsize> (bytes.size()));
        if (! out)
        {
            std::fprintf (stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}

} // namespace lyrlink::fuzz
