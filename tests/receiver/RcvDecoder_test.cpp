// The frame-accurate decoder against ffmpeg's framemd5 of the same
// stream: every picture forward, seeks to a table of times and to random
// ones, stepping both ways across groups, reverse, key frames only, and
// the budget of kept pictures.
#include "receiver/RcvDecoder.h"

#include "base/CLCMD5.h"
#include "receiver/RcvAvSource.h"
#include "receiver/RcvFfmpeg.h"
#include "receiver/RcvResult.h"
#include "storage/CMFCRecordings.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/media/RecTestUtil.h"
#include "tests/receiver/support/FrameMd5.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <limits>
#include <random>
#include <sstream>

namespace
{
enum class Container
{
    Rec,
    RecProtected, // encrypted and scrambled under kPassword
    RecTransportStream,
    Matroska,
};

constexpr char kPassword[] = "secret";

struct StreamCase
{
    const char* m_name;
    const char* m_encoder;
    const char* m_format; // raw format of the encoder's output, as ffmpeg names it
    int m_compression;    // ".rec" compression
    int32_t m_codec;
    Container m_container;
    const char* m_extra; // further encoder options
    int m_group;
    // Matroska blocks stamped with presentation times, as muxers do; else
    // in stream order.
    bool m_presentationBlocks = false;
    // Periodic intra refresh: no key picture after the first one decodes on
    // its own, the stream marks recovery points.
    bool m_intraRefresh = false;
    // H.264 blocks in 4-byte unit lengths, key pictures opening with an SEI
    // of 256 to 511 bytes: their first length begins 00 00 01, as a start
    // code does.
    bool m_unitLengths = false;
};

// An SEI unit, start code first, of one user_data_unregistered message of
// 300 bytes (not the recorders' identifier).
std::vector<uint8_t> LongSeiUnit()
{
    std::vector<uint8_t> unit = {0, 0, 0, 1, 0x06, 0x05, 0xFF, 300 - 255};
    unit.insert(unit.end(), 300, 'q');
    unit.push_back(0x80);
    return unit;
}

class RcvDecoderTest : public ::testing::TestWithParam<StreamCase>
{
protected:
    void SetUp() override
    {
        QB_REQUIRE_TOOLS("ffmpeg", "ffprobe", "openssl");
        ASSERT_TRUE(RcvLoader().IsLoaded());
        const StreamCase& c = GetParam();
        ASSERT_TRUE(
            EncodeStream(m_dir.Path(), c.m_encoder, c.m_format, kPictures, c.m_group, m_stream, c.m_extra));
        if (c.m_unitLengths)
        {
            // The SEI goes into the elementary stream as well: ffmpeg decodes
            // what the recording holds.
            m_stream.m_bytes.clear();
            for (ExpectedPicture& p : m_stream.m_pictures)
            {
                if (p.m_key)
                {
                    const std::vector<uint8_t> sei = LongSeiUnit();
                    p.m_bytes.insert(p.m_bytes.begin(), sei.begin(), sei.end());
                }
                m_stream.m_bytes.insert(m_stream.m_bytes.end(), p.m_bytes.begin(), p.m_bytes.end());
            }
        }
        const std::string elementary = m_dir.File(std::string("elementary.") + c.m_format);
        WriteFileBytes(elementary, m_stream.m_bytes);
        m_md5 = FrameMd5(elementary, c.m_format);
        ASSERT_EQ(static_cast<size_t>(kPictures), m_md5.size());
        for (const ProbeEntry& frame : Probe(elementary, "frame"))
            m_keyPicture.push_back(frame.count("key_frame") != 0 && frame.at("key_frame") == "1");
        ASSERT_EQ(static_cast<size_t>(kPictures), m_keyPicture.size());
        if (c.m_container != Container::Matroska)
        {
            RecImageSpec spec;
            spec.m_options.m_generation = 2;
            spec.m_options.m_payloadKiB = 8;
            spec.m_compression = c.m_compression;
            m_path = m_dir.File("recording.rec");
            if (c.m_container == Container::RecProtected)
            {
                spec.m_options.m_encrypted = spec.m_options.m_scrambled = true;
                spec.m_options.m_password = m_password = kPassword;
            }
            if (c.m_container == Container::RecTransportStream)
            {
                // Every record at the first picture's time, as a recorder
                // that stamps what it multiplexes.
                const std::string ts = m_dir.File("stream.ts");
                ASSERT_TRUE(RunFfmpeg(std::string("-f ") + c.m_format + " -r 25 -i '" + elementary +
                                      "' -c copy -f mpegts '" + ts + "'"));
                spec.m_container = kRecContainerTransportStream;
                ASSERT_TRUE(WriteRecPayload(m_path, spec, ReadFileBytes(ts), kTestStart));
            }
            else
                ASSERT_TRUE(WriteRecImage(m_path, spec, m_stream));
        }
        else
        {
            m_path = m_dir.File("recording.mkv");
            if (c.m_presentationBlocks)
            {
                ASSERT_TRUE(StampPresentationTimes(elementary, c.m_format, m_stream));
            }
            EncodedStream stored = m_stream;
            if (c.m_unitLengths)
                for (ExpectedPicture& p : stored.m_pictures)
                    p.m_bytes = WithUnitLengths(p.m_bytes);
            ASSERT_TRUE(WriteMkvRecording(m_path, stored, c.m_codec));
        }
    }

    std::unique_ptr<RcvDecoderIfc> Open(CRcvDecoder::Options options = {})
    {
        RcvOpenedReader opened;
        EXPECT_EQ(RcvOk, RcvOpenReader(m_registry, m_path, m_password, &opened));
        std::unique_ptr<RcvDecoderIfc> decoder;
        EXPECT_EQ(RcvOk, CRcvDecoder::Open(std::move(opened), options, &decoder));
        return decoder;
    }

    // Every picture forward: MD5s and times.
    void DecodeAll(RcvDecoderIfc& decoder, std::vector<std::string>* md5s, std::vector<int64_t>* times)
    {
        RcvPicturePtr picture;
        int32_t r;
        while ((r = decoder.Next(&picture)) == RcvOk)
        {
            md5s->push_back(PictureMd5(*picture));
            times->push_back(picture->m_time);
        }
        EXPECT_EQ(RcvDecoderIfc::RcvEndOfData, r);
    }

    static constexpr int kPictures = 50;
    TempDir m_dir;
    CMFCRecordings m_registry;
    EncodedStream m_stream;
    std::string m_path;
    std::string m_password;
    std::vector<std::string> m_md5;
    std::vector<bool> m_keyPicture; // in presentation order
};

TEST_P(RcvDecoderTest, EveryPictureForwardMatchesFrameMd5)
{
    auto decoder = Open();
    ASSERT_NE(nullptr, decoder);
    std::vector<std::string> md5s;
    std::vector<int64_t> times;
    DecodeAll(*decoder, &md5s, &times);
    EXPECT_EQ(m_md5, md5s);
    // Presentation times: the stream's times in rising order.
    ASSERT_EQ(m_stream.m_pictures.size(), times.size());
    for (size_t i = 0; i < times.size(); ++i)
        EXPECT_EQ(kTestStart + static_cast<int64_t>(i) * kTestPeriod, times[i]) << i;
    EXPECT_EQ(times.front(), decoder->GetRange().m_begin);
    EXPECT_EQ(times.back(), decoder->GetRange().m_end);
    EXPECT_EQ(176, decoder->GetStreamDetails().m_width);
    EXPECT_EQ(144, decoder->GetStreamDetails().m_height);
    EXPECT_EQ(kTestPeriod, decoder->GetStreamDetails().m_framePeriod);
    // Reordering by picture type keeps a presentation time per picture
    // only until the picture comes out: none piles up over the play.
    EXPECT_LE(static_cast<CRcvDecoder&>(*decoder).PendingPresentationTimes(), CRcvDecoder::kMaxPendingPresentations);
}

TEST_P(RcvDecoderTest, SeekGivesTheLastPictureAtOrBeforeTheTime)
{
    auto decoder = Open();
    ASSERT_NE(nullptr, decoder);
    const int64_t first = kTestStart;
    const int64_t last = kTestStart + (kPictures - 1) * kTestPeriod;
    struct Target
    {
        const char* m_name;
        int64_t m_time;
        int m_picture;
    };
    const Target targets[] = {
        {"first picture", first, 0},
        {"exact picture time", first + 17 * kTestPeriod, 17},
        {"between pictures", first + 23 * kTestPeriod + kTestPeriod / 2, 23},
        {"just before a picture", first + 30 * kTestPeriod - 1, 29},
        {"a group's key frame", first + 24 * kTestPeriod, 24},
        {"last picture", last, kPictures - 1},
        {"past the end", last + 100 * kTestPeriod, kPictures - 1},
        {"before the start", first - 5 * kTestPeriod, 0},
        {"1970", 116444736000000000, 0},
        {"back to the middle", first + 11 * kTestPeriod, 11},
    };
    for (const Target& target : targets)
    {
        SCOPED_TRACE(target.m_name);
        RcvPicturePtr picture;
        ASSERT_EQ(RcvOk, decoder->Seek(target.m_time, &picture));
        ASSERT_NE(nullptr, picture);
        EXPECT_EQ(m_md5[target.m_picture], PictureMd5(*picture));
        EXPECT_EQ(first + target.m_picture * kTestPeriod, picture->m_time);
        // Reading on continues from there.
        RcvPicturePtr next;
        if (target.m_picture + 1 < kPictures)
        {
            ASSERT_EQ(RcvOk, decoder->Next(&next));
            EXPECT_EQ(m_md5[target.m_picture + 1], PictureMd5(*next));
        }
        else
            EXPECT_EQ(RcvDecoderIfc::RcvEndOfData, decoder->Next(&next));
    }

    std::mt19937 random(21);
    std::uniform_int_distribution<int64_t> spread(first - kTestPeriod, last + kTestPeriod);
    for (int i = 0; i < 50; ++i)
    {
        const int64_t t = spread(random);
        SCOPED_TRACE(t - first);
        const int expected =
            t < first ? 0 : static_cast<int>(std::min<int64_t>((t - first) / kTestPeriod, kPictures - 1));
        RcvPicturePtr picture;
        ASSERT_EQ(RcvOk, decoder->Seek(t, &picture));
        EXPECT_EQ(m_md5[expected], PictureMd5(*picture));
    }
}

// A seek decodes from the key picture before its target no more than the
// target needs: pictures nothing refers to that show before it are left
// out where the blocks carry presentation times, and without reordering
// the picture after the target is read but not decoded.
TEST_P(RcvDecoderTest, ASeekDecodesNoMoreThanItsPictureNeeds)
{
    const StreamCase& c = GetParam();
    if (c.m_intraRefresh)
        return; // decodes from the recovery point before, by design
    int lastKey = 0;
    for (int i = 1; i < kPictures; ++i)
        if (m_keyPicture[static_cast<size_t>(i)])
            lastKey = i;
    const int target = lastKey > 1 ? lastKey - 1 : kPictures - 1;
    int key = 0;
    for (int i = 0; i <= target; ++i)
        if (m_keyPicture[static_cast<size_t>(i)])
            key = i;
    const int prefix = target - key + 1;

    auto decoder = Open();
    ASSERT_NE(nullptr, decoder);
    auto& engine = static_cast<CRcvDecoder&>(*decoder);
    const int64_t before = engine.DecodedPictures();
    RcvPicturePtr picture;
    ASSERT_EQ(RcvOk, decoder->Seek(kTestStart + target * kTestPeriod, &picture));
    ASSERT_NE(nullptr, picture);
    EXPECT_EQ(m_md5[static_cast<size_t>(target)], PictureMd5(*picture));
    const int64_t decoded = engine.DecodedPictures() - before;
    const std::string extra = c.m_extra;
    const bool bPictures = extra.find("-bf") != std::string::npos;
    // (".rec" images decode from further back: their made-up times depend
    // on where reading began.)
    if (c.m_presentationBlocks && bPictures)
        EXPECT_LT(decoded, prefix) << "no picture before the target was left out";
    else if (!bPictures && c.m_container == Container::Matroska &&
             (c.m_codec == CodecH264 || c.m_codec == CodecMjpeg))
        EXPECT_EQ(decoded, prefix) << "pictures after the target were decoded";
    // Stepping back from there gives every picture of the group.
    for (int i = target - 1; i >= key; --i)
    {
        SCOPED_TRACE(i);
        ASSERT_EQ(RcvOk, decoder->Previous(&picture));
        EXPECT_EQ(m_md5[static_cast<size_t>(i)], PictureMd5(*picture));
    }
}

TEST_P(RcvDecoderTest, StepsBothWaysAcrossGroups)
{
    auto decoder = Open();
    ASSERT_NE(nullptr, decoder);
    RcvPicturePtr picture;
    const int start = 30;
    ASSERT_EQ(RcvOk, decoder->Seek(kTestStart + start * kTestPeriod, &picture));
    int at = start;
    // Back over two group boundaries, forward again and back once more.
    const int steps[] = {-20, +7, -9, +25, -4};
    for (int step : steps)
    {
        for (int i = 0; i < std::abs(step); ++i)
        {
            at += step > 0 ? 1 : -1;
            SCOPED_TRACE(at);
            ASSERT_EQ(RcvOk, step > 0 ? decoder->Next(&picture) : decoder->Previous(&picture));
            ASSERT_EQ(m_md5[at], PictureMd5(*picture));
            EXPECT_EQ(kTestStart + at * kTestPeriod, picture->m_time);
        }
    }
}

TEST_P(RcvDecoderTest, ReverseGivesFrameMd5Reversed)
{
    for (int64_t budget : {int64_t{0}, int64_t{176 * 144 * 3 / 2 * 5}})
    {
        SCOPED_TRACE(budget == 0 ? "default budget" : "five pictures: groups in segments");
        CRcvDecoder::Options options;
        options.m_budgetBytes = budget;
        auto decoder = Open(options);
        ASSERT_NE(nullptr, decoder);
        RcvPicturePtr picture;
        ASSERT_EQ(RcvOk, decoder->Seek(kTestStart + 1000 * kTestPeriod, &picture));
        std::vector<std::string> reversed{PictureMd5(*picture)};
        int32_t r;
        while ((r = decoder->Previous(&picture)) == RcvOk)
            reversed.push_back(PictureMd5(*picture));
        EXPECT_EQ(RcvDecoderIfc::RcvEndOfData, r);
        std::vector<std::string> expected(m_md5.rbegin(), m_md5.rend());
        EXPECT_EQ(expected, reversed);
        // At the first picture, stepping back keeps it.
        EXPECT_EQ(RcvDecoderIfc::RcvEndOfData, decoder->Previous(&picture));
        ASSERT_EQ(RcvOk, decoder->Next(&picture));
        EXPECT_EQ(m_md5[1], PictureMd5(*picture));
    }
}

TEST_P(RcvDecoderTest, DisplaysShareTheTotalBudget)
{
    // Room for eight pictures in all: two displays reversing at once keep
    // within it (each keeps two at least, the current one and the one
    // before) and still show every picture.
    const int64_t picture = 176 * 144 * 3 / 2;
    CRcvDecoder::SetTotalBudget(8 * picture);
    // The budget is the process's: back to the normal one however the test ends.
    struct BudgetRestored
    {
        ~BudgetRestored() { CRcvDecoder::SetTotalBudget(0); }
    } restored;
    const int64_t before = CRcvDecoder::KeptBytes();
    {
        std::unique_ptr<RcvDecoderIfc> decoders[2] = {Open(), Open()};
        std::vector<std::string> reversed[2];
        for (int d = 0; d < 2; ++d)
        {
            ASSERT_NE(nullptr, decoders[d]) << "display " << d;
            RcvPicturePtr last;
            ASSERT_EQ(RcvOk, decoders[d]->Seek(kTestStart + 1000 * kTestPeriod, &last));
            reversed[d].push_back(PictureMd5(*last));
        }
        for (int step = 1; step < kPictures; ++step)
            for (int d = 0; d < 2; ++d)
            {
                RcvPicturePtr p;
                ASSERT_EQ(RcvOk, decoders[d]->Previous(&p));
                reversed[d].push_back(PictureMd5(*p));
                EXPECT_LE(CRcvDecoder::KeptBytes() - before, 10 * picture);
            }
        const std::vector<std::string> expected(m_md5.rbegin(), m_md5.rend());
        EXPECT_EQ(expected, reversed[0]);
        EXPECT_EQ(expected, reversed[1]);
    }
    EXPECT_EQ(before, CRcvDecoder::KeptBytes());
}

TEST_P(RcvDecoderTest, ForwardPlayKeepsAShortRingAndStepsBackExactly)
{
    // Forward play keeps two pictures behind the current one; paused, a step
    // back beyond them decodes again from the key picture, and reverse from
    // there gives every picture down to the first.
    const int64_t pictureBytes = 176 * 144 * 3 / 2;
    const struct
    {
        const char* m_name;
        int m_playTo;
        int m_back; // steps back after the pause
    } rows[] = {
        {"one back, kept", 30, 1},
        {"two back, kept", 30, 2},
        {"three back, beyond the short ring", 30, 3},
        {"seventeen back, across two key pictures", 30, 17},
        {"back across the key picture just passed", 25, 3},
        {"back from a key picture", 36, 1},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_name);
        const int64_t keptBefore = CRcvDecoder::KeptBytes();
        auto decoder = Open();
        ASSERT_NE(nullptr, decoder);
        decoder->SetForwardPlay(true);
        RcvPicturePtr picture;
        for (int i = 0; i <= row.m_playTo; ++i)
            ASSERT_EQ(RcvOk, decoder->Next(&picture)) << i;
        ASSERT_EQ(m_md5[row.m_playTo], PictureMd5(*picture));
        EXPECT_LE(CRcvDecoder::KeptBytes() - keptBefore, 3 * pictureBytes);
        decoder->SetForwardPlay(false);
        int at = row.m_playTo;
        for (int i = 0; i < row.m_back; ++i)
        {
            --at;
            SCOPED_TRACE(at);
            ASSERT_EQ(RcvOk, decoder->Previous(&picture));
            ASSERT_EQ(m_md5[at], PictureMd5(*picture));
            EXPECT_EQ(kTestStart + at * kTestPeriod, picture->m_time);
        }
        // Forward again over what was stepped back, then reverse to the
        // first picture.
        for (int i = 0; i < row.m_back + 2; ++i)
        {
            ++at;
            SCOPED_TRACE(at);
            ASSERT_EQ(RcvOk, decoder->Next(&picture));
            ASSERT_EQ(m_md5[at], PictureMd5(*picture));
        }
        while (at > 0)
        {
            --at;
            SCOPED_TRACE(at);
            ASSERT_EQ(RcvOk, decoder->Previous(&picture));
            ASSERT_EQ(m_md5[at], PictureMd5(*picture));
            EXPECT_EQ(kTestStart + at * kTestPeriod, picture->m_time);
        }
        EXPECT_EQ(RcvDecoderIfc::RcvEndOfData, decoder->Previous(&picture));
    }
}

TEST_P(RcvDecoderTest, KeyFramesOnlyShowsOnlyKeyFrames)
{
    if (GetParam().m_intraRefresh)
        GTEST_SKIP() << "only the first picture of an intra refresh stream is a key picture";
    std::vector<int64_t> keyTimes;
    std::vector<std::string> keyMd5;
    for (size_t i = 0; i < m_keyPicture.size(); ++i)
        if (m_keyPicture[i])
        {
            keyTimes.push_back(kTestStart + static_cast<int64_t>(i) * kTestPeriod);
            keyMd5.push_back(m_md5[i]);
        }
    ASSERT_GE(keyTimes.size(), 3u);
    CRcvDecoder::Options options;
    options.m_keyFramesOnly = true;
    auto decoder = Open(options);
    ASSERT_NE(nullptr, decoder);
    std::vector<std::string> md5s;
    std::vector<int64_t> times;
    DecodeAll(*decoder, &md5s, &times);
    EXPECT_EQ(keyMd5, md5s);
    EXPECT_EQ(keyTimes, times);
    // Stepping back goes key to key.
    RcvPicturePtr picture;
    ASSERT_EQ(RcvOk, decoder->Previous(&picture));
    EXPECT_EQ(keyTimes[keyTimes.size() - 2], picture->m_time);
    // Every picture again from there on.
    decoder->SetKeyFramesOnly(false);
    ASSERT_EQ(RcvOk, decoder->Next(&picture));
    EXPECT_EQ(keyTimes[keyTimes.size() - 2] + kTestPeriod, picture->m_time);
}

TEST_P(RcvDecoderTest, TheRangeLimitsWhatIsShown)
{
    CRcvDecoder::Options options;
    options.m_begin = kTestStart + 13 * kTestPeriod + 1;
    options.m_end = kTestStart + 40 * kTestPeriod;
    auto decoder = Open(options);
    ASSERT_NE(nullptr, decoder);
    EXPECT_EQ(kTestStart + 13 * kTestPeriod, decoder->GetRange().m_begin);
    EXPECT_EQ(kTestStart + 40 * kTestPeriod, decoder->GetRange().m_end);
    std::vector<std::string> md5s;
    std::vector<int64_t> times;
    DecodeAll(*decoder, &md5s, &times);
    EXPECT_EQ(std::vector<std::string>(m_md5.begin() + 13, m_md5.begin() + 41), md5s);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, RcvDecoderTest,
    ::testing::Values(
        StreamCase{"Mpeg4Rec", "mpeg4", "m4v", 6, CodecMpeg4, Container::Rec, "", 12},
        StreamCase{"Mpeg2Rec", "mpeg2video", "mpeg2video", 4, CodecMpeg2, Container::Rec, "", 12},
        StreamCase{"Mpeg1Rec", "mpeg1video", "mpeg1video", 3, CodecMpeg1, Container::Rec, "", 12},
        StreamCase{"Mpeg4Mkv", "mpeg4", "m4v", 6, CodecMpeg4, Container::Matroska, "", 12},
        StreamCase{"Mpeg4BFramesMkv", "mpeg4", "m4v", 6, CodecMpeg4, Container::Matroska, "-bf 2", 12},
        StreamCase{"Mpeg2Mkv", "mpeg2video", "mpeg2video", 4, CodecMpeg2, Container::Matroska, "", 12},
        StreamCase{"H264Mkv", "libx264", "h264", 10, CodecH264, Container::Matroska, "", 12},
        StreamCase{"H264BFramesMkv", "libx264", "h264", 10, CodecH264, Container::Matroska,
                   "-bf 3 -x264-params open-gop=0:b-adapt=0", 12},
        StreamCase{"H264BFramesPresentationMkv", "libx264", "h264", 10, CodecH264, Container::Matroska,
                   "-bf 3 -x264-params open-gop=0:b-adapt=0:b-pyramid=none", 12, true},
        StreamCase{"H264BPyramidPresentationMkv", "libx264", "h264", 10, CodecH264, Container::Matroska,
                   "-bf 3 -x264-params open-gop=0:b-adapt=0:b-pyramid=normal", 12, true},
        StreamCase{"Mpeg4BFramesPresentationMkv", "mpeg4", "m4v", 6, CodecMpeg4, Container::Matroska,
                   "-bf 2", 12, true},
        StreamCase{"H264UnitLengthsMkv", "libx264", "h264", 10, CodecH264, Container::Matroska, "", 12, false, false,
                   true},
        StreamCase{"H264IntraRefreshMkv", "libx264", "h264", 10, CodecH264, Container::Matroska,
                   "-x264-params intra-refresh=1", 12, false, true},
        StreamCase{"H264IntraRefreshRec", "libx264", "h264", 10, CodecH264, Container::Rec,
                   "-x264-params intra-refresh=1", 12, false, true},
        StreamCase{"MjpegMkv", "mjpeg", "mjpeg", 2, CodecMjpeg, Container::Matroska, "", 1},
        StreamCase{"H264Rec", "libx264", "h264", 10, CodecH264, Container::Rec, "", 12},
        StreamCase{"H264InterlacedRec", "libx264", "h264", 10, CodecH264, Container::Rec,
                   "-flags +ildct+ilme -x264-params tff=1", 12},
        StreamCase{"H264ProtectedRec", "libx264", "h264", 10, CodecH264, Container::RecProtected, "", 12},
        StreamCase{"MjpegRec", "mjpeg", "mjpeg", 2, CodecMjpeg, Container::Rec, "", 1},
        StreamCase{"MjpegProtectedRec", "mjpeg", "mjpeg", 2, CodecMjpeg, Container::RecProtected, "", 1}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.m_name); });

// Records holding a transport stream, all stamped with one time as a
// recorder stamps what it multiplexes: every picture of the first video
// stream, at times rising by the stream's frame period.
TEST(RcvDecoderTransportStream, EveryPictureOfTheVideoStreamForward)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
    TempDir dir;
    EncodedStream stream;
    // Short enough that the times made up stay within the drift the
    // decoder allows ahead of the records' time.
    ASSERT_TRUE(EncodeStream(dir.Path(), "libx264", "h264", 12, 6, stream));
    const std::string elementary = dir.File("elementary.h264");
    WriteFileBytes(elementary, stream.m_bytes);
    const std::vector<std::string> md5 = FrameMd5(elementary, "h264");
    ASSERT_EQ(12u, md5.size());
    // With a sound track beside it, which is passed over.
    const std::string ts = dir.File("stream.ts");
    ASSERT_TRUE(RunFfmpeg("-f h264 -r 25 -i '" + elementary +
                          "' -f lavfi -i sine=frequency=440:duration=0.5 -c:v copy -c:a mp2 -f mpegts '" +
                          ts + "'"));
    RecImageSpec spec;
    spec.m_options.m_generation = 2;
    spec.m_options.m_payloadKiB = 4;
    spec.m_compression = 10;
    spec.m_framesPerSecond = 0; // the stream's timing gives the period
    spec.m_container = kRecContainerTransportStream;
    const std::string path = dir.File("ts.rec");
    ASSERT_TRUE(WriteRecPayload(path, spec, ReadFileBytes(ts), kTestStart));
    CMFCRecordings registry;
    RcvOpenedReader opened;
    ASSERT_EQ(RcvOk, RcvOpenReader(registry, path, "", &opened));
    std::unique_ptr<RcvDecoderIfc> decoder;
    ASSERT_EQ(RcvOk, CRcvDecoder::Open(std::move(opened), {}, &decoder));
    EXPECT_EQ(kTestPeriod, decoder->GetStreamDetails().m_framePeriod);
    std::vector<std::string> md5s;
    RcvPicturePtr picture;
    int64_t expected = kTestStart;
    while (decoder->Next(&picture) == RcvOk)
    {
        md5s.push_back(PictureMd5(*picture));
        EXPECT_EQ(expected, picture->m_time);
        expected += kTestPeriod;
    }
    EXPECT_EQ(md5, md5s);
}

// The stream written into a Matroska recording in `dir` and opened in the
// engine's decoder on `threads` libavcodec threads (*decoder stays null
// when it does not open); *md5 gets ffmpeg's framemd5 of the stream.
void OpenMatroska(const TempDir& dir, const EncodedStream& stream, const char* format, int32_t codec,
                  int threads, std::vector<std::string>* md5, std::unique_ptr<RcvDecoderIfc>* decoder)
{
    const std::string elementary = dir.File(std::string("elementary.") + format);
    WriteFileBytes(elementary, stream.m_bytes);
    *md5 = FrameMd5(elementary, format);
    const std::string path = dir.File("recording.mkv");
    ASSERT_TRUE(WriteMkvRecording(path, stream, codec));
    CMFCRecordings registry;
    RcvOpenedReader opened;
    ASSERT_EQ(RcvOk, RcvOpenReader(registry, path, "", &opened));
    CRcvDecoder::Options options;
    options.m_threads = threads;
    ASSERT_EQ(RcvOk, CRcvDecoder::Open(std::move(opened), options, decoder));
}

// The stream in Matroska in `dir`, decoded forward on `threads` libavcodec
// threads: every picture must match ffmpeg's framemd5. The decoder is left
// in *decoder (null when it did not open).
void DecodeForwardAsFfmpeg(const TempDir& dir, const EncodedStream& stream, const char* format, int32_t codec,
                           int threads, std::unique_ptr<RcvDecoderIfc>* decoder)
{
    std::vector<std::string> md5;
    OpenMatroska(dir, stream, format, codec, threads, &md5, decoder);
    if (*decoder == nullptr)
        return;
    std::vector<std::string> md5s;
    RcvPicturePtr picture;
    while ((*decoder)->Next(&picture) == RcvOk)
        md5s.push_back(PictureMd5(*picture));
    EXPECT_EQ(md5, md5s);
}

// A codec the Matroska decoder cases run, on this many libavcodec threads.
struct ThreadedCodec
{
    const char* m_name;
    const char* m_encoder;
    const char* m_format;
    int32_t m_codec;
    int m_threads;
};

// The decoder's CPU counts the threads libavcodec decodes on: with two
// threads the pictures decode on those, not on the caller's; with one there
// are none. The pictures stay ffmpeg's either way.
TEST(RcvDecoderCodecThreads, TheirCpuIsCountedAndThePicturesStayExact)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
    const ThreadedCodec rows[] = {
        {"Mpeg4TwoThreads", "mpeg4", "m4v", CodecMpeg4, 2},
        {"H264TwoThreads", "libx264", "h264", CodecH264, 2},
        {"H264OneThread", "libx264", "h264", CodecH264, 1},
    };
    for (const ThreadedCodec& row : rows)
    {
        SCOPED_TRACE(row.m_name);
        TempDir dir;
        EncodedStream stream;
        ASSERT_TRUE(EncodeStream(dir.Path(), row.m_encoder, row.m_format, 30, 10, stream));
        std::unique_ptr<RcvDecoderIfc> decoder;
        DecodeForwardAsFfmpeg(dir, stream, row.m_format, row.m_codec, row.m_threads, &decoder);
        ASSERT_NE(nullptr, decoder);
        if (row.m_threads > 1)
            EXPECT_GT(decoder->CodecThreadsCpuUs(), 0);
        else
            EXPECT_EQ(0, decoder->CodecThreadsCpuUs());
    }
}

// Packets take their memory from buffers reused from picture to picture,
// sized by the largest picture so far. Pictures of noise growing from a flat
// first one outgrow those buffers at every key picture, while the decoder's
// threads still hold packets in the smaller ones: every picture stays
// ffmpeg's.
TEST(RcvDecoderPackets, PicturesOutgrowingThePacketBuffersStayExact)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
    struct Row
    {
        const char* m_name;
        const char* m_encoder;
        const char* m_format;
        int32_t m_codec;
        int m_threads;
        const char* m_quality;
    };
    const Row rows[] = {
        {"Mpeg4OneThread", "mpeg4", "m4v", CodecMpeg4, 1, "-q:v 2"},
        {"Mpeg4TwoThreads", "mpeg4", "m4v", CodecMpeg4, 2, "-q:v 2"},
        {"H264TwoThreads", "libx264", "h264", CodecH264, 2, "-qp 6"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_name);
        TempDir dir;
        EncodedStream stream;
        ASSERT_TRUE(EncodeStream(
            dir.Path(), row.m_encoder, row.m_format, 12, 4, stream,
            std::string(row.m_quality) +
                " -s 704x576 -vf \"geq=lum=128+random(0)*N*12-N*6:cb=128+random(1)*N*6-N*3:cr=128\""));
        size_t first = stream.m_pictures.front().m_bytes.size(), largest = 0;
        for (const ExpectedPicture& picture : stream.m_pictures)
            largest = std::max(largest, picture.m_bytes.size());
        ASSERT_GT(largest, 2 * std::max<size_t>(first, 64 << 10)) << "the pictures do not outgrow the buffers";
        std::unique_ptr<RcvDecoderIfc> decoder;
        DecodeForwardAsFfmpeg(dir, stream, row.m_format, row.m_codec, row.m_threads, &decoder);
        ASSERT_NE(nullptr, decoder);
    }
}

// Pictures decode into buffers of the decoder's own pool, which a buffer
// rejoins only when its last picture is let go. Every picture is held while
// decoding goes on (as a presenter's queue and the kept pictures hold
// them): none may be written over, so all match ffmpeg's framemd5 at the
// end. Played again once they are let go, the pool's buffers serve again.
TEST(RcvDecoderFramePool, PicturesHeldWhileDecodingOnStayExact)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
    struct Row
    {
        const char* m_name;
        const char* m_encoder;
        const char* m_format;
        int32_t m_codec;
        int m_threads;
        const char* m_extra;
    };
    const Row rows[] = {
        {"Mpeg4OneThread", "mpeg4", "m4v", CodecMpeg4, 1, "-bf 2"},
        {"Mpeg4TwoThreads", "mpeg4", "m4v", CodecMpeg4, 2, ""},
        {"H264TwoThreadsBPictures", "libx264", "h264", CodecH264, 2, "-bf 3 -x264-params open-gop=0:b-adapt=0"},
        {"H264SizeNotOfWholeBlocks", "libx264", "h264", CodecH264, 1, "-s 180x100"},
        {"Mpeg2OneThread", "mpeg2video", "mpeg2video", CodecMpeg2, 1, ""},
        {"Mjpeg422", "mjpeg", "mjpeg", CodecMjpeg, 1, "-pix_fmt yuvj422p"},
    };
    constexpr int kCount = 30;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_name);
        TempDir dir;
        EncodedStream stream;
        ASSERT_TRUE(EncodeStream(dir.Path(), row.m_encoder, row.m_format, kCount, 10, stream, row.m_extra));
        std::vector<std::string> md5;
        std::unique_ptr<RcvDecoderIfc> decoder;
        OpenMatroska(dir, stream, row.m_format, row.m_codec, row.m_threads, &md5, &decoder);
        ASSERT_EQ(static_cast<size_t>(kCount), md5.size());
        ASSERT_NE(nullptr, decoder);
        decoder->SetForwardPlay(true);
        const CRcvFramePool* pool = static_cast<CRcvDecoder&>(*decoder).FramePool();
        ASSERT_NE(nullptr, pool);

        std::vector<RcvPicturePtr> held;
        RcvPicturePtr picture;
        while (decoder->Next(&picture) == RcvOk)
            held.push_back(picture);
        picture.reset();
        std::vector<std::string> md5s;
        for (const RcvPicturePtr& p : held)
            md5s.push_back(PictureMd5(*p));
        EXPECT_EQ(md5, md5s);
        EXPECT_GE(pool->BuffersMade(), static_cast<int64_t>(held.size()));

        // Let go and played again: the same pictures from the same buffers.
        held.clear();
        const int64_t made = pool->BuffersMade();
        const int64_t handed = pool->BuffersHanded();
        ASSERT_EQ(RcvOk, decoder->Seek(decoder->GetRange().m_begin, &picture));
        md5s.assign(1, PictureMd5(*picture));
        while (decoder->Next(&picture) == RcvOk)
            md5s.push_back(PictureMd5(*picture));
        EXPECT_EQ(md5, md5s);
        EXPECT_GT(pool->BuffersHanded(), handed + kCount / 2);
        EXPECT_EQ(made, pool->BuffersMade());
    }
}

// A stream whose picture size changes at key pictures: the pool lays its
// buffers out anew for each size, while pictures of the sizes before are
// still held. Every other picture is held to the end, the rest let go at
// once, so that buffers of each size are both kept and handed out again:
// every picture matches ffmpeg's framemd5, when it comes and at the end,
// and reverse play across the changes gives them all backwards.
TEST(RcvDecoderFramePool, PictureSizeChangingMidStreamStaysExact)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
    const ThreadedCodec rows[] = {
        {"H264OneThread", "libx264", "h264", CodecH264, 1},
        {"H264TwoThreads", "libx264", "h264", CodecH264, 2},
        {"Mpeg4OneThread", "mpeg4", "m4v", CodecMpeg4, 1},
    };
    // Larger, then the same area on its side, then back to the first size.
    const char* const sizes[] = {"176x144", "352x288", "144x176", "176x144"};
    constexpr int kEach = 9;
    for (const ThreadedCodec& row : rows)
    {
        SCOPED_TRACE(row.m_name);
        TempDir dir;
        EncodedStream stream;
        for (const char* size : sizes)
        {
            EncodedStream part;
            ASSERT_TRUE(EncodeStream(dir.Path(), row.m_encoder, row.m_format, kEach, 4, part,
                                     std::string("-s ") + size));
            for (ExpectedPicture& p : part.m_pictures)
                p.m_time += static_cast<int64_t>(stream.m_pictures.size()) * kTestPeriod;
            stream.m_bytes.insert(stream.m_bytes.end(), part.m_bytes.begin(), part.m_bytes.end());
            stream.m_pictures.insert(stream.m_pictures.end(), part.m_pictures.begin(), part.m_pictures.end());
        }
        const size_t count = stream.m_pictures.size();
        std::vector<std::string> md5;
        std::unique_ptr<RcvDecoderIfc> decoder;
        OpenMatroska(dir, stream, row.m_format, row.m_codec, row.m_threads, &md5, &decoder);
        ASSERT_EQ(count, md5.size());
        ASSERT_NE(nullptr, decoder);
        decoder->SetForwardPlay(true);

        std::vector<RcvPicturePtr> held;
        std::vector<std::string> md5s;
        std::vector<std::pair<int, int>> seen;
        RcvPicturePtr picture;
        while (decoder->Next(&picture) == RcvOk)
        {
            md5s.push_back(PictureMd5(*picture));
            seen.emplace_back(picture->m_frame->width, picture->m_frame->height);
            if (md5s.size() % 2 == 1)
                held.push_back(picture);
        }
        picture.reset();
        EXPECT_EQ(md5, md5s);
        ASSERT_EQ(count, seen.size());
        for (size_t i = 0; i < count; ++i)
        {
            SCOPED_TRACE(i);
            const std::string size = std::to_string(seen[i].first) + "x" + std::to_string(seen[i].second);
            EXPECT_EQ(sizes[i / kEach], size);
        }
        for (size_t i = 0; i < held.size(); ++i)
            EXPECT_EQ(md5[2 * i], PictureMd5(*held[i])) << 2 * i;
        held.clear();

        decoder->SetForwardPlay(false);
        std::vector<std::string> reversed;
        while (decoder->Previous(&picture) == RcvOk)
            reversed.push_back(PictureMd5(*picture));
        EXPECT_EQ(std::vector<std::string>(md5.rbegin() + 1, md5.rend()), reversed);
    }
}

TEST(RcvDecoderOpen, MissingFfmpegGivesUnsupported)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
    TempDir dir;
    EncodedStream stream;
    ASSERT_TRUE(EncodeStream(dir.Path(), "mpeg4", "m4v", 25, 5, stream));
    RecImageSpec spec;
    spec.m_options.m_generation = 2;
    spec.m_options.m_payloadKiB = 8;
    const std::string path = dir.File("a.rec");
    ASSERT_TRUE(WriteRecImage(path, spec, stream));
    CMFCRecordings registry;
    CFfmpegLoader absent("libavcodec-absent.so", "libavutil-absent.so", "libswscale-absent.so");
    RcvOverrideLoader(&absent);
    RcvOpenedReader opened;
    ASSERT_EQ(RcvOk, RcvOpenReader(registry, path, "", &opened));
    ASSERT_NE(nullptr, opened.m_reader);
    std::unique_ptr<RcvDecoderIfc> decoder;
    EXPECT_EQ(RcvUnsupported, CRcvDecoder::Open(std::move(opened), {}, &decoder));
    EXPECT_EQ(nullptr, decoder);
    // What the reader refuses cannot be told a plain container then.
    const std::string avi = dir.File("intro.avi");
    ASSERT_TRUE(RunFfmpeg("-f lavfi -i testsrc=size=176x144:rate=25 -frames:v 5 -c:v mpeg4 '" + avi + "'"));
    RcvOpenedReader plain;
    EXPECT_EQ(RcvUnsupported, RcvOpenReader(registry, avi, "", &plain));
    RcvOverrideLoader(nullptr);
}

TEST(RcvDecoderOpen, UndecodablePicturesGiveCommandFailed)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
    TempDir dir;
    EncodedStream stream;
    ASSERT_TRUE(EncodeStream(dir.Path(), "mjpeg", "mjpeg", 10, 1, stream));
    // Each picture starts as a JPEG image does, then holds no marker the
    // decoder could use.
    std::mt19937 random(7);
    for (ExpectedPicture& p : stream.m_pictures)
        for (size_t i = 2; i < p.m_bytes.size(); ++i)
            p.m_bytes[i] = static_cast<uint8_t>(random() & 0x7F);
    const std::string path = dir.File("noise.mkv");
    ASSERT_TRUE(WriteMkvRecording(path, stream, CodecMjpeg));
    CMFCRecordings registry;
    RcvOpenedReader opened;
    ASSERT_EQ(RcvOk, RcvOpenReader(registry, path, "", &opened));
    std::unique_ptr<RcvDecoderIfc> decoder;
    const int32_t r = CRcvDecoder::Open(std::move(opened), {}, &decoder);
    EXPECT_EQ(RcvCommandFailed, r);
    EXPECT_EQ(nullptr, decoder);
}
} // namespace

namespace
{
// A muxer that swapped the times of a P picture and a B picture of the
// same group: pictures whose time is not after the one shown before them
// are dropped and counted, the others show at their times.
TEST(RcvDecoderTimeOrder, PicturesOutOfTimeOrderAreDroppedAndCounted)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
    TempDir dir;
    EncodedStream stream;
    ASSERT_TRUE(EncodeStream(dir.Path(), "libx264", "h264", 24, 12, stream,
                             "-bf 3 -x264-params open-gop=0:b-adapt=0:b-pyramid=none"));
    const std::string elementary = dir.File("elementary.h264");
    WriteFileBytes(elementary, stream.m_bytes);
    const std::vector<std::string> md5 = FrameMd5(elementary, "h264");
    ASSERT_EQ(24u, md5.size());
    ASSERT_TRUE(StampPresentationTimes(elementary, "h264", stream));
    // The first P picture, two B pictures behind it in stream order.
    size_t p = 1;
    while (p + 2 < stream.m_pictures.size() && stream.m_pictures[p + 1].m_time > stream.m_pictures[p].m_time)
        ++p;
    ASSERT_LT(p + 2, stream.m_pictures.size());
    std::vector<int64_t> shownAt(md5.size()); // by picture, the time the file gives it
    for (const ExpectedPicture& picture : stream.m_pictures)
        shownAt[static_cast<size_t>((picture.m_time - kTestStart) / kTestPeriod)] = picture.m_time;
    const size_t first = static_cast<size_t>((stream.m_pictures[p].m_time - kTestStart) / kTestPeriod);
    const size_t second = static_cast<size_t>((stream.m_pictures[p + 2].m_time - kTestStart) / kTestPeriod);
    std::swap(stream.m_pictures[p].m_time, stream.m_pictures[p + 2].m_time);
    std::swap(shownAt[first], shownAt[second]);
    // The decoder gives pictures in their coded order of display.
    std::vector<std::string> expectedMd5;
    std::vector<int64_t> expectedTimes;
    uint32_t expectedDrops = 0;
    for (size_t i = 0; i < md5.size(); ++i)
    {
        if (!expectedTimes.empty() && shownAt[i] <= expectedTimes.back())
        {
            ++expectedDrops;
            continue;
        }
        expectedMd5.push_back(md5[i]);
        expectedTimes.push_back(shownAt[i]);
    }
    ASSERT_GT(expectedDrops, 0u);
    const std::string path = dir.File("swapped.mkv");
    ASSERT_TRUE(WriteMkvRecording(path, stream, CodecH264));

    CMFCRecordings registry;
    RcvOpenedReader opened;
    ASSERT_EQ(RcvOk, RcvOpenReader(registry, path, "", &opened));
    std::unique_ptr<RcvDecoderIfc> decoder;
    ASSERT_EQ(RcvOk, CRcvDecoder::Open(std::move(opened), {}, &decoder));
    std::vector<std::string> md5s;
    std::vector<int64_t> times;
    RcvPicturePtr picture;
    while (decoder->Next(&picture) == RcvOk)
    {
        md5s.push_back(PictureMd5(*picture));
        times.push_back(picture->m_time);
    }
    EXPECT_EQ(expectedMd5, md5s);
    EXPECT_EQ(expectedTimes, times);
    EXPECT_EQ(expectedDrops, decoder->TakeDroppedPictures());
    EXPECT_EQ(0u, decoder->TakeDroppedPictures());
}
// A source that sets the connection's stop at its n-th read after a seek,
// as a close while a seek decodes.
class CStopAtReadSource : public RcvSourceIfc
{
public:
    CStopAtReadSource(std::unique_ptr<RcvSourceIfc> inner, std::atomic<bool>& stop)
        : m_inner(std::move(inner)), m_stop(stop)
    {
    }
    void StopAtRead(int n) { m_stopAt = n; }

    Details GetDetails() override { return m_inner->GetDetails(); }
    int32_t SeekToTime(int64_t target, int64_t* found) override
    {
        m_reads = 0;
        return m_inner->SeekToTime(target, found);
    }
    int32_t ReadNextFrame(StreamFrame& frame) override
    {
        if (m_stopAt > 0 && ++m_reads >= m_stopAt)
            m_stop = true;
        return m_inner->ReadNextFrame(frame);
    }

private:
    std::unique_ptr<RcvSourceIfc> m_inner;
    std::atomic<bool>& m_stop;
    int m_stopAt = 0;
    int m_reads = 0;
};

// A close never waits for a whole group: a seek to the end of a long group
// gives up between two pictures once the stop is set, and says so.
TEST(RcvDecoderStop, ASeekGivesUpBetweenPicturesOnceStopped)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
    ASSERT_TRUE(RcvLoader().IsFormatLoaded());
    TempDir dir;
    constexpr int kCount = 200;
    EncodedStream stream;
    ASSERT_TRUE(EncodeStream(dir.Path(), "mpeg4", "m4v", kCount, kCount, stream));
    const std::string elementary = dir.File("elementary.m4v");
    WriteFileBytes(elementary, stream.m_bytes);
    const std::string plain = dir.File("plain.mkv");
    ASSERT_TRUE(RunFfmpeg("-f m4v -r 25 -i '" + elementary + "' -c copy '" + plain + "'"));

    std::unique_ptr<CRcvAvSource> source;
    ASSERT_EQ(RcvOk, CRcvAvSource::Open(RcvLoader(), plain, &source));
    std::atomic<bool> stop{false};
    auto stopping = std::make_unique<CStopAtReadSource>(std::move(source), stop);
    CStopAtReadSource& control = *stopping;
    RcvOpenedReader opened;
    opened.m_source = std::move(stopping);
    std::unique_ptr<RcvDecoderIfc> decoder;
    ASSERT_EQ(RcvOk, CRcvDecoder::Open(std::move(opened), {}, &decoder));
    auto& engine = static_cast<CRcvDecoder&>(*decoder);
    decoder->SetStop(&stop);
    const RcvDecoderIfc::Range range = decoder->GetRange();
    RcvPicturePtr picture;
    // The group is known from here on: the next seek reads from its key
    // picture and decodes on.
    ASSERT_EQ(RcvOk, decoder->Seek(range.m_begin + (range.m_end - range.m_begin) / 20, &picture));

    control.StopAtRead(10);
    const int64_t before = engine.DecodedPictures();
    EXPECT_EQ(RcvCannotExecuteNow, decoder->Seek(range.m_end, &picture));
    EXPECT_LE(engine.DecodedPictures() - before, 10) << "the seek decoded on after the stop";
    EXPECT_TRUE(stop.load());
}

// A source whose times are the inner one's moved by a fixed amount, with
// wrap-around as a damaged file's bytes may give any time.
class CShiftedSource : public RcvSourceIfc
{
public:
    CShiftedSource(std::unique_ptr<RcvSourceIfc> inner, int64_t shift) : m_inner(std::move(inner)), m_shift(shift) {}

    Details GetDetails() override
    {
        Details d = m_inner->GetDetails();
        d.m_begin = Shifted(d.m_begin);
        d.m_end = Shifted(d.m_end);
        return d;
    }
    int32_t SeekToTime(int64_t target, int64_t* found) override
    {
        const int32_t r = m_inner->SeekToTime(Unshifted(target), found);
        *found = Shifted(*found);
        return r;
    }
    int32_t ReadNextFrame(StreamFrame& frame) override
    {
        const int32_t r = m_inner->ReadNextFrame(frame);
        frame.m_time = Shifted(frame.m_time);
        return r;
    }

private:
    int64_t Shifted(int64_t t) const { return static_cast<int64_t>(static_cast<uint64_t>(t) + uint64_t(m_shift)); }
    int64_t Unshifted(int64_t t) const { return static_cast<int64_t>(static_cast<uint64_t>(t) - uint64_t(m_shift)); }

    std::unique_ptr<RcvSourceIfc> m_inner;
    int64_t m_shift;
};

// Times at either end of the 64-bit range (or wrapping across it) are
// damage, yet the recording opens, plays, steps and seeks without the time
// arithmetic overflowing (UBSan checks it), and the pictures still come in
// the file's order.
TEST(RcvDecoderTimes, RecordingsWithTimesAtTheEndsOfTheRangeStillPlay)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
    ASSERT_TRUE(RcvLoader().IsFormatLoaded());
    TempDir dir;
    constexpr int kCount = 60;
    EncodedStream stream;
    ASSERT_TRUE(EncodeStream(dir.Path(), "mpeg4", "m4v", kCount, 12, stream));
    const std::string elementary = dir.File("elementary.m4v");
    WriteFileBytes(elementary, stream.m_bytes);
    const std::string plain = dir.File("plain.mkv");
    ASSERT_TRUE(RunFfmpeg("-f m4v -r 25 -i '" + elementary + "' -c copy '" + plain + "'"));
    const std::vector<std::string> expected = FrameMd5(elementary, "m4v");
    ASSERT_EQ(size_t(kCount), expected.size());

    struct Row
    {
        const char* m_name;
        int64_t m_firstTime; // where the recording's first picture lands
        bool m_exact;        // times no recording could have are not kept
    };
    constexpr int64_t kFar = int64_t{1} << 62;
    const Row rows[] = {
        {"lowest", std::numeric_limits<int64_t>::min(), false},
        {"highest", std::numeric_limits<int64_t>::max() - 10 * kFileTimePerSecond, false},
        {"wrapping past the highest", std::numeric_limits<int64_t>::max() - kFileTimePerSecond, false},
        {"far before 1601", -kFar + 10 * kFileTimePerSecond, true},
        {"far after 1601", kFar - 10 * kFileTimePerSecond, true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_name);
        std::unique_ptr<CRcvAvSource> source;
        ASSERT_EQ(RcvOk, CRcvAvSource::Open(RcvLoader(), plain, &source));
        const int64_t begin = source->GetDetails().m_begin;
        RcvOpenedReader opened;
        opened.m_source = std::make_unique<CShiftedSource>(
            std::move(source), static_cast<int64_t>(static_cast<uint64_t>(row.m_firstTime) - uint64_t(begin)));
        std::unique_ptr<RcvDecoderIfc> decoder;
        ASSERT_EQ(RcvOk, CRcvDecoder::Open(std::move(opened), {}, &decoder));
        const RcvDecoderIfc::Range range = decoder->GetRange();
        RcvPicturePtr picture;
        ASSERT_EQ(RcvOk, decoder->Seek(range.m_begin, &picture));
        std::vector<std::string> md5s{PictureMd5(*picture)};
        while (decoder->Next(&picture) == RcvOk)
            md5s.push_back(PictureMd5(*picture));
        if (row.m_exact)
            EXPECT_EQ(expected, md5s);
        // Else times pile up at the bounds or fall back across the wrap:
        // what is shown is still the file's own pictures.
        for (const std::string& md5 : md5s)
            EXPECT_NE(expected.end(), std::find(expected.begin(), expected.end(), md5));
        decoder->Previous(&picture);
        decoder->Seek(std::numeric_limits<int64_t>::max() / 2, &picture);
        decoder->Seek(std::numeric_limits<int64_t>::min(), &picture);
        decoder->Previous(&picture);
    }
}
} // namespace
