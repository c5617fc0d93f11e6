// Pictures nothing refers to, told from their own bytes, against ffprobe's
// picture types on streams ffmpeg encodes at test time (B pictures of
// MPEG-4 Part 2, MPEG-2 and H.264 without pyramid are never references),
// and on hand-made headers for what the encoders do not make.
#include "receiver/RcvPictureKind.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/media/RecTestUtil.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace
{
// Checks RcvIsNonReferencePicture, which takes a codec and one picture's bytes, in two ways. The
// parameterised test encodes a stream for each row, asks ffprobe for the picture types and pairs
// them with the encoded pictures by byte position, expecting true for type B alone. The table test
// passes short hand-written sequences, some cut off or empty. Where the bytes do not settle the
// matter the expected answer is false, which treats the picture as one that others may need.
struct StreamRow
{
    const char* name;
    const char* encoder;
    const char* format;
    RcvPictureCodec codec;
    const char* extra;
};

class RcvPictureKindStream : public ::testing::TestWithParam<StreamRow>
{
};
} // namespace

TEST_P(RcvPictureKindStream, NonReferenceIsEveryBPictureAndNothingElse)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
    const StreamRow& row = GetParam();
    TempDir dir;
    EncodedStream stream;
    ASSERT_TRUE(EncodeStream(dir.Path(), row.encoder, row.format, 40, 12, stream, row.extra));
    const std::string path = dir.File(std::string("stream.") + row.format);
    WriteFileBytes(path, stream.m_bytes);
    // ffmpeg writes this format under the name mpeg2video but reads it back with the demuxer
    // called mpegvideo; the other formats use one name for both.
    const std::string demuxer =
        std::string(row.format) == "mpeg2video" ? std::string("mpegvideo") : std::string(row.format);
    // Keyed by position because ffprobe lists frames in display order, which B pictures make
    // differ from the order in the file.
    std::map<size_t, std::string> typeAt; // packet position -> picture type
    for (const ProbeEntry& frame : Probe(path, "frame", "-f " + demuxer))
        typeAt[std::stoul(frame.at("pkt_pos"))] = frame.at("pict_type");
    // Equal counts rule out frames that were lost or that share a position.
    ASSERT_EQ(typeAt.size(), stream.m_pictures.size());
    size_t at = 0;
    int bPictures = 0;
    for (size_t i = 0; i < stream.m_pictures.size(); ++i)
    {
        const std::vector<uint8_t>& bytes = stream.m_pictures[i].m_bytes;
        // The picture holding the packet's first byte (the first one also
        // holds the stream headers).
        auto type = typeAt.upper_bound(at + bytes.size() - 1);
        // The search finds the first packet starting after the picture's last byte, and the step
        // back gives the one before it. For 500 bytes at offset 1000 it looks past 1499 and steps
        // back to the packet at 1000. If it found begin(), there would be nothing to step back to.
        ASSERT_NE(type, typeAt.begin());
        --type;
        const bool b = type->second == "B";
        bPictures += b ? 1 : 0;
        EXPECT_EQ(RcvIsNonReferencePicture(row.codec, bytes.data(), bytes.size()), b)
            << "picture " << i << " (" << type->second << ")";
        // The offsets rely on the pictures lying end to end in the written file.
        at += bytes.size();
    }
    // Without B pictures, a function that always answered false would pass.
    EXPECT_GT(bPictures, 0) << "the stream has no B pictures to tell";
}

// b-adapt=0 makes x264 place B pictures in a fixed pattern instead of choosing by content. The row
// names become test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, RcvPictureKindStream,
    ::testing::Values(StreamRow{"Mpeg4", "mpeg4", "m4v", RcvPictureCodec::Mpeg4, "-bf 2"},
                      StreamRow{"Mpeg2", "mpeg2video", "mpeg2video", RcvPictureCodec::Mpeg12, "-bf 2"},
                      StreamRow{"H264", "libx264", "h264", RcvPictureCodec::H264,
                                "-bf 3 -x264-params b-adapt=0:b-pyramid=none"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RcvPictureKind, HandMadeHeaders)
{
    // When a picture holds several slices or VOPs, one that can be a reference is enough to make
    // the whole picture false.
    const struct
    {
        const char* name;
        RcvPictureCodec codec;
        // In the MPEG-2 rows the type is the three bits after a ten-bit counter: 0x18 gives 3, a B
        // picture, and 0x10 gives 2, a P picture.
        std::vector<uint8_t> bytes;
        bool nonReference;
    } rows[] = {
        {"H.264 slice, nal_ref_idc 0", RcvPictureCodec::H264, {0, 0, 0, 1, 0x01, 0x9A}, true},
        {"H.264 slice, nal_ref_idc 2", RcvPictureCodec::H264, {0, 0, 0, 1, 0x41, 0x9A}, false},
        {"H.264 IDR", RcvPictureCodec::H264, {0, 0, 1, 0x65, 0x88}, false},
        {"H.264 two slices, the second a reference", RcvPictureCodec::H264,
         {0, 0, 1, 0x01, 0x9A, 0, 0, 1, 0x21, 0x9A}, false},
        {"H.264 SEI and a non-reference slice", RcvPictureCodec::H264, {0, 0, 1, 0x06, 5, 0, 0, 1, 0x01, 0x9A},
         true},
        {"H.264 no slice", RcvPictureCodec::H264, {0, 0, 1, 0x06, 5, 1}, false},
        {"H.264 start code at the very end", RcvPictureCodec::H264, {0x01, 0x9A, 0, 0, 1}, false},
        {"MPEG-4 B-VOP", RcvPictureCodec::Mpeg4, {0, 0, 1, 0xB6, 0x80}, true},
        {"MPEG-4 S-VOP", RcvPictureCodec::Mpeg4, {0, 0, 1, 0xB6, 0xC0}, false},
        {"MPEG-4 packed P and B", RcvPictureCodec::Mpeg4, {0, 0, 1, 0xB6, 0x40, 0, 0, 1, 0xB6, 0x80}, false},
        {"MPEG-4 VOP header cut short", RcvPictureCodec::Mpeg4, {0, 0, 1, 0xB6}, false},
        {"MPEG-2 B picture", RcvPictureCodec::Mpeg12, {0, 0, 1, 0x00, 0x00, 0x18}, true},
        {"MPEG-2 P picture", RcvPictureCodec::Mpeg12, {0, 0, 1, 0x00, 0x00, 0x10}, false},
        {"MPEG-2 picture header cut short", RcvPictureCodec::Mpeg12, {0, 0, 1, 0x00, 0x00}, false},
        {"another codec", RcvPictureCodec::Other, {0, 0, 1, 0x01, 0x9A}, false},
        {"nothing", RcvPictureCodec::H264, {}, false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        // For the empty row data() may be null with size 0, so the function must not read before
        // checking the size.
        EXPECT_EQ(RcvIsNonReferencePicture(row.codec, row.bytes.data(), row.bytes.size()), row.nonReference);
    }
}
