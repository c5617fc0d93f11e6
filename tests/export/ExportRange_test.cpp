// The range of an export: from the key picture at or before the start
// through the picture shown at the end, decodable from its first picture.
// ".rec" images whose records cut groups and Matroska recordings, with
// B-pictures and with long groups, exported as AVI and raw MPEG files,
// read back by ffmpeg.
#include "export/AviExportJob.h"

#include "media/StreamFrame.h"
#include "tests/export/ExportTestUtil.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/media/RecTestUtil.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
struct SourceCase
{
    const char* name;
    const char* encoder;
    const char* format;
    const char* demuxer; // ffmpeg's reader of the elementary stream
    int compression;
    int group;
    const char* extra;
    bool avi; // the AVI route takes the codec
    bool raw = true;    // and the raw MPEG route
    int32_t mkv = 0;    // the codec kind of a Matroska recording; 0: a ".rec" image
};

const SourceCase kSources[] = {
    {"mpeg4-b-pictures", "mpeg4", "m4v", "m4v", 6, 12, "-bf 2", true},
    {"mpeg4-group-30", "mpeg4", "m4v", "m4v", 6, 30, "", true},
    {"mpeg2-b-pictures", "mpeg2video", "mpeg2video", "mpegvideo", 4, 12, "-bf 2", false},
    {"mpeg2-group-30", "mpeg2video", "mpeg2video", "mpegvideo", 4, 30, "", false},
    {"mkv-mpeg4-b-pictures", "mpeg4", "m4v", "m4v", 0, 12, "-bf 2", true, true, CodecMpeg4},
    {"mkv-h264-group-30", "libx264", "h264", "h264", 0, 30, "", true, false, CodecH264},
};

constexpr int kFrames = 150;

struct Made
{
    std::string rec, stream;
    EncodedStream es;
    std::vector<std::string> hashes; // the source's pictures in display order
};

Made MakeSource(TempDir& dir, const SourceCase& s)
{
    Made m;
    EXPECT_TRUE(EncodeStream(dir.Path(), s.encoder, s.format, kFrames, s.group, m.es, s.extra));
    m.stream = dir.File(std::string(s.name) + ".es");
    WriteFileBytes(m.stream, m.es.m_bytes);
    RecImageSpec spec;
    spec.m_options.m_generation = 2;
    spec.m_options.m_payloadKiB = 2; // records cut groups: seeks land inside them
    spec.m_compression = s.compression;
    m.rec = dir.File(std::string(s.name) + (s.mkv ? ".mkv" : ".rec"));
    EXPECT_TRUE(s.mkv ? WriteMkvRecording(m.rec, m.es, s.mkv) : WriteRecImage(m.rec, spec, m.es));
    m.hashes = FrameHashes(m.stream, std::string("-f ") + s.demuxer);
    EXPECT_EQ(m.hashes.size(), size_t(kFrames));
    return m;
}

// Where the pictures of the export stand among the source's: the first
// one's place, -1 when they are no unbroken run of them.
int PlaceAmong(const std::vector<std::string>& exported, const std::vector<std::string>& source)
{
    if (exported.empty())
        return -1;
    auto at = std::find(source.begin(), source.end(), exported.front());
    if (at == source.end())
        return -1;
    const size_t first = size_t(at - source.begin());
    if (first + exported.size() > source.size() ||
        !std::equal(exported.begin(), exported.end(), source.begin() + std::ptrdiff_t(first)))
        return -1;
    return int(first);
}

// The source's display place of the key picture at or before `from`
// (decode order, the reader times pictures in it): key pictures keep
// their order, so it is the n-th key picture of the display order.
int KeyPlace(const Made& m, const std::string& format, int from)
{
    int keys = 0;
    for (int i = 0; i <= from; ++i)
        keys += m.es.m_pictures[size_t(i)].m_key ? 1 : 0;
    const auto frames = Probe(m.stream, "frame", "-f " + format);
    for (size_t i = 0; i < frames.size(); ++i)
        if (frames[i].at("key_frame") == "1" && --keys == 0)
            return int(i);
    return -1;
}
// The source's display place of the last picture an export through the
// picture at `to` (decode order) shows: the pictures up to it and the
// B-pictures right behind it, which show before it; the largest display
// place among them.
int LastPlace(const Made& m, const std::string& format, int to)
{
    const auto frames = Probe(m.stream, "frame", "-f " + format);
    std::vector<int> displayOf(frames.size(), -1);
    std::vector<bool> isB(frames.size(), false);
    for (size_t i = 0; i < frames.size(); ++i)
    {
        const size_t coded = std::stoul(frames[i].at("coded_picture_number"));
        if (coded >= frames.size())
            return -1;
        displayOf[coded] = int(i);
        isB[coded] = frames[i].at("pict_type") == "B";
    }
    size_t end = size_t(to);
    while (end + 1 < isB.size() && isB[end + 1])
        ++end;
    return *std::max_element(displayOf.begin(), displayOf.begin() + std::ptrdiff_t(end) + 1);
}

void PrintTo(const SourceCase& s, std::ostream* os)
{
    *os << s.name;
}
} // namespace

class ExportRangeTest : public ::testing::TestWithParam<SourceCase>
{
protected:
    void SetUp() override { QB_REQUIRE_TOOLS("ffmpeg", "ffprobe"); }
    TempDir m_dir;
};

TEST_P(ExportRangeTest, StartsOnAKeyPictureAndEndsAtTheEnd)
{
    const SourceCase& s = GetParam();
    Made m = MakeSource(m_dir, s);
    ASSERT_EQ(m.hashes.size(), size_t(kFrames));
    struct Range
    {
        const char* name;
        int from, to; // picture indexes; -1 for a 0 time (the whole recording)
    };
    // From second 3 and from inside the first group, to pictures off key.
    const Range ranges[] = {{"whole", -1, -1}, {"second 3 on", 75, 128}, {"inside the first group", 7, 40}};
    for (bool raw : {false, true})
    {
        if ((!raw && !s.avi) || (raw && !s.raw))
            continue;
        for (const Range& r : ranges)
        {
            SCOPED_TRACE(std::string(raw ? "raw MPEG, " : "AVI, ") + r.name);
            AviExportJob job;
            ASSERT_TRUE(job.OpenSource(m.rec, ""));
            const std::string out = m_dir.File(std::string(s.name) + "-" + std::to_string(r.from) + "." +
                                               job.TargetExtension(raw));
            const int64_t start = r.from < 0 ? 0 : kTestStart + r.from * kTestPeriod;
            const int64_t end = r.to < 0 ? 0 : kTestStart + r.to * kTestPeriod;
            ExportMessage msg = job.Run(out, start, end, AviExportOptions{raw, false}, nullptr);
            ASSERT_TRUE(msg.empty()) << msg.Format();
            const std::string input = raw ? std::string("-f ") + s.demuxer : "";
            EXPECT_EQ(RunCommand("ffmpeg -nostdin -v error " + input + " -i '" + out + "' -f null - 2>&1"),
                      "");
            const std::vector<std::string> hashes = FrameHashes(out, input);
            const int place = PlaceAmong(hashes, m.hashes);
            ASSERT_GE(place, 0) << "the export's " << hashes.size() << " pictures are no run of the source's";
            if (r.from < 0)
            {
                EXPECT_EQ(place, 0);
                EXPECT_EQ(hashes.size(), size_t(kFrames)) << "every picture of the recording";
                continue;
            }
            const int key = KeyPlace(m, s.demuxer, r.from);
            EXPECT_EQ(place, key) << "starts on the key picture at or before the start";
            // Through the picture at the end: without B-pictures the end
            // itself, with them the last one shown of those up to it.
            const int last = place + int(hashes.size()) - 1;
            if (std::string(s.extra).empty())
                EXPECT_EQ(last, r.to) << "ends with the picture at the end";
            else
                EXPECT_EQ(last, LastPlace(m, s.demuxer, r.to)) << "ends with the picture shown at the end";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, ExportRangeTest, ::testing::ValuesIn(kSources),
                         [](const auto& info)
                         {
                             std::string n = info.param.name;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });
