// The recorders' "#REC" marker in MPEG-4 user data and H.264 SEI.
#include "media/RecUserData.h"

#include "media/StreamFrame.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

// Checks how the recorders' marker and value are found in single user data blocks and in whole
// MPEG-4 pictures. Small builders put the input together byte by byte around the shared value
// below, and tables pair each input with the expected result. Both tests expect the same number
// from these eight bytes, so changing them means changing the expected number in both.
const Bytes kValue = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

Bytes Sei(size_t sizeBytes)
{
    Bytes b = {6, 5};
    for (size_t i = 1; i < sizeBytes; ++i)
        b.push_back(0xFF);
    // A 0xFF adds 255 to the payload size and the first other byte ends it. 28 covers the
    // identifier, the four marker characters and the eight value bytes. With three size bytes the
    // declared size is 538 though the content stays the same, and the marker must still be found.
    b.push_back(28);
    b.insert(b.end(), std::begin(kRecSeiIdentifier), std::end(kRecSeiIdentifier));
    b.insert(b.end(), {'#', 'R', 'E', 'C'});
    b.insert(b.end(), kValue.begin(), kValue.end());
    return b;
}

TEST(RecUserData, MarkerAndValue)
{
    struct Case
    {
        const char* m_name;
        int m_codec;
        Bytes m_data;
        bool m_marker;
    };
    Bytes mpeg4 = {'#', 'R', 'E', 'C'};
    mpeg4.insert(mpeg4.end(), kValue.begin(), kValue.end());
    Bytes withCode = {0, 0, 1, 0xB2};
    withCode.insert(withCode.end(), mpeg4.begin(), mpeg4.end());
    Bytes wrongId = Sei(1);
    // The identifier starts at index 3, behind the type bytes and the single size byte, so this
    // spoils its third byte.
    wrongId[5] = 'X';
    const Case cases[] = {
        {"mpeg4 bare", CodecMpeg4, mpeg4, true},
        {"mpeg4 with start code", CodecMpeg4, withCode, true},
        {"mpeg4 value cut short", CodecMpeg4, Bytes(mpeg4.begin(), mpeg4.end() - 1), false},
        {"overlay block", CodecMpeg4, {'#', 'C', 'A', 'M', '_', 'O', 'V', 0, 0, 0, 0, 0}, false},
        {"h264 sei", CodecH264, Sei(1), true},
        {"h264 sei long size", CodecH264, Sei(3), true},
        {"h264 wrong identifier", CodecH264, wrongId, false},
        {"h264 only size bytes", CodecH264, {6, 5, 0xFF, 0xFF, 0xFF}, false},
        {"h264 marker without sei", CodecH264, mpeg4, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        // A fresh holder for each case, so that a value read in one cannot show up in the next.
        RecUserDataHolder holder{0, c.m_codec};
        EXPECT_EQ(c.m_marker, IsRecUserData(holder, c.m_data.data(), c.m_data.size()));
        EXPECT_EQ(c.m_marker, ReadRecUserDataValue(holder, c.m_data.data(), c.m_data.size()));
        // Four of the eight bytes make up the value, lowest first 0x55, 0x22, 0x77 and 0x44. Input
        // without a valid marker must leave it at 0.
        EXPECT_EQ(c.m_marker ? 0x44772255u : 0u, holder.m_value);
    }
}

// A picture's user data as the recorders write it: blocks behind 00 00 01 B2,
// then the picture itself.
Bytes Picture(std::initializer_list<std::string_view> blocks)
{
    Bytes b;
    for (std::string_view block : blocks)
    {
        b.insert(b.end(), {0, 0, 1, 0xB2});
        b.insert(b.end(), block.begin(), block.end());
    }
    // This start code also marks the end of the last user data block, so the picture's bytes must
    // not turn up in the text found.
    b.insert(b.end(), {0, 0, 1, 0xB6, 0x10, 0x20, 0x30, 0x40});
    return b;
}

TEST(RecUserData, CamBlockWalk)
{
    const std::string rec = std::string("#REC") + std::string(kValue.begin(), kValue.end());
    struct Case
    {
        const char* m_name;
        Bytes m_data;
        std::string_view m_block;
        bool m_haveRec;
    };
    // The order of blocks matters: a value counts only if it comes before the first "#CAM" text,
    // where the walk stops. "#CA" is too short to be such a text.
    const Case cases[] = {
        {"no user data", Picture({}), "", false},
        {"value only", Picture({rec}), "", true},
        {"value then text", Picture({rec, "#CAM_OV\nNM;0;Gate"}), "#CAM_OV\nNM;0;Gate", true},
        {"the walk ends at the text", Picture({"#CAM_OV\nNM;0;A", rec}), "#CAM_OV\nNM;0;A", false},
        {"first text wins", Picture({"#CAM_OV\nNM;0;A", "#CAM_OV\nNM;0;B"}), "#CAM_OV\nNM;0;A", false},
        {"other blocks passed over", Picture({"vendor", rec, "#CAM"}), "#CAM", true},
        {"short block", Picture({"#CA"}), "", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        const CamUserData found = FindCamUserData(CodecMpeg4, c.m_data.data(), c.m_data.size());
        EXPECT_EQ(c.m_block, found.m_block);
        EXPECT_EQ(c.m_haveRec, found.m_haveRec);
        EXPECT_EQ(c.m_haveRec ? 0x44772255u : 0u, found.m_recValue);
    }
    // A null pointer must give an empty result even when the length says otherwise.
    EXPECT_TRUE(FindCamUserData(CodecMpeg4, nullptr, 10).m_block.empty());
}
} // namespace
