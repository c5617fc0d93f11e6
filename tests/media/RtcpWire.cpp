// The tests' own RTCP decoder.
#include "RtcpWire.h"

namespace
{
uint32_t U32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Reads a fixed 24 bytes and can't see the buffer's end, so the caller has to prove the block is
// there first.
RtcpWireBlock Block(const uint8_t* p)
{
    RtcpWireBlock b;
    b.ssrc = U32(p);
    b.fractionLost = p[4];
    uint32_t lost = uint32_t(p[5]) << 16 | uint32_t(p[6]) << 8 | p[7];
    // The count is 24-bit two's complement, so bit 23 is the sign: FF FF FE reads as 16777214,
    // less 16777216 gives -2.
    b.cumulativeLost = (lost & 0x800000) ? int32_t(lost) - 0x1000000 : int32_t(lost);
    b.extendedHighestSeq = U32(p + 8);
    b.jitter = U32(p + 12);
    b.lastSr = U32(p + 16);
    b.delaySinceLastSr = U32(p + 20);
    return b;
}
} // namespace

// Walks the datagram by each packet's own length field. On an error it returns the packets
// finished so far, without the faulty one.
std::vector<RtcpWirePacket> DecodeRtcpWire(const uint8_t* data, size_t size, std::string* error)
{
    std::vector<RtcpWirePacket> out;
    *error = "";
    size_t at = 0;
    while (at < size)
    {
        if (size - at < 4)
            return *error = "trailing bytes", out;
        const uint8_t* p = data + at;
        RtcpWirePacket k;
        k.version = p[0] >> 6;
        k.padding = (p[0] >> 5) & 1;
        k.count = p[0] & 31;
        k.type = p[1];
        k.lengthWords = p[2] << 8 | p[3];
        // The field holds the length in 32-bit words less one, so 6 means 28 bytes. The result is
        // at least 4, so the loop always moves on.
        const size_t bytes = (size_t(k.lengthWords) + 1) * 4;
        if (bytes > size - at)
            return *error = "length past the datagram", out;
        // A bare 4-byte packet, such as a BYE with count 0, has no SSRC and keeps 0.
        if (bytes >= 8)
            k.ssrc = U32(p + 4);
        if (k.type == 200 || k.type == 201)
        {
            const size_t head = k.type == 200 ? 28 : 8;
            // An exact match also covers the fixed reads below: a sender report with 2 blocks must
            // be 28 + 48 = 76 bytes.
            if (head + 24 * size_t(k.count) != bytes)
                return *error = "report count and length disagree", out;
            if (k.type == 200)
            {
                k.ntpSeconds = U32(p + 8);
                k.ntpFraction = U32(p + 12);
                k.rtpTimestamp = U32(p + 16);
                k.packets = U32(p + 20);
                k.octets = U32(p + 24);
            }
            for (int i = 0; i < k.count; ++i)
                k.blocks.push_back(Block(p + head + 24 * size_t(i)));
        }
        else if (k.type == 202 && k.count >= 1)
        {
            size_t i = 8;
            while (i < bytes && p[i] != 0)
            {
                // The first half must come first, since it makes the length byte p[i + 1]
                // readable.
                if (i + 2 > bytes || i + 2 + p[i + 1] > bytes)
                    return *error = "SDES item past the packet", out;
                k.items.emplace_back(p[i], std::string(reinterpret_cast<const char*>(p + i + 2), p[i + 1]));
                i += 2 + p[i + 1];
            }
            // The zero that ends the item list is counted too, so a list ending two bytes short of
            // the packet gives 2.
            for (; i < bytes; ++i)
            {
                if (p[i] != 0)
                    return *error = "non-zero SDES padding", out;
                ++k.sdesPadding;
            }
        }
        else if (k.type == 203)
        {
            if (bytes != 4 + 4 * size_t(k.count))
                return *error = "BYE count and length disagree", out;
        }
        out.push_back(k);
        at += bytes;
    }
    return out;
}
