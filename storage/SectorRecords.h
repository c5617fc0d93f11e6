// The two per-sector records of a loop, exactly as they lie in "secdat.bin"
// (25 bytes) and "secref.bin" (4 bytes): fields back to back, integers
// little-endian. They are reached only through the object caches.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "sector records are little-endian on disk");

struct __attribute__((packed)) CSectorData
{
    uint8_t m_written = 0;         // 0 never written, 1 written
    uint8_t m_streamId[16] = {};   // sectors of one stream have equal ids
    uint64_t m_time = 0;           // 100 ns since 1601-01-01 UTC

    // 1951-01-01 and 2100-01-01 00:00 UTC in 100 ns units since 1601: a
    // written record carries a time whose UTC year lies strictly between
    // 1950 and 2100.
    static constexpr uint64_t kFirstValidTime = 110448576000000000ull;
    static constexpr uint64_t kFirstInvalidTime = 157469184000000000ull;

    // Mark 0; or mark 1 and a time whose UTC year lies in 1951..2099.
    bool IsValid() const
    {
        const uint64_t time = m_time;
        return m_written == 0 || (m_written == 1 && time >= kFirstValidTime && time < kFirstInvalidTime);
    }
    bool IsSameStream(const CSectorData& other) const
    {
        return std::memcmp(m_streamId, other.m_streamId, sizeof m_streamId) == 0;
    }
};
static_assert(sizeof(CSectorData) == 25, "secdat.bin record");

struct __attribute__((packed)) CSectorRef
{
    enum Flags : uint8_t
    {
        kInUse = 0x01,     // the sector holds recorded data of the ring
        kScrambled = 0x02, // the sector's bytes in loop.dat are scrambled
    };
    static constexpr uint16_t kMaxReferences = 9999;

    uint8_t m_written = 0;   // 0 or 1
    uint16_t m_refCount = 0; // recordings whose chains hold the sector
    uint8_t m_flags = 0;

    bool IsInUse() const { return (m_flags & kInUse) != 0; }
    bool IsScrambled() const { return (m_flags & kScrambled) != 0; }
    bool IsReferenced() const { return m_refCount != 0; }
    // Mark 0 or 1, at most 9999 references, no flag above bit 1.
    bool IsValid() const { return m_written <= 1 && m_refCount <= kMaxReferences && (m_flags & ~0x03) == 0; }
};
static_assert(sizeof(CSectorRef) == 4, "secref.bin record");
