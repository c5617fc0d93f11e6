// The recorders' "#REC" marker.
#include "media/RecUserData.h"

#include "media/StartCodes.h"
#include "media/StreamFrame.h"

#include <algorithm>

#include <cstring>

namespace
{
// Finds the recorders' marker blocks in picture data and decodes the value they carry. ValueOffset
// does the matching for both the yes/no test and the reading, so the two agree on what a complete
// block is. FindCamUserData walks a picture's user data and tries each block as a value block
// before it looks for the text.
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
        // The payload size is a run of FF bytes plus one last byte, so FF 04 means 259; it is
        // skipped, not used.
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
    // Here p is at most n, so the unsigned n - p cannot wrap. Without a start code p is still 0.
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
    // Bytes 00 33 00 11 44 00 22 00 give 0x11223344.
    const uint8_t* b = data + p;
    // b0, b2, b5 and b7 are fillers.
    holder.m_value = uint32_t(b[4]) | (uint32_t(b[1]) << 8) | (uint32_t(b[6]) << 16) | (uint32_t(b[3]) << 24);
    return true;
}

CamUserData FindCamUserData(int32_t codecKind, const uint8_t* data, size_t length)
{
    CamUserData found;
    if (!data)
        return found;
    RecUserDataHolder holder;
    holder.m_codecKind = codecKind;
    size_t pos = 0;
    while (pos < length)
    {
        const uint8_t* ud = nullptr;
        size_t count = 0;
        if (FindMpeg4UserData(data + pos, length - pos, &ud, &count) != S_OK || !ud)
            break;
        if (ReadRecUserDataValue(holder, ud, count))
        {
            found.m_haveRec = true;
            found.m_recValue = holder.m_value;
        }
        else if (count >= 4 && std::memcmp(ud, "#CAM", 4) == 0)
        {
            // The view points into the caller's data and is valid only as long as that is.
            found.m_block = std::string_view(reinterpret_cast<const char*>(ud), count);
            break;
        }
        // An empty block still advances by one byte, or the walk could stand still.
        pos = static_cast<size_t>(ud - data) + std::max<size_t>(count, 1);
    }
    return found;
}
