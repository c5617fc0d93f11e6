// The scramble table and the scrambling routine.
#include "storage/ScrambleBuffer.h"

#include <array>
#include <bit>
#include <cstring>

namespace
{
static_assert(std::endian::native == std::endian::little, "scrambled data is defined on little-endian words");

// The table is part of the stored format of scrambled sectors: every writer
// and reader must use the same 128 words. Word k is the (k+1)-th output of
// Marsaglia's xorshift32 generator (shifts 13, 17, 5) started from the seed
// 0x2545F491. Never change the seed or the generator.
constexpr std::array<uint32_t, kScrambleTableBytes / 4> MakeTable()
{
    std::array<uint32_t, kScrambleTableBytes / 4> t{};
    uint32_t x = 0x2545F491u;
    for (auto& w : t)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        w = x;
    }
    return t;
}

constexpr std::array<uint32_t, kScrambleTableBytes / 4> kTable = MakeTable();
} // namespace

uint8_t ScrambleTableByte(size_t k)
{
    k %= kScrambleTableBytes;
    return static_cast<uint8_t>(kTable[k / 4] >> (8 * (k % 4)));
}

int ScrambleBuffer(uint32_t key, void* buffer, size_t length)
{
    auto* bytes = static_cast<uint8_t*>(buffer);
    const size_t words = length / 4;
    for (size_t i = 0; i < words; ++i)
    {
        uint32_t w;
        std::memcpy(&w, bytes + 4 * i, 4);
        w ^= key ^ kTable[i % kTable.size()];
        std::memcpy(bytes + 4 * i, &w, 4);
    }
    const size_t tail = length % 4;
    for (size_t j = 0; j < tail; ++j)
    {
        const size_t p = 4 * words + j;
        bytes[p] ^= static_cast<uint8_t>(ScrambleTableByte(p) ^ (key & 0xFFu));
    }
    return static_cast<int>(tail);
}
