// Bit layouts of the MPEG-2 program stream (ISO/IEC 13818-1) fields.
#include "export/PacketBuffer.h"

#include <cstring>

// Appends values high byte first and spreads clock and rate fields around their marker bits. Byte
// keeps only the low 8 bits of its argument, so most shifts here need no mask.
void PacketBuffer::Word16(uint32_t v)
{
    Byte(v >> 8);
    Byte(v);
}

void PacketBuffer::Word32(uint32_t v)
{
    Byte(v >> 24);
    Byte(v >> 16);
    Byte(v >> 8);
    Byte(v);
}

// The data must not lie in this buffer itself, as the insert may move it.
void PacketBuffer::Bytes(const void* data, size_t count)
{
    const auto* p = static_cast<const uint8_t*>(data);
    m_data.insert(m_data.end(), p, p + count);
}

// Splits the 33 bits as 3, 8, 7, 8 and 7: prefix 2 with 90000 gives 21 00 05 BF 21.
void PacketBuffer::TimeStamp(uint32_t prefix, uint64_t ts)
{
    Byte((prefix << 4) | ((ts >> 29) & 0x0E) | 1);
    Byte(ts >> 22);
    Byte(((ts >> 14) & 0xFE) | 1);
    Byte(ts >> 7);
    Byte(((ts << 1) & 0xFE) | 1);
}

void PacketBuffer::PackScr(uint64_t scr, uint32_t extension)
{
    Byte(0x40 | ((scr >> 27) & 0x38) | 0x04 | ((scr >> 28) & 0x03));
    Byte(scr >> 20);
    Byte(((scr >> 12) & 0xF8) | 0x04 | ((scr >> 13) & 0x03));
    Byte(scr >> 5);
    Byte(((scr << 3) & 0xF8) | 0x04 | ((extension >> 7) & 0x03));
    Byte(((extension << 1) & 0xFE) | 1);
}

// 25200 gives 01 89 C3.
void PacketBuffer::MuxRate(uint32_t rate)
{
    rate &= 0x3FFFFF;
    Byte(rate >> 14);
    Byte(rate >> 6);
    Byte((rate << 2) | 3);
}

// 25200 gives 80 C4 E1.
void PacketBuffer::RateBound(uint32_t rate)
{
    rate &= 0x3FFFFF;
    Byte(0x80 | (rate >> 15));
    Byte(rate >> 7);
    Byte((rate << 1) | 1);
}

void PacketBuffer::PadTo(size_t n, uint8_t value)
{
    if (n == 0)
        return;
    // With n 2048, a length of 2050 gets 2046 bytes and 4096 none.
    const size_t rest = m_data.size() % n;
    if (rest)
        Fill(value, n - rest);
}

// Never grows the buffer: offset + 3 must be below Size().
void PacketBuffer::Put32(size_t offset, uint32_t v)
{
    m_data[offset] = static_cast<uint8_t>(v >> 24);
    m_data[offset + 1] = static_cast<uint8_t>(v >> 16);
    m_data[offset + 2] = static_cast<uint8_t>(v >> 8);
    m_data[offset + 3] = static_cast<uint8_t>(v);
}

void PacketBuffer::Put16(size_t offset, uint32_t v)
{
    m_data[offset] = static_cast<uint8_t>(v >> 8);
    m_data[offset + 1] = static_cast<uint8_t>(v);
}
