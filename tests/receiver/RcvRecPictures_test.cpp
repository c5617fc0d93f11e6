// ".rec" images of every picture structure the recorders write (MPEG-1,
// MPEG-2 and MPEG-4, with and without B pictures, pictures in slices),
// played through the engine's opening and decoder: every picture against
// ffmpeg's framemd5 of the same stream and at its own time, forward, in
// steps, in reverse and after seeks, whatever path reached it.
#include "receiver/RcvDecoder.h"

#include "base/CLCMD5.h"
#include "receiver/RcvFfmpeg.h"
#include "receiver/RcvResult.h"
#include "storage/CMFCRecordings.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/media/RecTestUtil.h"
#include "tests/receiver/support/FrameMd5.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace
{
// The tests treat multiples of kGroup as key pictures. As 100 is not a multiple of 12, the last
// group is short: it starts at picture 96 and ends at 99.
constexpr int kPictures = 100;
constexpr int kGroup = 12;

struct StreamCase
{
    const char* m_name;
    const char* m_encoder;
    const char* m_format;
    // Has to agree with m_encoder, since the encoder makes the bytes while this number only labels
    // them in the .rec image: the rows pair mpeg4 with 6, mpeg2video with 4 and mpeg1video with 3.
    int m_compression;
    const char* m_extra;
    // Rows that leave this out get 8 KiB records; the two small-record rows set 1, so the same
    // kind of stream is cut far more often.
    int m_payloadKiB = 8;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// StreamCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const StreamCase& c, std::ostream* os)
{
    *os << c.m_name;
}

const StreamCase kCases[] = {
    {"Mpeg4", "mpeg4", "m4v", 6, ""},
    {"Mpeg4BPictures", "mpeg4", "m4v", 6, "-bf 2"},
    {"Mpeg4ThreeSlices", "mpeg4", "m4v", 6, "-slices 3"},
    {"Mpeg2BPictures", "mpeg2video", "mpeg2video", 4, "-bf 2"},
    {"Mpeg1BPictures", "mpeg1video", "mpeg1video", 3, "-bf 2"},
    // Key pictures larger than a record: a seek lands in the middle of one.
    {"Mpeg4BPicturesSmallRecords", "mpeg4", "m4v", 6, "-bf 2", 1},
    {"Mpeg2SmallRecords", "mpeg2video", "mpeg2video", 4, "", 1},
};

class RcvRecPicturesTest : public ::testing::TestWithParam<StreamCase>
{
protected:
    // Encodes one stream, hashes it with ffmpeg, wraps the same bytes in records and opens the
    // result. A fatal failure here keeps the test body from running, so the tests use m_decoder
    // without a null check.
    void SetUp() override
    {
        QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
        ASSERT_TRUE(RcvLoader().IsLoaded());
        const StreamCase& c = GetParam();
        EncodedStream stream;
        ASSERT_TRUE(EncodeStream(m_dir.Path(), c.m_encoder, c.m_format, kPictures, kGroup, stream, c.m_extra));
        // Picture numbers serve both as indexes into m_md5 and as steps of time, so one picture
        // too few or too many would shift every later comparison.
        ASSERT_EQ(stream.m_pictures.size(), static_cast<size_t>(kPictures));
        const std::string elementary = m_dir.File(std::string("elementary.") + c.m_format);
        // The reference hashes come from exactly the bytes that go into the .rec image below, so a
        // mismatch points at the reading or decoding and not at a second encoding.
        WriteFileBytes(elementary, stream.m_bytes);
        m_md5 = FrameMd5(elementary, c.m_format);
        ASSERT_EQ(m_md5.size(), static_cast<size_t>(kPictures));
        // Records of a few KiB: many record boundaries cut pictures.
        RecImageSpec spec;
        spec.m_options.m_generation = 2;
        spec.m_options.m_payloadKiB = c.m_payloadKiB;
        spec.m_compression = c.m_compression;
        m_path = m_dir.File("recording.rec");
        ASSERT_TRUE(WriteRecImage(m_path, spec, stream));
        // Proves that the recording is long enough to span several records; otherwise the boundary
        // cases would pass without testing anything. With 8 KiB payloads the file must exceed 5 *
        // (8192 + 36) = 41140 bytes, with 1 KiB payloads 5300.
        ASSERT_GT(ReadFileBytes(m_path).size(), size_t{5} * (1024 * size_t(c.m_payloadKiB) + 36));
        RcvOpenedReader opened;
        ASSERT_EQ(RcvOpenReader(m_registry, m_path, "", &opened), RcvOk);
        CRcvDecoder::Options options;
        options.m_displayName = m_path;
        // The opened reader is moved into the decoder, so `opened` must not be used after this
        // call.
        ASSERT_EQ(CRcvDecoder::Open(std::move(opened), options, &m_decoder), RcvOk);
    }

    // Also takes numbers outside the recording: the seek tests use TimeOf(-5) and TimeOf(150) for
    // times before the start and past the end.
    static int64_t TimeOf(int picture) { return kTestStart + picture * kTestPeriod; }

    // The picture `p` must be picture `index` of ffmpeg's, at its time.
    void Expect(const RcvPicturePtr& p, int index)
    {
        // Stops only this helper, before the null pointer is read; the calling test goes on to its
        // next step.
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(PictureMd5(*p), m_md5[static_cast<size_t>(index)]) << "picture " << index;
        EXPECT_EQ(p->m_time, TimeOf(index)) << "picture " << index;
    }

    // Members are destroyed in reverse order: the decoder goes first, while the registry and the
    // directory holding its file still exist. Keep m_decoder last and m_dir first.
    TempDir m_dir;
    CMFCRecordings m_registry;
    std::string m_path;
    std::vector<std::string> m_md5;
    std::unique_ptr<RcvDecoderIfc> m_decoder;
};
} // namespace

TEST_P(RcvRecPicturesTest, ForwardGivesEveryPictureAtItsTime)
{
    EXPECT_EQ(m_decoder->GetRange().m_begin, TimeOf(0));
    // The range ends at the time of the last picture, not one period after it.
    EXPECT_EQ(m_decoder->GetRange().m_end, TimeOf(kPictures - 1));
    EXPECT_EQ(m_decoder->GetStreamDetails().m_framePeriod, kTestPeriod);
    std::vector<std::string> md5;
    std::vector<int64_t> times;
    RcvPicturePtr p;
    // Declared outside the loop so that the code which ended it can be checked: an error in
    // mid-stream must not pass for the end of the data.
    int32_t r;
    while ((r = m_decoder->Next(&p)) == RcvOk)
    {
        md5.push_back(PictureMd5(*p));
        times.push_back(p->m_time);
    }
    EXPECT_EQ(r, RcvDecoderIfc::RcvEndOfData);
    EXPECT_EQ(md5, m_md5);
    // Guards the indexing below, as the comparison of hashes above does not stop the test when
    // pictures are missing.
    ASSERT_EQ(times.size(), static_cast<size_t>(kPictures));
    for (int i = 0; i < kPictures; ++i)
        EXPECT_EQ(times[static_cast<size_t>(i)], TimeOf(i)) << i;
}

TEST_P(RcvRecPicturesTest, ReverseFromTheEndGivesEveryPictureBackwards)
{
    RcvPicturePtr p;
    // Seek itself delivers picture 99, so the first Previous must give 98.
    ASSERT_EQ(m_decoder->Seek(TimeOf(kPictures - 1), &p), RcvOk);
    Expect(p, kPictures - 1);
    for (int i = kPictures - 2; i >= 0; --i)
    {
        ASSERT_EQ(m_decoder->Previous(&p), RcvOk) << i;
        Expect(p, i);
    }
    // Stepping back from picture 0 reports the same code as running off the end in forward play.
    EXPECT_EQ(m_decoder->Previous(&p), RcvDecoderIfc::RcvEndOfData);
}

TEST_P(RcvRecPicturesTest, StepsAndSeeksLandOnTheirPicture)
{
    RcvPicturePtr p;
    // Steps both ways over group boundaries, from a seek into the second
    // group.
    ASSERT_EQ(m_decoder->Seek(TimeOf(2 * kGroup - 2), &p), RcvOk);
    // Picture 22, two before the key picture 24.
    Expect(p, 2 * kGroup - 2);
    // From 22 the steps go 23, 24, 25 and then back 24, 23, 22, 21. The turn comes just after the
    // key picture 24, so both directions cross the boundary, and the last step goes below the
    // starting point.
    const struct
    {
        bool next;
        int picture;
    } steps[] = {{true, 2 * kGroup - 1}, {true, 2 * kGroup},     {true, 2 * kGroup + 1}, {false, 2 * kGroup},
                 {false, 2 * kGroup - 1}, {false, 2 * kGroup - 2}, {false, 2 * kGroup - 3}};
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.picture);
        ASSERT_EQ(step.next ? m_decoder->Next(&p) : m_decoder->Previous(&p), RcvOk);
        Expect(p, step.picture);
    }
    // A time between two pictures belongs to the earlier one, so 23 and a half periods gives
    // picture 23; times outside the recording give the first or last picture. The order of rows
    // matters too, because each seek starts from where the previous one left the decoder.
    const struct
    {
        const char* name;
        int64_t time;
        int picture;
    } seeks[] = {
        {"first picture", TimeOf(0), 0},
        {"exact picture time", TimeOf(17), 17},
        {"between pictures", TimeOf(23) + kTestPeriod / 2, 23},
        {"a key picture", TimeOf(3 * kGroup), 3 * kGroup},
        {"before a key picture", TimeOf(3 * kGroup - 1), 3 * kGroup - 1},
        {"after a key picture", TimeOf(5 * kGroup + 1), 5 * kGroup + 1},
        {"last picture", TimeOf(kPictures - 1), kPictures - 1},
        {"past the end", TimeOf(kPictures + 50), kPictures - 1},
        {"before the start", TimeOf(-5), 0},
        {"back again", TimeOf(41), 41},
    };
    for (const auto& seek : seeks)
    {
        SCOPED_TRACE(seek.name);
        ASSERT_EQ(m_decoder->Seek(seek.time, &p), RcvOk);
        Expect(p, seek.picture);
    }
}

TEST_P(RcvRecPicturesTest, SeeksAfterReversePlayLandOnTheirPicture)
{
    // Reverse play over a group boundary, then seeks and forward steps.
    RcvPicturePtr p;
    // Starts at picture 50 and plays back to 33, crossing the key pictures 48 and 36.
    ASSERT_EQ(m_decoder->Seek(TimeOf(4 * kGroup + 2), &p), RcvOk);
    for (int i = 4 * kGroup + 1; i >= 3 * kGroup - 3; --i)
    {
        ASSERT_EQ(m_decoder->Previous(&p), RcvOk) << i;
        Expect(p, i);
    }
    // With reverse play stopped at 33, the targets are 35, 36, 29, 47 and 84: near and far, on
    // both sides of the position and of group boundaries. Each round leaves the decoder at target
    // - 1, where the next seek begins.
    for (int target : {3 * kGroup - 1, 3 * kGroup, 2 * kGroup + 5, 4 * kGroup - 1, 7 * kGroup})
    {
        SCOPED_TRACE(target);
        ASSERT_EQ(m_decoder->Seek(TimeOf(target), &p), RcvOk);
        Expect(p, target);
        // One step forward and two back check that the seek left the decoder in a state that can
        // move either way, and not just with the right picture in hand.
        ASSERT_EQ(m_decoder->Next(&p), RcvOk);
        Expect(p, target + 1);
        ASSERT_EQ(m_decoder->Previous(&p), RcvOk);
        Expect(p, target);
        ASSERT_EQ(m_decoder->Previous(&p), RcvOk);
        Expect(p, target - 1);
    }
}

TEST_P(RcvRecPicturesTest, StepsBackAfterForwardPlayLandOnTheirPicture)
{
    // Forward play keeps two pictures behind the current one: paused there,
    // steps back past them and across two key pictures decode again.
    RcvPicturePtr p;
    m_decoder->SetForwardPlay(true);
    // Plays up to picture 40, past the key pictures 12, 24 and 36, checking each picture on the
    // way.
    for (int i = 0; i <= 3 * kGroup + 4; ++i)
    {
        ASSERT_EQ(m_decoder->Next(&p), RcvOk) << i;
        Expect(p, i);
    }
    m_decoder->SetForwardPlay(false);
    // Goes from 39 down to 21, crossing 36 and 24. Forward play is switched off first, so these
    // steps run in the paused state.
    for (int i = 3 * kGroup + 3; i >= 2 * kGroup - 3; --i)
    {
        ASSERT_EQ(m_decoder->Previous(&p), RcvOk) << i;
        Expect(p, i);
    }
}

// The case name becomes part of the test name, so each m_name must be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Streams, RcvRecPicturesTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StreamCase>& info) { return info.param.m_name; });
