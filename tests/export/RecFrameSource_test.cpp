// The reader's pull face for the exporters: sample marks after a start,
// and pictures bigger than the byte ring, read back by ffmpeg.
#include "export/AviExportJob.h"
#include "export/RecFrameSource.h"

#include "media/CSelvoRecFilter.h"
#include "media/StreamFrame.h"
#include "tests/export/ExportTestUtil.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/media/RecTestUtil.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
struct Mark
{
    bool key;
    bool sync;
    bool discontinuity;
    bool preroll;
    int64_t mediaTime;
    int64_t streamStart;
};

// Every sample of the range with its marks.
std::vector<Mark> Samples(RecFrameSource& source)
{
    std::vector<Mark> marks;
    ExportSample s;
    while (source.NextSample(s) == S_OK)
        marks.push_back({s.m_frame->m_frameKind == FrameKey, s.m_syncPoint, s.m_discontinuity, s.m_preroll,
                         s.m_mediaTime, s.m_streamStart});
    return marks;
}

// Until the first key picture every sample is a discontinuity and preroll
// without sync point; from it on, sync points are the key pictures alone.
// Media time counts samples; MPEG-4 stream times are index times period.
void ExpectMarks(const std::vector<Mark>& marks, int64_t period)
{
    bool pending = true;
    for (size_t i = 0; i < marks.size(); ++i)
    {
        SCOPED_TRACE("sample " + std::to_string(i));
        const Mark& m = marks[i];
        if (pending && m.key)
            pending = false;
        EXPECT_EQ(m.discontinuity, pending);
        EXPECT_EQ(m.preroll, pending);
        EXPECT_EQ(m.sync, !pending && m.key);
        EXPECT_EQ(m.mediaTime, static_cast<int64_t>(i));
        EXPECT_EQ(m.streamStart, static_cast<int64_t>(i) * period);
    }
}
} // namespace

TEST(RecFrameSource, MarksAfterEachStart)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
    TempDir dir;
    EncodedStream es;
    ASSERT_TRUE(EncodeStream(dir.Path(), "mpeg4", "m4v", 40, 12, es));
    const std::string mkv = dir.File("m.mkv");
    ASSERT_TRUE(WriteMkvRecording(mkv, es, CodecMpeg4));
    // Small records cut groups, so a start inside a ".rec" may land on a
    // picture that is not a key picture.
    RecImageSpec spec;
    spec.m_options.m_payloadKiB = 2;
    const std::string rec = dir.File("r.rec");
    ASSERT_TRUE(WriteRecImage(rec, spec, es));

    struct Row
    {
        const char* name;
        std::string path;
        int from; // picture index of the start
        int to;
    };
    const Row rows[] = {
        {"mkv whole", mkv, 0, 39},
        {"mkv inside a group", mkv, 17, 30},
        {"rec whole", rec, 0, 39},
        {"rec inside a group", rec, 17, 30},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        CSelvoRecFilter reader;
        ASSERT_GE(reader.LoadFromPath(row.path), 0);
        RecFrameSource source(reader);
        // Twice: a second start makes a discontinuity pending again.
        for (int round = 0; round < 2; ++round)
        {
            SCOPED_TRACE(round);
            ASSERT_GE(source.Start(kTestStart + row.from * kTestPeriod, kTestStart + row.to * kTestPeriod), 0);
            const std::vector<Mark> marks = Samples(source);
            ASSERT_FALSE(marks.empty());
            EXPECT_TRUE(std::any_of(marks.begin(), marks.end(), [](const Mark& m) { return m.key; }));
            ExpectMarks(marks, kTestPeriod);
            EXPECT_TRUE(marks[0].key) << "the range starts on the key picture at or before its start";
        }
    }
}

TEST(RecFrameSource, PicturesBiggerThanTheRingAreExportedWhole)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
    TempDir dir;
    EncodedStream es;
    // Intra pictures of noise at the finest quantiser: each far over the ring.
    ASSERT_TRUE(EncodeStream(dir.Path(), "mpeg4", "m4v", 6, 1, es,
                             "-q:v 1 -vf scale=1280:720,noise=alls=100:allf=t"));
    const size_t biggest = std::max_element(es.m_pictures.begin(), es.m_pictures.end(),
                                            [](const ExpectedPicture& a, const ExpectedPicture& b)
                                            { return a.m_bytes.size() < b.m_bytes.size(); })
                               ->m_bytes.size();
    ASSERT_GT(biggest, RecFrameSource::kRingBytes);
    const std::string stream = dir.File("s.m4v");
    WriteFileBytes(stream, es.m_bytes);
    const std::string mkv = dir.File("big.mkv");
    ASSERT_TRUE(WriteMkvRecording(mkv, es, CodecMpeg4));
    const auto expected = FrameHashes(stream, "-f m4v");
    ASSERT_EQ(expected.size(), 6u);

    for (bool raw : {true, false})
    {
        SCOPED_TRACE(raw ? "raw MPEG" : "AVI");
        AviExportJob job;
        ASSERT_TRUE(job.OpenSource(mkv, ""));
        const std::string out = dir.File(std::string("out.") + job.TargetExtension(raw));
        ExportMessage m =
            job.Run(out, kTestStart, kTestStart + 5 * kTestPeriod, AviExportOptions{raw, false}, nullptr);
        ASSERT_TRUE(m.empty()) << m.Format();
        EXPECT_EQ(DecodeErrors(out), "");
        EXPECT_EQ(FrameHashes(out, raw ? "-f m4v" : ""), expected);
    }
}
