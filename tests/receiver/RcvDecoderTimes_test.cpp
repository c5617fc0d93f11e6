// The decoder's rules beyond plain decoding: times made from ".rec" records
// (repeats, drift, the recorders' "#REC" seconds), reverse play within the
// process's budget, and loop recordings played as ffmpeg decodes their
// bytes.
#include "receiver/RcvDecoder.h"

#include "base/CLCMD5.h"
#include "base/LCTime.h"
#include "media/RecUserData.h"
#include "receiver/RcvFfmpeg.h"
#include "receiver/RcvResult.h"
#include "storage/CMFCRecordings.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/media/RecTestUtil.h"
#include "tests/receiver/support/FrameMd5.h"
#include "tests/storage/ViewsTestUtil.h"
#include "tests/storage/support/LoopFixture.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
constexpr int64_t kSecond = 10000000;

std::unique_ptr<RcvDecoderIfc> OpenDecoder(CMFCRecordings& registry, const std::string& name,
                                           CRcvDecoder::Options options = {})
{
    RcvOpenedReader opened;
    std::unique_ptr<RcvDecoderIfc> decoder;
    if (RcvOpenReader(registry, name, "", &opened) != RcvOk)
        return decoder;
    options.m_displayName = name;
    EXPECT_EQ(RcvOk, CRcvDecoder::Open(std::move(opened), options, &decoder));
    return decoder;
}

// The reader's own picture times, in stream order.
std::vector<int64_t> ReaderTimes(CMFCRecordings& registry, const std::string& name)
{
    RcvOpenedReader opened;
    std::vector<int64_t> times;
    if (RcvOpenReader(registry, name, "", &opened) != RcvOk || !opened.m_reader)
        return times;
    StreamFrame work;
    work.Alloc(CSelvoRecFilter::kWorkFrameBytes);
    while (opened.m_reader->ReadNextFrame(work, nullptr) == S_OK)
        if (work.m_codecKind < CodecAudio1)
            times.push_back(work.m_time);
    work.Free();
    return times;
}

struct Played
{
    std::vector<std::string> m_md5;
    std::vector<int64_t> m_times;
    std::vector<bool> m_discontinuity;
};

Played PlayForward(RcvDecoderIfc& decoder)
{
    Played played;
    RcvPicturePtr picture;
    int32_t r;
    while ((r = decoder.Next(&picture)) == RcvOk)
    {
        played.m_md5.push_back(PictureMd5(*picture));
        played.m_times.push_back(picture->m_time);
        played.m_discontinuity.push_back(picture->m_discontinuity);
    }
    EXPECT_EQ(RcvDecoderIfc::RcvEndOfData, r);
    return played;
}

// A "#REC" user data block of the recorders: the start code, the marker,
// the second's bytes at 4, 1, 6 and 3 with fillers between.
std::vector<uint8_t> RecBlock(uint32_t second)
{
    return {0x00,
            0x00,
            0x01,
            0xB2,
            '#',
            'R',
            'E',
            'C',
            0xFF,
            static_cast<uint8_t>(second >> 8),
            0xFF,
            static_cast<uint8_t>(second >> 24),
            static_cast<uint8_t>(second),
            0xFF,
            static_cast<uint8_t>(second >> 16),
            0xFF};
}

// Puts `block` in front of each key picture's plane (00 00 01 B6).
EncodedStream StampKeyPictures(const EncodedStream& stream, const std::function<uint32_t(int)>& second)
{
    EncodedStream out;
    for (size_t i = 0; i < stream.m_pictures.size(); ++i)
    {
        ExpectedPicture p = stream.m_pictures[i];
        if (p.m_key)
        {
            const std::vector<uint8_t> plane = {0x00, 0x00, 0x01, 0xB6};
            auto at = std::search(p.m_bytes.begin(), p.m_bytes.end(), plane.begin(), plane.end());
            const std::vector<uint8_t> block = RecBlock(second(static_cast<int>(i)));
            p.m_bytes.insert(at, block.begin(), block.end());
        }
        out.m_bytes.insert(out.m_bytes.end(), p.m_bytes.begin(), p.m_bytes.end());
        out.m_pictures.push_back(std::move(p));
    }
    return out;
}
} // namespace

class RcvDecoderTimesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
        ASSERT_TRUE(RcvLoader().IsLoaded());
        ASSERT_TRUE(EncodeStream(m_dir.Path(), "mpeg4", "m4v", kPictures, kGroup, m_stream));
        const std::string elementary = m_dir.File("elementary.m4v");
        WriteFileBytes(elementary, m_stream.m_bytes);
        m_md5 = FrameMd5(elementary, "m4v");
        ASSERT_EQ(static_cast<size_t>(kPictures), m_md5.size());
    }

    static constexpr int kPictures = 100;
    static constexpr int kGroup = 25;
    TempDir m_dir;
    CMFCRecordings m_registry;
    EncodedStream m_stream;
    std::vector<std::string> m_md5;
};

TEST_F(RcvDecoderTimesTest, RepeatedRecordTimesDriftAtMostHalfASecond)
{
    // Every record carries the recording's start, so the reader's times fall
    // back at every record and the decoder makes them up, a picture period
    // apart, but never more than half a second ahead of the latest the
    // reader gave; times still rise.
    RecImageSpec spec;
    spec.m_options.m_payloadKiB = 4;
    const std::string path = m_dir.File("repeats.rec");
    ASSERT_TRUE(WriteRecPayload(path, spec, m_stream.m_bytes, kTestStart));
    const std::vector<int64_t> reader = ReaderTimes(m_registry, path);
    ASSERT_EQ(static_cast<size_t>(kPictures), reader.size());
    auto decoder = OpenDecoder(m_registry, path);
    ASSERT_NE(decoder, nullptr);
    const Played played = PlayForward(*decoder);
    ASSERT_EQ(m_md5, played.m_md5);
    int marks = 0;
    int64_t latest = reader.front();
    for (size_t i = 0; i < played.m_times.size(); ++i)
    {
        SCOPED_TRACE(i);
        latest = std::max(latest, reader[i]);
        const int64_t drift = played.m_times[i] - latest;
        EXPECT_GE(drift, 0);
        EXPECT_LE(drift, kSecond / 2 + kPictures);
        if (i > 0)
            EXPECT_GT(played.m_times[i], played.m_times[i - 1]);
        marks += played.m_discontinuity[i] ? 1 : 0;
    }
    EXPECT_GT(marks, 0) << "the fixture repeats times for longer than half a second";
}

TEST_F(RcvDecoderTimesTest, RecSecondsReanchorTheRunningTime)
{
    // The recorders' stamp gives each key picture a later second than the
    // reader's time: from the first one on, every picture moves by whole
    // seconds. One record holds the whole stream, so the reader's times
    // are exact and the stamps agree with each other.
    const uint32_t startSecond = static_cast<uint32_t>(FileTimeToUnixTime(kTestStart));
    struct Row
    {
        const char* name;
        int64_t shift; // whole seconds the stamp differs from the records
    };
    const Row rows[] = {{"a second later", 1}, {"three seconds later", 3}, {"agreeing", 0}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const EncodedStream stamped = StampKeyPictures(
            m_stream, [&](int i) { return static_cast<uint32_t>(startSecond + i / 25 + row.shift); });
        const std::string path = m_dir.File(std::string("stamped") + std::to_string(row.shift) + ".rec");
        RecImageSpec spec;
        spec.m_options.m_payloadKiB = static_cast<int32_t>(stamped.m_bytes.size() / 1024 + 1);
        ASSERT_TRUE(WriteRecImage(path, spec, stamped));
        auto decoder = OpenDecoder(m_registry, path);
        ASSERT_NE(decoder, nullptr);
        const Played played = PlayForward(*decoder);
        ASSERT_EQ(static_cast<size_t>(kPictures), played.m_times.size());
        for (size_t i = 0; i < played.m_times.size(); ++i)
            ASSERT_EQ(played.m_times[i], stamped.m_pictures[i].m_time + row.shift * kSecond) << i;
        EXPECT_EQ(decoder->GetRange().m_begin, kTestStart + row.shift * kSecond);
        EXPECT_EQ(decoder->GetRange().m_end, stamped.m_pictures.back().m_time + row.shift * kSecond);
        // Seeks find pictures by the stamped times.
        for (int k : {0, 24, 25, 60, 99})
        {
            RcvPicturePtr p;
            ASSERT_EQ(RcvOk, decoder->Seek(played.m_times[static_cast<size_t>(k)], &p)) << k;
            EXPECT_EQ(played.m_md5[static_cast<size_t>(k)], PictureMd5(*p)) << k;
        }
    }
}

TEST_F(RcvDecoderTimesTest, ReverseOverTheTotalBudgetShowsKeyFramesOnly)
{
    // One record: the reader's times are the pictures' own.
    RecImageSpec spec;
    spec.m_options.m_payloadKiB = static_cast<int32_t>(m_stream.m_bytes.size() / 1024 + 1);
    const std::string path = m_dir.File("reverse.rec");
    ASSERT_TRUE(WriteRecImage(path, spec, m_stream));
    const int64_t pictureBytes = 176 * 144 * 3 / 2;
    struct Row
    {
        const char* name;
        int64_t total; // 0: the process's normal budget
        std::vector<int> expected;
    };
    std::vector<int> every;
    for (int i = 84; i >= 0; --i)
        every.push_back(i);
    const Row rows[] = {
        {"within the budget: every picture", 0, every},
        // Another display keeps its sixteen pictures for stepping back, more
        // than the four that may be kept in all: the ones kept before the
        // seek target, then the key pictures.
        {"over the total budget: key frames", 4 * pictureBytes, {84, 75, 50, 25, 0}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        CRcvDecoder::SetTotalBudget(0);
        auto other = OpenDecoder(m_registry, path);
        ASSERT_NE(other, nullptr);
        RcvPicturePtr p;
        ASSERT_EQ(RcvOk, other->Seek(kTestStart + 60 * kTestPeriod, &p));
        CRcvDecoder::SetTotalBudget(row.total);
        auto decoder = OpenDecoder(m_registry, path);
        ASSERT_NE(decoder, nullptr);
        ASSERT_EQ(RcvOk, decoder->Seek(kTestStart + 85 * kTestPeriod, &p));
        std::vector<int> shown;
        int32_t r;
        while ((r = decoder->Previous(&p)) == RcvOk)
        {
            const int index = static_cast<int>((p->m_time - kTestStart) / kTestPeriod);
            shown.push_back(index);
            ASSERT_EQ(m_md5[static_cast<size_t>(index)], PictureMd5(*p)) << index;
        }
        EXPECT_EQ(RcvDecoderIfc::RcvEndOfData, r);
        EXPECT_EQ(row.expected, shown);
    }
    CRcvDecoder::SetTotalBudget(0);
}

TEST_F(RcvDecoderTimesTest, LoopRecordingsPlayAsFfmpegDecodesTheirBytes)
{
    LoopFixtureSpec spec = LoopFixture::Standard();
    spec.video = m_stream.m_bytes;
    const std::string loop = m_dir.File("loop");
    ASSERT_EQ("", LoopFixture::Build(loop, spec));
    ASSERT_TRUE(SetStreamCodes(loop, spec, 6, 25));
    const FixtureRecording& recording = spec.recordings.front();
    // The recording's bytes are the clip over and over, the last repeat cut
    // short.
    const std::string elementary = m_dir.File("loop.m4v");
    WriteFileBytes(elementary, recording.payload);
    const std::vector<std::string> expected = FrameMd5(elementary, "m4v");
    ASSERT_GT(expected.size(), static_cast<size_t>(kPictures));

    const std::string name = loop + "\\" + recording.name;
    auto decoder = OpenDecoder(m_registry, name);
    ASSERT_NE(decoder, nullptr);
    const Played played = PlayForward(*decoder);
    // A picture cut off at the end may decode or not.
    ASSERT_GE(played.m_md5.size() + 1, expected.size());
    ASSERT_LE(played.m_md5.size(), expected.size());
    for (size_t i = 0; i + 1 < expected.size(); ++i)
        ASSERT_EQ(expected[i], played.m_md5[i]) << i;
    for (size_t i = 1; i < played.m_times.size(); ++i)
        ASSERT_GT(played.m_times[i], played.m_times[i - 1]) << i;
    // Seeks to the times forward play gave find the same pictures.
    for (size_t k : {size_t{0}, size_t{30}, size_t{kPictures + 7}, played.m_times.size() - 2})
    {
        RcvPicturePtr p;
        ASSERT_EQ(RcvOk, decoder->Seek(played.m_times[k], &p)) << k;
        EXPECT_EQ(played.m_md5[k], PictureMd5(*p)) << k;
    }
}

TEST_F(RcvDecoderTimesTest, H264RecSecondsComeFromTheRecordersSei)
{
    // H.264 ".rec" images carry the stamp in an SEI message behind the
    // recorders' identifier, in front of each key picture's slice.
    EncodedStream stream;
    ASSERT_TRUE(EncodeStream(m_dir.Path(), "libx264", "h264", kPictures, kGroup, stream));
    const uint32_t startSecond = static_cast<uint32_t>(FileTimeToUnixTime(kTestStart));
    constexpr int64_t kShift = 2;
    EncodedStream stamped;
    for (size_t i = 0; i < stream.m_pictures.size(); ++i)
    {
        ExpectedPicture p = stream.m_pictures[i];
        if (p.m_key)
        {
            size_t at = 0;
            while (at + 3 < p.m_bytes.size() &&
                   !(p.m_bytes[at] == 0 && p.m_bytes[at + 1] == 0 && p.m_bytes[at + 2] == 1 &&
                     (p.m_bytes[at + 3] & 0x1F) == 5))
                ++at;
            ASSERT_LT(at + 3, p.m_bytes.size()) << "no IDR slice in key picture " << i;
            const uint32_t second = startSecond + static_cast<uint32_t>(i / kGroup) + kShift;
            std::vector<uint8_t> sei = {0, 0, 0, 1, 0x06, 0x05, 16 + 4 + 8};
            sei.insert(sei.end(), std::begin(kRecSeiIdentifier), std::end(kRecSeiIdentifier));
            const std::vector<uint8_t> block = RecBlock(second);
            sei.insert(sei.end(), block.begin() + 4, block.end()); // "#REC" and the value
            sei.push_back(0x80);
            p.m_bytes.insert(p.m_bytes.begin() + static_cast<std::ptrdiff_t>(at), sei.begin(), sei.end());
        }
        stamped.m_bytes.insert(stamped.m_bytes.end(), p.m_bytes.begin(), p.m_bytes.end());
        stamped.m_pictures.push_back(std::move(p));
    }
    RecImageSpec spec;
    spec.m_compression = 10;
    spec.m_options.m_payloadKiB = static_cast<int32_t>(stamped.m_bytes.size() / 1024 + 1);
    const std::string path = m_dir.File("stamped-h264.rec");
    ASSERT_TRUE(WriteRecImage(path, spec, stamped));

    RcvOpenedReader opened;
    ASSERT_EQ(RcvOk, RcvOpenReader(m_registry, path, "", &opened));
    ASSERT_NE(opened.m_source, nullptr);
    EXPECT_EQ(opened.m_source->GetDetails().m_groupLength, kGroup);

    auto decoder = OpenDecoder(m_registry, path);
    ASSERT_NE(decoder, nullptr);
    const Played played = PlayForward(*decoder);
    ASSERT_EQ(static_cast<size_t>(kPictures), played.m_times.size());
    for (size_t i = 0; i < played.m_times.size(); ++i)
        ASSERT_EQ(played.m_times[i], stamped.m_pictures[i].m_time + kShift * kSecond) << i;
    EXPECT_EQ(decoder->GetRange().m_begin, kTestStart + kShift * kSecond);
}
