// The recorders' "#REC" marker.
#include "media/RecUserData.h"

#include "media/StreamFrame.h"

#include <cstring>

namespace
{
constexpr size_t kNone = static_cast<size_t>(-1);

// Offset of the eight value bytes behind "#REC", or kNone.
size_t ValueOffset(const RecUserDataHolder& holder, const uint8_t* d, size_t n)
{
    if (!d)
        return kNone;
    size_t p = 0;
    if (holder.m_codecKind == CodecH264)
    {
        // SEI NAL header, user_data_unregistered, payload size, identifier.
        if (n < 2 || d[0] != 6 || d[1] != 5)
            return kNone;
        p = 2;
        while (p < n && d[p] == 0xFF)
            ++p;
        if (p >= n)
            return kNone;
        ++p; // last size byte
        if (n - p < sizeof kRecSeiIdentifier ||
            std::memcmp(d + p, kRecSeiIdentifier, sizeof kRecSeiIdentifier))
            return kNone;
        p += sizeof kRecSeiIdentifier;
    }
    else if (n >= 4 && d[0] == 0 && d[1] == 0 && d[2] == 1 && d[3] == 0xB2)
        p = 4;
    if (n - p < 4 || std::memcmp(d + p, "#REC", 4))
        return kNone;
    p += 4;
    if (n - p < kRecValueBytes)
        return kNone;
    return p;
}
} // namespace

bool IsRecUserData(const RecUserDataHolder& holder, const uint8_t* data, size_t length)
{
    return ValueOffset(holder, data, length) != kNone;
}

bool ReadRecUserDataValue(RecUserDataHolder& holder, const uint8_t* data, size_t length)
{
    size_t p = ValueOffset(holder, data, length);
    if (p == kNone)
        return false;
    const uint8_t* b = data + p;
    // b0, b2, b5 and b7 are fillers.
    holder.m_value = uint32_t(b[4]) | (uint32_t(b[1]) << 8) | (uint32_t(b[6]) << 16) | (uint32_t(b[3]) << 24);
    return true;
}
