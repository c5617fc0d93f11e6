// The recording reader over ".rec" images written by the image writer from
// streams ffmpeg encodes at test time.
#include "media/CSelvoRecFilter.h"

#include "tests/media/MediaTestUtil.h"
#include "tests/media/RecTestUtil.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
struct StreamKind
{
    const char* m_name;
    const char* m_encoder;
    const char* m_format;
    int m_compression;
    int32_t m_codec;
};

const StreamKind kMpeg4{"mpeg4", "mpeg4", "m4v", 6, CodecMpeg4};
const StreamKind kMpeg2{"mpeg2", "mpeg2video", "mpeg2video", 4, CodecMpeg2};
const StreamKind kMpeg1{"mpeg1", "mpeg1video", "mpeg1video", 3, CodecMpeg1};

struct ImageCase
{
    const char* m_name;
    StreamKind m_kind;
    int m_generation;
    bool m_scrambled;
    bool m_encrypted;
    bool m_passwordDigest;
};

class RecReaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!HaveTool("ffmpeg") || !HaveTool("ffprobe"))
            GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    }

    // Encodes and writes an image; the stream is kept in m_stream.
    std::string MakeImage(const ImageCase& c, const std::string& password = "secret", int frames = 60)
    {
        EXPECT_TRUE(EncodeStream(m_dir.Path(), c.m_kind.m_encoder, c.m_kind.m_format, frames, 12, m_stream));
        RecImageSpec spec;
        spec.m_options.m_generation = c.m_generation;
        spec.m_options.m_payloadKiB = 8;
        spec.m_options.m_name = "Gate ä";
        spec.m_options.m_description = "North entrance";
        spec.m_options.m_scrambled = c.m_scrambled;
        spec.m_options.m_encrypted = c.m_encrypted;
        spec.m_options.m_passwordDigest = c.m_passwordDigest;
        if (c.m_encrypted || c.m_passwordDigest)
            spec.m_options.m_password = password;
        spec.m_compression = c.m_kind.m_compression;
        spec.m_bitRate = 1500000;
        spec.m_value = 77;
        const std::string path = m_dir.File(std::string(c.m_name) + ".rec");
        EXPECT_TRUE(WriteRecImage(path, spec, m_stream));
        return path;
    }

    TempDir m_dir;
    EncodedStream m_stream;
};

void ExpectFrame(const StreamFrame& frame, const ExpectedPicture& expected, int32_t codec)
{
    ASSERT_EQ(frame.m_length, expected.m_bytes.size());
    EXPECT_EQ(0, std::memcmp(frame.m_data, expected.m_bytes.data(), frame.m_length));
    EXPECT_EQ(frame.m_time, expected.m_time);
    EXPECT_EQ(frame.m_frameKind == FrameKey, expected.m_key);
    EXPECT_EQ(frame.m_pictureType, expected.m_key ? PictureI : PictureP);
    EXPECT_EQ(frame.m_codecKind, codec);
    EXPECT_EQ(frame.m_duration, kTestPeriod);
}
} // namespace

class RecReaderImages : public RecReaderTest, public ::testing::WithParamInterface<ImageCase>
{
};

TEST_P(RecReaderImages, EveryPictureReadsBackAsWritten)
{
    const ImageCase c = GetParam();
    const std::string path = MakeImage(c);
    CSelvoRecFilter reader;
    if (c.m_encrypted || c.m_passwordDigest)
        reader.SetPassword("secret");
    ASSERT_EQ(reader.LoadFromPath(path), S_OK);
    EXPECT_EQ(reader.GetSourceKind(), c.m_generation);
    EXPECT_EQ(reader.GetCodecKind(), c.m_kind.m_codec);

    int compression = 0, width = 0, height = 0, group = 0, container = -1;
    int64_t bitRate = 0, duration = 0;
    int32_t value = 0;
    reader.GetStreamInfo(&compression, &width, &height, &bitRate, &duration, &group, &container, &value, nullptr);
    EXPECT_EQ(compression, c.m_kind.m_compression);
    EXPECT_EQ(duration, kTestPeriod);
    EXPECT_EQ(value, 77);
    EXPECT_EQ(container, 0);
    EXPECT_EQ(group, 12);
    if (c.m_kind.m_codec == CodecMpeg4 || c.m_generation == 2)
    {
        EXPECT_EQ(width, c.m_kind.m_codec == CodecMpeg4 ? 176 : 176);
        EXPECT_EQ(height, 144);
    }

    RecordingInfo info = reader.GetRecordingDetails();
    EXPECT_EQ(info.m_name, "Gate ä");
    EXPECT_EQ(info.m_description, "North entrance");
    EXPECT_EQ(info.m_startTime, kTestStart);
    EXPECT_EQ(info.m_recordKiB, 8);

    StreamFrame frame;
    ASSERT_EQ(frame.Alloc(1000), S_OK); // small on purpose: the frame grows
    size_t i = 0;
    HRESULT r;
    while ((r = reader.ReadNextFrame(frame, nullptr)) == S_OK)
    {
        ASSERT_LT(i, m_stream.m_pictures.size());
        SCOPED_TRACE(i);
        if (i + 1 < m_stream.m_pictures.size())
            ExpectFrame(frame, m_stream.m_pictures[i], c.m_kind.m_codec);
        ++i;
    }
    EXPECT_EQ(r, S_FALSE);
    // The last picture has no start code behind it unless the stream ends
    // with a sequence end code.
    EXPECT_GE(i + 1, m_stream.m_pictures.size());
    int status = -1;
    bool isProtected = false;
    ASSERT_EQ(reader.GetRecordingInfo(nullptr, nullptr, nullptr, &status, nullptr, &isProtected, nullptr), S_OK);
    EXPECT_EQ(status, RecReadEnd);
    EXPECT_EQ(isProtected, c.m_encrypted || c.m_passwordDigest);
    frame.Free();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RecReaderImages,
    ::testing::Values(ImageCase{"Mpeg4Rfl2", kMpeg4, 2, false, false, false},
                      ImageCase{"Mpeg4Rfl2Scrambled", kMpeg4, 2, true, false, false},
                      ImageCase{"Mpeg4Rfl2Encrypted", kMpeg4, 2, false, true, false},
                      ImageCase{"Mpeg4Rfl2Both", kMpeg4, 2, true, true, true},
                      ImageCase{"Mpeg4Rfle", kMpeg4, 1, false, false, false},
                      ImageCase{"Mpeg4RfleScrambled", kMpeg4, 1, true, false, false},
                      ImageCase{"Mpeg2Rfl2", kMpeg2, 2, false, false, false},
                      ImageCase{"Mpeg2Rfl2Encrypted", kMpeg2, 2, true, true, false},
                      ImageCase{"Mpeg2Rfle", kMpeg2, 1, false, false, false},
                      ImageCase{"Mpeg1Rfl2", kMpeg1, 2, false, false, false}),
    [](const auto& info) { return std::string(info.param.m_name); });
