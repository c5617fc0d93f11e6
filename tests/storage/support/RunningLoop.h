// Helpers of the run-time storage tests: start a fixture loop, read sectors
// of loop.dat with dd, and a payload pattern that needs no encoder.
#pragma once

#include "storage/CMetaFileSystem2.h"
#include "tests/support/TempDir.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The opening sequence of the registry: directory, store, control files,
// start without the extraction scheduler. 0 or the first failure.
inline int StartLoop(CMetaFileSystem2& fs, const std::string& dir, bool writable)
{
    fs.SetLoopDirectory(dir, std::nullopt, writable);
    if (int r = fs.SetLoopFile("loop.dat", false, 0, true, nullptr))
        return r;
    if (int r = fs.CheckFileIntegrity(0))
        return r;
    return fs.Start(false, 0, false, true);
}

inline std::vector<uint8_t> DdSlice(const std::string& file, uint32_t sectorSize, uint32_t first, uint32_t count)
{
    TempDir out;
    RunCommand("dd if='" + file + "' of='" + out.File("slice") + "' bs=" + std::to_string(sectorSize) +
               " skip=" + std::to_string(first) + " count=" + std::to_string(count) + " status=none");
    std::ifstream f(out.File("slice"), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Bytes that differ from sector to sector, for fixtures that need no video.
inline std::vector<uint8_t> PatternPayload()
{
    std::vector<uint8_t> bytes(8191);
    uint32_t x = 0x9E3779B9u;
    for (auto& b : bytes)
    {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
}
