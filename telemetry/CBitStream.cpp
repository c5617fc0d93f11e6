// Byte collector of compiled commands.
#include "telemetry/CBitStream.h"

namespace
{
const char kHexDigits[] = "0123456789ABCDEF";
}

// The limit counts stored bytes, and a refused byte leaves the collector unchanged.
bool CBitStream::Append(uint8_t byte, bool wildcard)
{
    if (m_items.size() >= kMaxBytes)
        return false;
    m_items.push_back({byte, static_cast<uint8_t>(wildcard ? 1 : 0)});
    return true;
}

// With the marker set, one gathered byte becomes two characters: 3Ah goes out as 33h 41h, the text
// "3A". The results of Append are not checked because PutBits, its caller, has already made sure
// of the room.
void CBitStream::CompleteByte()
{
    if (m_hexMarker)
    {
        Append(static_cast<uint8_t>(kHexDigits[m_partial >> 4]), false);
        Append(static_cast<uint8_t>(kHexDigits[m_partial & 0x0F]), false);
        m_hexMarker = false;
    }
    else
    {
        Append(m_partial, false);
    }
    m_partial = 0;
    m_bitCount = 0;
}

bool CBitStream::PutBits(int count, uint32_t value, bool hex)
{
    // Set before the count is looked at, so a call with count 0 still marks the next completed
    // byte.
    if (hex)
        m_hexMarker = true;
    if (count <= 0)
        return true;
    // Room check before the loop, so that a huge count fails at once.
    size_t completed = (static_cast<size_t>(m_bitCount) + static_cast<size_t>(count)) / 8;
    // Each completed byte is counted as two, the most it can take as hexadecimal text, so the loop
    // cannot run out of room halfway.
    if (m_items.size() + completed * 2 > kMaxBytes)
        return false;
    for (int i = count - 1; i >= 0; --i)
    {
        // Value 5 with count 3 appends 1, 0, 1. Testing the count first also keeps the shift below
        // the width of `value`.
        uint32_t bit = count <= 8 ? (value >> i) & 1u : 0u;
        m_partial = static_cast<uint8_t>((m_partial << 1) | bit);
        if (++m_bitCount == 8)
            CompleteByte();
    }
    return true;
}

bool CBitStream::PutByte(uint32_t value, bool wildcard)
{
    if (m_bitCount != 0)
        return false;
    return Append(static_cast<uint8_t>(value), wildcard);
}

bool CBitStream::PutWord(uint32_t value, bool wildcard)
{
    // Room for the whole word is checked first, so a failed put never leaves half of it behind.
    if (m_bitCount != 0 || m_items.size() + 2 > kMaxBytes)
        return false;
    Append(static_cast<uint8_t>(value >> 8), wildcard);
    return Append(static_cast<uint8_t>(value), wildcard);
}

bool CBitStream::PutDWord(uint32_t value, bool wildcard)
{
    if (m_bitCount != 0 || m_items.size() + 4 > kMaxBytes)
        return false;
    for (int shift = 24; shift >= 0; shift -= 8)
        Append(static_cast<uint8_t>(value >> shift), wildcard);
    return true;
}

void CBitStream::Reset()
{
    m_items.clear();
    m_partial = 0;
    m_bitCount = 0;
}

std::vector<uint8_t> CBitStream::Bytes() const
{
    std::vector<uint8_t> out;
    out.reserve(m_items.size());
    for (const Item& item : m_items)
        out.push_back(item.byte);
    return out;
}
