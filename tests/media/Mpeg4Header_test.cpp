// MPEG-4 layer and plane headers.
#include "media/Mpeg4Header.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

// Writes bit fields most significant first.
class BitWriter
{
public:
    // Fields follow each other without alignment and may cross bytes: after a 1-bit field, Put(1,
    // 4) sets the fifth bit of the byte.
    void Put(uint64_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i)
        {
            // m_bit is the next free bit of the last byte; at 0 that byte is full or there is none
            // yet, so back() below is valid.
            if (m_bit == 0)
                m_bytes.push_back(0);
            if ((value >> i) & 1)
                m_bytes.back() |= uint8_t(0x80 >> m_bit);
            m_bit = (m_bit + 1) % 8;
        }
    }
    // Pads a copy with zeros and does not shorten longer data.
    Bytes Done(size_t padTo)
    {
        Bytes b = m_bytes;
        if (b.size() < padTo)
            b.resize(padTo, 0);
        return b;
    }

private:
    Bytes m_bytes;
    int m_bit = 0;
};

// Builds a layer header field by field in bitstream order; moving or resizing one Put shifts what
// the parser reads behind it. The shape and marker arguments produce the headers that must be
// refused.
Bytes Vol(bool vbv, int shape, bool withVisualObject, bool marker = true)
{
    BitWriter w;
    if (withVisualObject)
    {
        w.Put(0x1B0, 32);
        w.Put(0xF5, 8);
        w.Put(0x1B5, 32);
        w.Put(0, 1);   // no identifier
        w.Put(1, 4);   // video
        w.Put(0, 1);   // no signal type
        // 1 + 4 + 1 + 2 bits make a full byte, which the start code that follows needs.
        w.Put(0x3, 2); // stuffing to the byte
    }
    w.Put(0x100, 32); // video object
    w.Put(0x120, 32); // layer
    w.Put(0, 1);      // random access
    w.Put(1, 8);      // simple object
    w.Put(0, 1);      // no layer identifier
    w.Put(1, 4);      // square pixels
    w.Put(vbv ? 1 : 0, 1);
    if (vbv)
    {
        w.Put(1, 2);  // chroma 4:2:0
        w.Put(1, 1);  // low delay
        w.Put(1, 1);  // vbv parameters
        w.Put(0, 15); // bit rate, first half
        w.Put(1, 1);
        w.Put(2500, 15); // second half: 2500 x 400 = 1,000,000
        w.Put(1, 1);
        // The marker bits inside this stretch are zero as well, and the rows with vbv still expect
        // S_OK.
        w.Put(0, 47); // buffer size and occupancy
    }
    w.Put(shape, 2);
    // The marker argument clears this bit alone; the other markers stay 1.
    w.Put(marker ? 1 : 0, 1);
    w.Put(30000, 16); // time-increment resolution
    w.Put(1, 1);
    w.Put(0, 1); // no fixed rate
    w.Put(1, 1);
    // Width and height take 13 bits each, with a marker bit before, between and behind them.
    w.Put(704, 13);
    w.Put(1, 1);
    w.Put(576, 13);
    w.Put(1, 1);
    w.Put(1, 1); // interlaced
    w.Put(1, 1); // no OBMC
    w.Put(0, 1); // no sprite
    w.Put(0, 1); // 8 bit
    w.Put(1, 1); // quant type
    // Without the optional parts the fields take 134 bits, or 17 bytes. The zeros bring the data
    // to 64 bytes, above the 41 of the "too short" row, so the other refusals come from the
    // header's content.
    return w.Done(64);
}

TEST(Mpeg4Header, VideoObjectLayer)
{
    struct Case
    {
        const char* m_name;
        Bytes m_data;
        HRESULT m_result;
        int64_t m_bitRate;
    };
    const Case cases[] = {
        {"without vbv", Vol(false, 0, false), S_OK, 0},
        {"with vbv", Vol(true, 0, false), S_OK, 1000000},
        {"behind visual object headers", Vol(true, 0, true), S_OK, 1000000},
        {"binary shape", Vol(false, 1, false), E_FAIL, 0},
        {"missing marker", Vol(false, 0, false, false), E_FAIL, 0},
        {"too short", Bytes(41, 0), E_FAIL, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        Mpeg4VolInfo info;
        ASSERT_EQ(c.m_result, ParseMpeg4Vol(c.m_data.data(), c.m_data.size(), &info));
        // A refused header promises nothing about info, so its fields are not compared.
        if (c.m_result != S_OK)
            continue;
        EXPECT_EQ(704, info.m_width);
        EXPECT_EQ(576, info.m_height);
        EXPECT_EQ(30000, info.m_timeIncrementResolution);
        EXPECT_EQ(c.m_bitRate, info.m_bitRate);
        EXPECT_TRUE(info.m_interlaced);
        EXPECT_TRUE(info.m_quantType);
    }
}

TEST(Mpeg4Header, PlaneTypeAndTimeIncrement)
{
    struct Case
    {
        const char* m_name;
        Bytes m_data;
        HRESULT m_result;
        int m_type;
        int m_increment;
    };
    // coding type 01 (P), modulo time base "10", marker, increment 5 in 5 bits.
    const Case cases[] = {
        {"plane", {0, 0, 1, 0xB6, 0b01101001, 0b01000000}, S_OK, 2, 5},
        {"behind user data", {0, 0, 1, 0xB2, 'x', 0, 0, 1, 0xB6, 0b00101001, 0b01000000}, S_OK, 1, 5},
        {"behind group", {0, 0, 1, 0xB3, 0, 0, 0, 1, 0xB6, 0b10010000, 0b00000000}, S_OK, 3, 0},
        {"sprite", {0, 0, 1, 0xB6, 0b11000000, 0}, E_FAIL, 0, 0},
        {"layer", {0, 0, 1, 0x20, 0b01000000, 0}, E_FAIL, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        int type = 0;
        // Both parsers get the same bytes and must agree on the result and the type, which is the
        // 2-bit coding type plus one: 01 gives 2.
        ASSERT_EQ(c.m_result, ParseMpeg4VopType(c.m_data.data(), c.m_data.size(), &type));
        Mpeg4VopInfo vop;
        // The 5 is the width of the increment in bits. In "plane" the bits 01, 10, 1 are followed
        // by 00101, which is 5. In "behind group" the modulo time base is a lone 0, so the bits
        // are 10, 0, 1, 00000 and the increment is 0.
        ASSERT_EQ(c.m_result, ParseMpeg4VopHeader(c.m_data.data(), c.m_data.size(), 5, &vop));
        if (c.m_result == S_OK)
        {
            EXPECT_EQ(c.m_type, type);
            EXPECT_EQ(c.m_type, vop.m_pictureType);
            EXPECT_EQ(c.m_increment, vop.m_timeIncrement);
        }
    }
}

TEST(StreamFrame, ResetAllocAndMpeg2Refusals)
{
    StreamFrame f;
    ASSERT_EQ(S_OK, f.Alloc(64));
    EXPECT_EQ(64u, f.m_capacity);
    EXPECT_EQ(FrameKey, f.m_frameKind);
    EXPECT_EQ(kTemporalReferenceUnset, f.m_temporalReference);
    // The buffer is valid here, so the three refusals below come from the codec kind.
    f.m_codecKind = CodecMpeg2;
    Mpeg4VolInfo vol;
    Mpeg4VopInfo vop;
    EXPECT_EQ(E_FAIL, f.ParseVol(vol));
    EXPECT_EQ(E_FAIL, f.GetVopTimeIncrement(5, vop));
    EXPECT_EQ(E_FAIL, f.FindVopStart());
    f.m_codecKind = CodecMpeg4;
    // The plane's start code 00 00 01 B6 begins at index 5, behind the group header and one zero
    // byte. The expected offset is that of the start code, not of the data behind it.
    const Bytes d = {0, 0, 1, 0xB3, 0, 0, 0, 1, 0xB6, 0x40};
    std::copy(d.begin(), d.end(), f.m_data);
    f.m_length = static_cast<uint32_t>(d.size());
    EXPECT_EQ(S_OK, f.FindVopStart());
    EXPECT_EQ(5u, f.m_pictureOffset);
    // Free must clear the capacity along with the pointer, so that the frame does not claim room
    // it no longer has.
    f.Free();
    EXPECT_EQ(nullptr, f.m_data);
    EXPECT_EQ(0u, f.m_capacity);
}
} // namespace
