// The verifier's walk over EBML elements, in 8192-byte blocks, without any
// allocation per element.
#include "media/EbmlWalk.h"

#include <cstring>
#include <vector>

// The marker bit stays in the result, so a valid identifier is never 0 and 0 can mean failure. For
// 0x1A45DFA3 three zeros give 28 value bits, and bit 28 is put back on top.
uint32_t ReadEbmlId(CBitReader& reader)
{
    int zeros = 0;
    for (;;)
    {
        if (reader.BitsLeft() < 1)
            return 0;
        if (reader.ReadBit())
            break;
        if (++zeros > 3)
            return 0;
    }
    const int bits = 7 * (zeros + 1);
    if (reader.BitsLeft() < static_cast<uint64_t>(bits))
        return 0;
    return static_cast<uint32_t>((1ull << bits) | reader.ReadBits(bits));
}

// Unlike an identifier, a size loses its marker: 0x88 gives 8. A result of 0 is either a real zero
// or a failed read.
uint64_t ReadEbmlSize(CBitReader& reader)
{
    int zeros = 0;
    for (;;)
    {
        if (reader.BitsLeft() < 1)
            return 0;
        if (reader.ReadBit())
            break;
        if (++zeros > 7)
            return 0;
    }
    const int bits = 7 * (zeros + 1);
    if (reader.BitsLeft() < static_cast<uint64_t>(bits))
        return 0;
    if (bits <= 28)
        return reader.ReadBits(bits);
    // Here bits is 35 to 56, so the upper 3 to 24 bits are read first and the lower 32 after them.
    uint64_t high = reader.ReadBits(bits - 32);
    return (high << 32) | reader.ReadBits(32);
}

namespace
{
struct OpenElement
{
    uint32_t id;
    uint64_t remaining; // bytes of the element not yet walked
    uint64_t size;
};

// Pointers from Here go stale at the next Refill, which moves the bytes; a listener gets such
// pointers and must copy what it wants to keep.
class CBlock
{
public:
    explicit CBlock(EbmlByteSource& source) : m_source(source) {}
    // Moves the rest to the front and fills up; the bytes now held.
    size_t Refill()
    {
        size_t rest = m_length - m_pos;
        if (rest && m_pos)
            std::memmove(m_data, m_data + m_pos, rest);
        m_pos = 0;
        m_length = rest;
        while (m_length < kEbmlWalkBlock)
        {
            size_t got = m_source.Read(m_data + m_length, kEbmlWalkBlock - m_length);
            if (got == 0)
                break;
            m_length += got;
        }
        return m_length;
    }
    size_t Left() const { return m_length - m_pos; }
    const uint8_t* Here() const { return m_data + m_pos; }
    void Advance(size_t n) { m_pos += n; }

private:
    EbmlByteSource& m_source;
    uint8_t m_data[kEbmlWalkBlock];
    size_t m_length = 0;
    size_t m_pos = 0;
};
} // namespace

int ParseEbmlStream(EbmlByteSource& source, EbmlWalkListener& listener)
{
    CBlock block(source);
    block.Refill();
    {
        CBitReader reader(block.Here(), block.Left());
        if (ReadEbmlId(reader) != 0x1A45DFA3)
            return EbmlWalkNotEbml;
    }
    std::vector<OpenElement> stack; // the open elements, innermost last
    for (;;)
    {
        // A header takes at most 12 bytes, 4 of identifier and 8 of size, so after this it lies in
        // the block in one piece unless the source has ended.
        if (block.Left() < 64)
            block.Refill();
        if (block.Left() == 0)
            return EbmlWalkEnd;
        const int depth = static_cast<int>(stack.size());
        uint32_t id = 0;
        uint64_t size = 0;
        size_t headerLength = 0;
        if (block.Left() >= 3)
        {
            CBitReader reader(block.Here(), block.Left());
            id = ReadEbmlId(reader);
            if (block.Left() - reader.BytePosition() >= 2)
                size = ReadEbmlSize(reader);
            headerLength = reader.BytePosition();
        }
        // These two returns also ensure that an element is open whenever the data path below takes
        // stack.back().
        if (depth == 0 && id == 0)
            return EbmlWalkNoId;
        if (depth == 0 && size == 0)
            return EbmlWalkNoSize;
        // The header length is compared before it is subtracted, so the unsigned difference cannot
        // wrap. With 10 bytes remaining and a header of 3, a size of 7 fits and 8 does not.
        const bool fits = depth == 0 || (stack.back().remaining >= headerLength &&
                                         size <= stack.back().remaining - headerLength);
        // No table says which elements are masters: whatever reads as an identifier with a
        // non-zero size that fits is opened as a child. Otherwise the whole rest of the open
        // element goes out as data.
        if (id != 0 && size != 0 && fits)
        {
            if (int r = listener.OnElement(id, depth, block.Here(), headerLength, EbmlNotifyHeader))
                return r;
            block.Advance(headerLength);
            if (depth > 0)
                stack.back().remaining -= headerLength;
            stack.push_back({id, size, size});
            continue;
        }
        // Data of the open element, to its end.
        OpenElement& open = stack.back();
        while (open.remaining > 0)
        {
            // A source that ends inside an element also gives EbmlWalkEnd, without end notices for
            // the elements still open.
            if (block.Left() == 0 && block.Refill() == 0)
                return EbmlWalkEnd;
            size_t chunk = block.Left() < open.remaining ? block.Left() : static_cast<size_t>(open.remaining);
            if (int r = listener.OnElement(open.id, depth - 1, block.Here(), chunk, EbmlNotifyData))
                return r;
            block.Advance(chunk);
            open.remaining -= chunk;
        }
        // Close every element that is now complete.
        while (!stack.empty() && stack.back().remaining == 0)
        {
            OpenElement done = stack.back();
            stack.pop_back();
            if (int r = listener.OnElement(done.id, static_cast<int>(stack.size()), nullptr, 0, EbmlNotifyEnd))
                return r;
            // The child's header was taken off when it opened, its size only now. A parent with 10
            // bytes left and a child of 3 + 7 goes to 7, then 0, and closes in this same loop.
            if (!stack.empty())
                stack.back().remaining -= done.size;
        }
    }
}
