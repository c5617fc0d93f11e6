// The recording reader over Matroska recordings written by the Matroska
// recording writer and over simple EBML images, from streams ffmpeg
// encodes at test time.
#include "media/CSelvoRecFilter.h"

#include "media/MkvTrackNumbers.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/media/RecTestUtil.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
struct MkvCase
{
    const char* m_name;
    const char* m_encoder;
    const char* m_format;
    int32_t m_codec;
    int m_compression;
    bool m_encrypted;
};

class MkvReaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!HaveTool("ffmpeg") || !HaveTool("ffprobe") || !HaveTool("openssl"))
            GTEST_SKIP() << "ffmpeg, ffprobe and openssl are needed";
    }
    std::string Make(const MkvCase& c, int frames = 75)
    {
        EXPECT_TRUE(EncodeStream(m_dir.Path(), c.m_encoder, c.m_format, frames, 12, m_stream));
        const std::string path = m_dir.File(std::string(c.m_name) + ".mkv");
        EXPECT_TRUE(WriteMkvRecording(path, m_stream, c.m_codec, c.m_encrypted ? "secret" : ""));
        return path;
    }
    // Reads every frame; the number read.
    size_t ReadAll(CSelvoRecFilter& reader, size_t from = 0)
    {
        StreamFrame frame;
        EXPECT_EQ(frame.Alloc(100), S_OK);
        size_t i = from;
        HRESULT r;
        while ((r = reader.ReadNextFrame(frame, nullptr)) == S_OK)
        {
            SCOPED_TRACE(i);
            if (i >= m_stream.m_pictures.size())
            {
                ADD_FAILURE() << "more frames than written";
                break;
            }
            const ExpectedPicture& p = m_stream.m_pictures[i];
            EXPECT_EQ(frame.m_length, p.m_bytes.size());
            if (frame.m_length == p.m_bytes.size())
            {
                EXPECT_EQ(0, std::memcmp(frame.m_data, p.m_bytes.data(), frame.m_length));
            }
            EXPECT_EQ(frame.m_time, p.m_time);
            EXPECT_EQ(frame.m_frameKind == FrameKey, p.m_key);
            EXPECT_EQ(frame.m_pictureType, p.m_key ? PictureI : PictureP);
            ++i;
        }
        EXPECT_EQ(r, S_FALSE);
        frame.Free();
        return i - from;
    }
    TempDir m_dir;
    EncodedStream m_stream;
};

// MPEG-2 pictures of `bytes` bytes whose filler holds no start code: a key
// picture behind a sequence header, then predicted pictures.
EncodedStream LargeMpeg2Stream(int pictures, size_t bytes)
{
    EncodedStream stream;
    for (int i = 0; i < pictures; ++i)
    {
        ExpectedPicture p;
        p.m_bytes.resize(bytes);
        for (size_t b = 0; b < bytes; ++b)
            p.m_bytes[b] = static_cast<uint8_t>(0x80 | ((b + static_cast<size_t>(i)) * 13));
        const uint8_t sequence[] = {0, 0, 1, 0xB3, 0x0B, 0x00, 0x90, 0x13, 0xFF, 0xFF, 0xE0, 0x18};
        const uint8_t intra[] = {0, 0, 1, 0x00, 0x00, 0x08};     // coding type 1
        const uint8_t predicted[] = {0, 0, 1, 0x00, 0x00, 0x10}; // coding type 2
        p.m_key = i == 0;
        uint8_t* at = p.m_bytes.data();
        if (p.m_key)
        {
            std::memcpy(at, sequence, sizeof sequence);
            std::memcpy(at + sizeof sequence, intra, sizeof intra);
        }
        else
            std::memcpy(at, predicted, sizeof predicted);
        p.m_time = kTestStart + i * kTestPeriod;
        stream.m_pictures.push_back(std::move(p));
    }
    return stream;
}
} // namespace

class MkvReaderKinds : public MkvReaderTest, public ::testing::WithParamInterface<MkvCase>
{
};

TEST_P(MkvReaderKinds, EveryFrameReadsBackAsWritten)
{
    const MkvCase c = GetParam();
    const std::string path = Make(c);
    CSelvoRecFilter reader;
    if (c.m_encrypted)
        reader.SetPassword("secret");
    ASSERT_EQ(reader.LoadFromPath(path), S_OK);
    EXPECT_EQ(reader.GetSourceKind(), SourceMatroska);
    EXPECT_EQ(reader.GetCodecKind(), c.m_codec);
    int compression = 0, width = 0, height = 0;
    int64_t duration = 0;
    int32_t value = 0;
    reader.GetStreamInfo(&compression, &width, &height, nullptr, &duration, nullptr, nullptr, &value, nullptr);
    EXPECT_EQ(compression, c.m_compression);
    EXPECT_EQ(width, 176);
    EXPECT_EQ(height, 144);
    EXPECT_EQ(duration, kTestPeriod);
    EXPECT_EQ(value, 77);
    RecordingInfo info = reader.GetRecordingDetails();
    EXPECT_EQ(info.m_name, "Gate");
    EXPECT_EQ(info.m_cameraName, "Cam 1");
    EXPECT_EQ(info.m_startTime, kTestStart);
    EXPECT_EQ(info.m_encrypted, c.m_encrypted);
    EXPECT_EQ(ReadAll(reader), m_stream.m_pictures.size());
    if (c.m_codec == CodecMjpeg)
    {
        std::wstring text;
        ASSERT_EQ(reader.GetOverlayText(&text), S_OK);
        EXPECT_EQ(text.rfind(L"#CAM_OV\nOC;0;0;0;0\nUT;0;\nUT;0;\nDT;0;", 0), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, MkvReaderKinds,
    ::testing::Values(MkvCase{"Mpeg4", "mpeg4", "m4v", CodecMpeg4, 6, false},
                      MkvCase{"Mpeg2", "mpeg2video", "mpeg2video", CodecMpeg2, 4, false},
                      MkvCase{"H264", "libx264", "h264", CodecH264, 10, false},
                      MkvCase{"Mjpeg", "mjpeg", "mjpeg", CodecMjpeg, 2, false},
                      MkvCase{"Mpeg4Encrypted", "mpeg4", "m4v", CodecMpeg4, 6, true},
                      MkvCase{"H264Encrypted", "libx264", "h264", CodecH264, 10, true}),
    [](const auto& info) { return std::string(info.param.m_name); });

TEST_F(MkvReaderTest, PasswordsOfAnEncryptedRecording)
{
    const MkvCase c{"Encrypted", "mpeg4", "m4v", CodecMpeg4, 6, true};
    const std::string path = Make(c, 30);
    const std::string shortDigest = m_dir.File("short.mkv");
    ASSERT_TRUE(WriteMkvRecording(shortDigest, m_stream, CodecMpeg4, "secret", 31));
    const std::string noDigest = m_dir.File("nodigest.mkv");
    ASSERT_TRUE(WriteMkvRecording(noDigest, m_stream, CodecMpeg4, "secret", 0));
    struct Row
    {
        const char* m_name;
        const std::string* m_path;
        const char* m_password;
        HRESULT m_load;
    } rows[] = {
        {"correct", &path, "secret", S_OK},
        {"wrong", &path, "Secret", E_ACCESSDENIED},
        {"empty", &path, "", E_ACCESSDENIED},
        {"none", &path, nullptr, E_ACCESSDENIED},
        {"31-byte digest refuses the right one", &shortDigest, "secret", E_ACCESSDENIED},
        {"no digest, right", &noDigest, "secret", S_OK},
        {"no digest, wrong: the length field tells", &noDigest, "wrong", E_ACCESSDENIED},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_name);
        CSelvoRecFilter reader;
        if (row.m_password)
            reader.SetPassword(row.m_password);
        EXPECT_EQ(reader.LoadFromPath(*row.m_path), row.m_load);
    }
}

TEST_F(MkvReaderTest, SeekLandsOnASyncPointAndReadsOnFromThere)
{
    const MkvCase c{"Seek", "mpeg4", "m4v", CodecMpeg4, 6, false};
    const std::string path = Make(c, 150);
    CSelvoRecFilter reader;
    ASSERT_EQ(reader.LoadFromPath(path), S_OK);
    const int64_t last = m_stream.m_pictures.back().m_time;
    struct Row
    {
        const char* m_name;
        int64_t m_target;
    } rows[] = {
        {"start", kTestStart},
        {"before start", kTestStart - 10000000},
        {"middle", kTestStart + 75 * kTestPeriod},
        {"exact picture", kTestStart + 100 * kTestPeriod},
        {"between pictures", kTestStart + 60 * kTestPeriod + kTestPeriod / 2},
        {"end", last},
        {"past the end", last + 100000000},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_name);
        int64_t found = 0;
        ASSERT_EQ(reader.SeekToTime(row.m_target, &found), S_OK);
        // Every seek lands on a cluster's first frame, and reading goes on
        // from exactly that frame.
        ASSERT_EQ((found - kTestStart) % kTestPeriod, 0);
        const size_t index = static_cast<size_t>((found - kTestStart) / kTestPeriod);
        EXPECT_TRUE(m_stream.m_pictures[index].m_key);
        if (row.m_target <= kTestStart)
        {
            EXPECT_EQ(found, kTestStart);
        }
        EXPECT_EQ(ReadAll(reader, index), m_stream.m_pictures.size() - index);
    }
}

TEST_F(MkvReaderTest, StopTimeDeliversTheFrameAtTheStopTime)
{
    const std::string path = Make({"Stop", "mpeg4", "m4v", CodecMpeg4, 6, false}, 30);
    CSelvoRecFilter reader;
    ASSERT_EQ(reader.LoadFromPath(path), S_OK);
    reader.SetStopTime(kTestStart + 10 * kTestPeriod);
    EXPECT_EQ(ReadAll(reader), 11u);
}

TEST_F(MkvReaderTest, SmallestFrameIntervalOfATrack)
{
    const std::string path = Make({"Interval", "mpeg4", "m4v", CodecMpeg4, 6, false}, 60);
    CSelvoRecFilter reader;
    ASSERT_EQ(reader.LoadFromPath(path), S_OK);
    EXPECT_EQ(reader.GetMinFrameInterval(MakeMkvTrackNumber(CodecMpeg4, 0), kTestStart, kTestStart + 100000000), 400000);
    EXPECT_EQ(reader.GetMinFrameInterval(MakeMkvTrackNumber(CodecMpeg2, 0), kTestStart, kTestStart + 100000000), 0);
    // Reading is where it was.
    EXPECT_EQ(ReadAll(reader), m_stream.m_pictures.size());
}

TEST_F(MkvReaderTest, SimpleEbmlImageWhoseFirstClusterTimeIsZeroOpens)
{
    const std::string mkv = Make({"Simple", "mpeg4", "m4v", CodecMpeg4, 6, false}, 40);
    RawRecordingInfo raw;
    raw.m_name = L"Loop recording";
    raw.m_description = L"Yard";
    raw.m_startTime = kTestStart;
    raw.m_endTime = kTestStart + 20000000; // dates keep whole seconds
    raw.m_cameraId = 5;
    raw.m_cameraName = L"Cam 5";
    raw.m_recorderName = L"Recorder";
    raw.m_width = 176;
    raw.m_height = 144;
    raw.m_framePeriodMs = 40;
    raw.m_codecKind = CodecMpeg4;
    const std::string path = m_dir.File("simple.ebml");
    ASSERT_TRUE(WriteSimpleEbmlImage(path, mkv, raw));
    CSelvoRecFilter reader;
    ASSERT_EQ(reader.LoadFromPath(path), S_OK);
    EXPECT_EQ(reader.GetSourceKind(), SourceSimpleEbml);
    RecordingInfo info = reader.GetRecordingDetails();
    EXPECT_EQ(info.m_name, "Loop recording");
    EXPECT_EQ(info.m_recorderName, "Recorder");
    EXPECT_EQ(info.m_timeOffset, 0);
    int compression = 0;
    int64_t bitRate = 0;
    reader.GetStreamInfo(&compression, nullptr, nullptr, &bitRate, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(compression, 6);
    EXPECT_EQ(bitRate, reader.GetFileLength() * 80000000 / 20000000);
    EXPECT_EQ(ReadAll(reader), m_stream.m_pictures.size());
}

// The segment of a long recording is larger than any cluster or header an
// element search looks for; it must open and read through all the same.
TEST_F(MkvReaderTest, RecordingLargerThanFiftyMegabytesReadsThrough)
{
    m_stream = LargeMpeg2Stream(27, CSelvoRecFilter::kMatroskaBlockLimit - 16);
    const std::string path = m_dir.File("large.mkv");
    ASSERT_TRUE(WriteMkvRecording(path, m_stream, CodecMpeg2));
    // ffprobe reads every picture: the file is sound.
    const std::string packets = RunCommand("ffprobe -v error -select_streams v:0 -count_packets "
                                           "-show_entries stream=nb_read_packets -of default=nw=1:nk=1 '" +
                                           path + "'");
    EXPECT_EQ(packets, "27\n");
    CSelvoRecFilter reader;
    ASSERT_EQ(reader.LoadFromPath(path), S_OK);
    EXPECT_EQ(reader.GetSourceKind(), SourceMatroska);
    EXPECT_GT(reader.GetFileLength(), 50000000);
    EXPECT_EQ(ReadAll(reader), m_stream.m_pictures.size());
}
