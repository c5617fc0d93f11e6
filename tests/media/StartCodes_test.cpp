// Start-code search and the MPEG-1/2 headers.
#include "media/StartCodes.h"

#include "media/Mpeg12Header.h"
#include "media/StreamFrame.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

TEST(StartCodes, BitLength)
{
    // The length is the position of the highest set bit, counted from 1: 1000 lies between 512 and
    // 1024 and needs 10 bits. Zero has no set bit and gives 0.
    const std::pair<uint32_t, int> cases[] = {{0, 0},     {1, 1},      {2, 2},
                                              {1000, 10}, {65535, 16}, {0xFFFFFFFFu, 32}};
    for (auto [value, bits] : cases)
    {
        SCOPED_TRACE(value);
        EXPECT_EQ(bits, BitLength(value));
    }
}

// FindStartCode gives where 00 00 01 begins and wants a code byte after it; NextStartCodeOffset
// gives the offset just past the prefix and wants none. So {7, 0, 0, 1} is kNoStartCode for one
// and 4 for the other. An offset past a prefix is at least 3, which leaves 0 free to mean none.
TEST(StartCodes, FindAndNextOffset)
{
    struct Case
    {
        const char* m_name;
        Bytes m_data;
        size_t m_find;
        size_t m_next;
    };
    const Case cases[] = {
        {"at start", {0, 0, 1, 0xB3, 5}, 0, 3},
        {"four-byte form", {0, 0, 0, 1, 0xB6}, 1, 4},
        {"after eight clear bytes", {9, 9, 9, 9, 9, 9, 9, 9, 9, 0, 0, 1, 0x20}, 9, 12},
        {"prefix without code byte", {7, 0, 0, 1}, kNoStartCode, 4},
        {"none", {1, 2, 3, 0, 0, 2, 0, 1}, kNoStartCode, 0},
        {"empty", {}, kNoStartCode, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        EXPECT_EQ(c.m_find, FindStartCode(c.m_data.data(), c.m_data.size()));
        EXPECT_EQ(c.m_next, NextStartCodeOffset(c.m_data.data(), c.m_data.size()));
    }
    // Every position of a start code in a long clear run is found.
    for (size_t at = 0; at < 40; ++at)
    {
        // The filler is neither 0 nor 1, so it can't form a prefix by itself, and 48 bytes leave
        // room for a code byte even at position 39.
        Bytes d(48, 0x77);
        d[at] = 0;
        d[at + 1] = 0;
        d[at + 2] = 1;
        EXPECT_EQ(at, FindStartCode(d.data(), d.size())) << at;
    }
}

// The search agrees with a byte-by-byte one on data full of zero bytes and
// start codes, from every offset, including prefixes that straddle the
// groups the search tests at once and prefixes at the very end.
TEST(StartCodes, FindAgreesWithAPlainSearch)
{
    // A fixed seed gives the same data on every run, so the length, round and offset in a failure
    // message are enough to repeat it.
    std::mt19937 gen(11);
    // Lengths 0 and 3 are too short for any start code, and 4 holds exactly one.
    for (size_t length : {size_t(0), size_t(3), size_t(4), size_t(17), size_t(18), size_t(33), size_t(200)})
    {
        for (int round = 0; round < 20; ++round)
        {
            Bytes d(length);
            for (auto& b : d)
            {
                const unsigned r = gen() % 8;
                // Half the bytes are 0 and a quarter are 1, so about one position in sixteen
                // starts a prefix; uniform bytes would hardly ever make one.
                b = r < 4 ? 0 : r < 6 ? 1 : static_cast<uint8_t>(gen());
            }
            // Runs up to and including `length`, where nothing is left to search and the answer
            // must be kNoStartCode.
            for (size_t from = 0; from <= length; ++from)
            {
                size_t plain = kNoStartCode;
                // The 4 asks for the code byte behind the prefix; the loop for plainNext below
                // asks for 3, as a prefix at the very end counts there.
                for (size_t p = from; p + 4 <= length && plain == kNoStartCode; ++p)
                    if (d[p] == 0 && d[p + 1] == 0 && d[p + 2] == 1)
                        plain = p;
                ASSERT_EQ(plain, FindStartCode(d.data(), d.size(), from))
                    << "length " << length << " round " << round << " from " << from;
            }
            size_t plainNext = 0;
            for (size_t p = 0; p + 3 <= length && plainNext == 0; ++p)
                if (d[p] == 0 && d[p + 1] == 0 && d[p + 2] == 1)
                    plainNext = p + 3;
            ASSERT_EQ(plainNext, NextStartCodeOffset(d.data(), d.size())) << "length " << length;
        }
    }
}

TEST(StartCodes, Mpeg4UserData)
{
    struct Case
    {
        const char* m_name;
        Bytes m_data;
        HRESULT m_result;
        size_t m_offset;
        size_t m_count;
    };
    // The data begins after the four-byte start code. With a start code behind it, it ends there:
    // 6 - 4 = 2 bytes. Without one it stops four bytes before the end: 10 - 4 - 4 = 2. For five
    // bytes that sum would be negative, and the count must be 0.
    const Case cases[] = {
        {"ends at next start code", {0, 0, 1, 0xB2, 'a', 'b', 0, 0, 1, 0xB6, 1}, S_OK, 4, 2},
        {"runs to four before the end", {0, 0, 1, 0xB2, 'a', 'b', 'c', 'd', 'e', 'f'}, S_OK, 4, 2},
        {"short block at the end", {0, 0, 1, 0xB2, 'a'}, S_OK, 4, 0},
        {"none", {0, 0, 1, 0xB6, 'a', 'b'}, E_FAIL, 0, 0},
        {"too short", {0, 0, 1, 0xB2}, E_FAIL, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        const uint8_t* p = nullptr;
        // A value no row expects, so a count that was never written shows up, even where 0 is
        // right.
        size_t n = 99;
        ASSERT_EQ(c.m_result, FindMpeg4UserData(c.m_data.data(), c.m_data.size(), &p, &n));
        if (c.m_result == S_OK)
        {
            EXPECT_EQ(c.m_data.data() + c.m_offset, p);
            EXPECT_EQ(c.m_count, n);
        }
    }
}

TEST(StartCodes, PlainPictureData)
{
    struct Case
    {
        const char* m_name;
        int m_codec;
        Bytes m_data;
        bool m_plain;
    };
    // For MPEG-2 the first start code decides: a sequence header makes the answer false although a
    // picture follows. For MPEG-4 user data is passed over and the code after it decides, so user
    // data alone is not enough.
    const Case cases[] = {
        {"mpeg2 picture first", CodecMpeg2, {0, 0, 1, 0xB5, 0, 0, 1, 0x00, 1, 2}, true},
        {"mpeg2 sequence first", CodecMpeg2, {0, 0, 1, 0xB3, 0, 0, 1, 0x00, 1, 2}, false},
        {"mpeg2 no start code", CodecMpeg2, {1, 2, 3, 4, 5}, false},
        {"mpeg4 plane", CodecMpeg4, {0, 0, 1, 0xB6, 0x50}, true},
        {"mpeg4 group", CodecMpeg4, {0, 0, 1, 0xB3, 0x50}, true},
        {"mpeg4 user data then plane", CodecMpeg4, {0, 0, 1, 0xB2, 'x', 0, 0, 1, 0xB6, 0}, true},
        {"mpeg4 user data alone", CodecMpeg4, {0, 0, 1, 0xB2, 'x', 'y', 'z'}, false},
        {"mpeg4 layer", CodecMpeg4, {0, 0, 1, 0x20, 0x50}, false},
        {"h264", CodecH264, {0, 0, 1, 0x65, 0x50}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        EXPECT_EQ(c.m_plain, IsPlainPictureData(c.m_codec, c.m_data.data(), c.m_data.size()));
    }
}

TEST(Mpeg12Header, SequenceHeaderFramePeriod)
{
    struct Case
    {
        int m_rateCode;
        int m_period;
    };
    // Periods are whole milliseconds, cut and not rounded: code 4 is 30000/1001 frames a second,
    // 33.37 ms, and gives 33; code 1 is 41.7 ms and gives 41. Codes outside 1 to 8 give 40.
    const Case cases[] = {{3, 40}, {1, 41}, {0, 40}, {4, 33}, {6, 20}, {8, 16}, {9, 40}, {15, 40}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_rateCode);
        // Width and height are 12 bits each, packed into 2D 02 40: 0x2D0 is 720 and 0x240 is 576.
        // The rate code is the low half of the next byte. The leading FF makes the parser search
        // for the header.
        Bytes d = {0xFF, 0, 0, 1, 0xB3, 0x2D, 0x02, 0x40, uint8_t(0x20 | c.m_rateCode), 0, 0};
        int w = 0, h = 0, period = 0;
        ASSERT_EQ(S_OK, ParseMpeg12SequenceHeader(d.data(), d.size(), &w, &h, &period));
        EXPECT_EQ(720, w);
        EXPECT_EQ(576, h);
        EXPECT_EQ(c.m_period, period);
    }
    // Ends just before the byte with the rate code, so the size alone must not be enough.
    Bytes cut = {0, 0, 1, 0xB3, 0x2D, 0x02, 0x40};
    int w, h, p;
    EXPECT_EQ(E_FAIL, ParseMpeg12SequenceHeader(cut.data(), cut.size(), &w, &h, &p));
}

TEST(Mpeg12Header, PictureHeader)
{
    struct Case
    {
        const char* m_name;
        Bytes m_data;
        int m_result;
        int m_type;
        int m_temporalReference;
    };
    const Case cases[] = {
        {"I behind sequence", {0, 0, 1, 0xB3, 1, 2, 0, 0, 1, 0x00, 0x01, 0x48, 0}, 1, PictureI, 5},
        {"P behind sequence", {0, 0, 1, 0xB3, 1, 2, 0, 0, 1, 0x00, 0x01, 0x50, 0}, 0, PictureP, 5},
        {"B alone", {0, 0, 1, 0x00, 0xFF, 0xD8, 0}, 2, PictureB, 1023},
        {"D alone", {0, 0, 1, 0x00, 0x00, 0x20, 0}, 2, PictureD, 0},
        {"invalid type", {0, 0, 1, 0x00, 0x00, 0x38, 0}, 0, -1, -1},
        {"none", {0, 0, 1, 0xB5, 0x00, 0x38, 0}, 0, -1, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        int type = -1, tr = -1;
        EXPECT_EQ(c.m_result, ParseMpeg12PictureHeader(c.m_data.data(), c.m_data.size(), &type, &tr));
        // Tests the expected type and not the result, because the P row returns 0 and must still
        // fill in both outputs.
        if (c.m_type >= 0)
        {
            EXPECT_EQ(c.m_type, type);
            EXPECT_EQ(c.m_temporalReference, tr);
        }
    }
}

TEST(Mpeg12Header, RateAndTypeTables)
{
    int num = 0, den = 0;
    ASSERT_TRUE(MpegFrameRate(4, &num, &den));
    EXPECT_EQ(30000, num);
    EXPECT_EQ(1001, den);
    // 0 and 9 lie just outside the valid codes 1 to 8.
    EXPECT_FALSE(MpegFrameRate(0, &num, &den));
    EXPECT_FALSE(MpegFrameRate(9, &num, &den));
    int type = -1;
    EXPECT_FALSE(MpegPictureType(7, &type));
    // A refused type still writes its output: callers that ignore the false result get PictureP.
    EXPECT_EQ(PictureP, type);
}
} // namespace
