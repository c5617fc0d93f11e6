// Big-endian bit reader.
#include "media/CBitReader.h"

#include <algorithm>
#include <cstring>

void CBitReader::Init(const uint8_t* data, size_t size)
{
    m_data = data;
    // Null data counts as empty, so the bounds checks elsewhere also keep a null pointer from
    // being read.
    m_size = data ? size : 0;
    m_pos = 0;
    m_bit = 0;
}

uint64_t CBitReader::ReadBits(int n)
{
    if (n <= 0)
        return 0;
    n = std::min(n, 64);
    uint64_t value = 0;
    while (n > 0)
    {
        int avail = 8 - m_bit;
        int take = std::min(avail, n);
        uint32_t byte = m_pos < m_size ? m_data[m_pos] : 0;
        // Takes the next bits below those already used: 4 bits from bit index 2 give avail 6, a
        // shift by 2 and the mask 0x0F.
        uint32_t bits = (byte >> (avail - take)) & ((1u << take) - 1);
        value = (value << take) | bits;
        n -= take;
        m_bit += take;
        if (m_bit == 8)
        {
            m_bit = 0;
            // The position stops at the size, so reading on past the end keeps yielding zeros.
            if (m_pos < m_size)
                ++m_pos;
        }
    }
    return value;
}

void CBitReader::SkipBits(uint64_t n)
{
    // Counted from the start of the current byte: at bit 5, skipping 6 gives 11, one byte on and
    // bit 3.
    uint64_t total = static_cast<uint64_t>(m_bit) + n;
    uint64_t bytes = total / 8;
    if (m_pos >= m_size || bytes >= m_size - m_pos)
    {
        m_pos = m_size;
        m_bit = 0;
        return;
    }
    m_pos += static_cast<size_t>(bytes);
    m_bit = static_cast<int>(total % 8);
}

void CBitReader::SkipBytes(size_t n)
{
    if (m_pos >= m_size || n >= m_size - m_pos)
    {
        m_pos = m_size;
        m_bit = 0;
        return;
    }
    // The bit index is kept, so a reader inside a byte lands at the same bit n bytes on.
    m_pos += n;
}

bool CBitReader::NextByte()
{
    if (m_pos < m_size)
        ++m_pos;
    m_bit = 0;
    return m_pos < m_size;
}

bool CBitReader::SeekByte(size_t position)
{
    // The size itself is accepted, as the end position.
    if (position > m_size)
        return false;
    m_pos = position;
    m_bit = 0;
    return true;
}

bool CBitReader::ReadBytes(void* destination, size_t count)
{
    // Copies from the current byte's start whatever the bit index; on failure nothing moves.
    if (m_pos > m_size || count > m_size - m_pos)
        return false;
    if (count)
        std::memcpy(destination, m_data + m_pos, count);
    m_pos += count;
    return true;
}

uint64_t CBitReader::BitsLeft() const
{
    if (m_pos >= m_size)
        return 0;
    // Bits already used in the current byte are taken off.
    return static_cast<uint64_t>(m_size - m_pos) * 8 - static_cast<uint64_t>(m_bit);
}

size_t CBitReader::BytesLeft() const
{
    return m_pos >= m_size ? 0 : m_size - m_pos;
}
