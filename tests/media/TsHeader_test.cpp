// Transport-stream packet and PES headers.
#include "media/TsHeader.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

// The bytes after `head` are 0xFF, so a field that a row leaves out reads as all ones and not as
// zero. `head` must not be longer than kTsPacketSize.
Bytes Packet(std::initializer_list<uint8_t> head)
{
    Bytes p(kTsPacketSize, 0xFF);
    std::copy(head.begin(), head.end(), p.begin());
    return p;
}

TEST(TsHeader, PacketHeader)
{
    struct Case
    {
        const char* m_name;
        Bytes m_packet;
        HRESULT m_result;
        int m_pid;
        int m_payloadOffset;
        bool m_pcr;
        int64_t m_pcrBase;
    };
    // In the second row the adaptation field is its length byte plus 7 bytes, so the payload
    // starts at 4 + 1 + 7 = 12. The PCR base has 33 bits: 0x80 in its first byte is bit 32 and
    // 0x80 in its fifth is bit 0. A field length of 184 would end at 189, past the packet.
    const Case cases[] = {
        {"payload only", Packet({0x47, 0x41, 0x00, 0x10}), S_OK, 0x100, 4, false, 0},
        {"adaptation with pcr", Packet({0x47, 0x01, 0x00, 0x30, 7, 0x10, 0x80, 0, 0, 0, 0x80}), S_OK, 0x100,
         12, true, (int64_t(1) << 32) | 1},
        {"adaptation without pcr", Packet({0x47, 0x1F, 0xFF, 0x30, 1, 0x00}), S_OK, 0x1FFF, 6, false, 0},
        {"adaptation too long", Packet({0x47, 0x01, 0x00, 0x30, 184}), E_FAIL, 0, 0, false, 0},
        {"no sync byte", Packet({0x46, 0x01, 0x00, 0x10}), E_FAIL, 0, 0, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        TsPacketHeader h;
        // Starts as the opposite of the expected answer, so a successful parse that leaves it
        // unwritten fails the row.
        bool pcr = !c.m_pcr;
        ASSERT_EQ(c.m_result, ParseTsHeader(c.m_packet.data(), c.m_packet.size(), &h, &pcr));
        if (c.m_result != S_OK)
            continue;
        EXPECT_EQ(c.m_pid, h.m_pid);
        EXPECT_EQ(c.m_payloadOffset, h.m_payloadOffset);
        EXPECT_EQ(c.m_pcr, pcr);
        EXPECT_EQ(c.m_pcrBase, h.m_pcrBase);
    }
}

TEST(TsHeader, PesStart)
{
    struct Case
    {
        const char* m_name;
        uint8_t m_streamId;
        HRESULT m_result;
        int m_type;
        int m_offset;
    };
    // An accepted stream moves the offset past 9 fixed header bytes and the 5 optional ones
    // announced by the last byte of the packet's head. A refused one leaves it at 4, though the
    // type is still reported for the private and padding streams.
    const Case cases[] = {
        {"video", 0xE0, S_OK, PesVideo, 4 + 9 + 5},  {"audio", 0xC3, S_OK, PesAudio, 4 + 9 + 5},
        {"private 1", 0xBD, E_FAIL, PesPrivate1, 4}, {"padding", 0xBE, E_FAIL, PesPadding, 4},
        {"private 2", 0xBF, E_FAIL, PesPrivate2, 4}, {"system", 0xBC, E_FAIL, 0, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        Bytes p = Packet({0x47, 0x41, 0x00, 0x10, 0, 0, 1, c.m_streamId, 0, 0, 0x80, 0x80, 5});
        int offset = 4;
        int type = 0;
        EXPECT_EQ(c.m_result, ParsePesStart(p.data(), p.size(), &offset, &type));
        EXPECT_EQ(c.m_type, type);
        EXPECT_EQ(c.m_offset, offset);
    }
    Bytes p = Packet({0x47});
    int offset = 188, type = 0;
    EXPECT_EQ(E_FAIL, ParsePesStart(p.data(), p.size(), &offset, &type));
    offset = 184; // a header length pointing past the packet
    // Start code and stream id fill the last four bytes, 184 to 187. The header length byte would
    // be at 184 + 8 = 192, outside the packet.
    p[184] = 0, p[185] = 0, p[186] = 1, p[187] = 0xE0;
    EXPECT_EQ(E_FAIL, ParsePesStart(p.data(), p.size(), &offset, &type));
}
} // namespace
