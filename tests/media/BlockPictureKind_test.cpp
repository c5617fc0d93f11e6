// Frame kind and picture type of pictures taken from Matroska blocks, under
// both readers' MPEG-4 rules.
#include "media/BlockPictureKind.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

// Runs a table of small hand-made pictures through ClassifyBlockPicture and compares its result,
// frame kind, picture type and picture offset with each row. The MPEG-4 rows give the same bytes
// to both key rules, which shows where the rules agree and where they differ. Each row gets its
// own StreamFrame, so nothing carries over from one to the next.
struct Case
{
    const char* m_name;
    int32_t m_codec;
    Bytes m_data;
    EMpeg4KeyRule m_rule;
    HRESULT m_result;
    int32_t m_frameKind;
    int32_t m_pictureType;
    uint32_t m_pictureOffset;
};

// MPEG-4: a video object layer start, then planes whose first byte after
// the start code holds the coding type in its top two bits (I 00, P 01).
const Bytes kVol = {0, 0, 1, 0x20, 0x00, 0x84};
const Bytes kIPlane = {0, 0, 1, 0xB6, 0x10, 0x20, 0x30};
const Bytes kPPlane = {0, 0, 1, 0xB6, 0x50, 0x20, 0x30};

Bytes Join(const Bytes& a, const Bytes& b)
{
    Bytes all = a;
    all.insert(all.end(), b.begin(), b.end());
    return all;
}

// Under PlaneType the plane decides: kIPlane alone is a key frame and kVol alone fails. Under
// Headers the layer start decides: kIPlane alone is FrameOther though still PictureI, and kVol
// alone is a key frame with picture type 0. With both parts present the rules agree, and the
// offset is 6, the length of kVol.
TEST(BlockPictureKind, ClassifiesEachCodecUnderEachRule)
{
    using R = EMpeg4KeyRule;
    const Bytes mpeg2Key = {0, 0, 1, 0xB3, 0x16, 0x01, 0x20, 0x13, 0xFF, 0xFF, 0xE0, 0x18,
                            0, 0, 1, 0x00, 0x01, 0x48, 0xFF, 0xFF};
    const Bytes mpeg2P = {0, 0, 1, 0x00, 0x00, 0x90, 0xFF, 0xFF};
    const Case cases[] = {
        {"mpeg2 sequence and I picture", CodecMpeg2, mpeg2Key, R::PlaneType, S_OK, FrameKey, PictureI, 0},
        {"mpeg2 plain P picture", CodecMpeg2, mpeg2P, R::Headers, S_OK, FrameOther, PictureP, 0},
        {"mpeg4 layer and I plane, plane rule", CodecMpeg4, Join(kVol, kIPlane), R::PlaneType, S_OK, FrameKey,
         PictureI, 6},
        {"mpeg4 layer and I plane, header rule", CodecMpeg4, Join(kVol, kIPlane), R::Headers, S_OK, FrameKey,
         PictureI, 6},
        {"mpeg4 plain P plane, plane rule", CodecMpeg4, kPPlane, R::PlaneType, S_OK, FrameOther, PictureP, 0},
        {"mpeg4 plain P plane, header rule", CodecMpeg4, kPPlane, R::Headers, S_OK, FrameOther, PictureP, 0},
        // The rules part here: an I plane without headers.
        {"mpeg4 plain I plane, plane rule", CodecMpeg4, kIPlane, R::PlaneType, S_OK, FrameKey, PictureI, 0},
        {"mpeg4 plain I plane, header rule", CodecMpeg4, kIPlane, R::Headers, S_OK, FrameOther, PictureI, 0},
        {"mpeg4 layer without plane, plane rule", CodecMpeg4, kVol, R::PlaneType, E_FAIL, 0, 0, 0},
        {"mpeg4 layer without plane, header rule", CodecMpeg4, kVol, R::Headers, S_OK, FrameKey, 0, 0},
        {"motion jpeg", CodecMjpeg, {0xFF, 0xD8, 0xFF, 0xD9}, R::PlaneType, S_OK, FrameKey, PictureI, 0},
        {"h264 idr slice", CodecH264, {0, 0, 0, 1, 0x65, 0x88}, R::Headers, S_OK, FrameKey, PictureI, 0},
        {"h264 other slice", CodecH264, {0, 0, 0, 1, 0x41, 0x9A}, R::PlaneType, S_OK, FrameOther, PictureP, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        StreamFrame frame;
        // 64 bytes hold every row; the longest, mpeg2Key, has 20.
        ASSERT_EQ(S_OK, frame.Alloc(64));
        std::memcpy(frame.m_data, c.m_data.data(), c.m_data.size());
        frame.m_length = static_cast<uint32_t>(c.m_data.size());
        // The codec and length are inputs and must be set before the call.
        frame.m_codecKind = c.m_codec;
        frame.m_frameKind = 0;
        EXPECT_EQ(c.m_result, ClassifyBlockPicture(frame, c.m_rule));
        // The outputs are compared only on success, so the zeros in the E_FAIL row are never
        // checked.
        if (c.m_result == S_OK)
        {
            EXPECT_EQ(c.m_frameKind, frame.m_frameKind);
            EXPECT_EQ(c.m_pictureType, frame.m_pictureType);
            EXPECT_EQ(c.m_pictureOffset, frame.m_pictureOffset);
        }
        // The EXPECT_ checks above do not leave the loop, so the buffer is freed even when a row
        // fails them.
        frame.Free();
    }
}
} // namespace
