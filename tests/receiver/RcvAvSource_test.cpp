// What the recording reader refuses, played by the engine's own sources:
// plain containers through libavformat and JPEG stills against ffmpeg's
// framemd5, and what information and fragment extraction answer for them
// and for H.264 ".rec" images.
#include "receiver/RcvAvSource.h"

#include "base/CLCMD5.h"
#include "receiver/RcvDecoder.h"
#include "receiver/RcvExtract.h"
#include "receiver/RcvFfmpeg.h"
#include "receiver/RcvPasswordStore.h"
#include "receiver/RcvRecordingInfo.h"
#include "receiver/RcvResult.h"
#include "storage/CMFCRecordings.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/media/RecTestUtil.h"
#include "tests/receiver/support/FrameMd5.h"
#include "tests/receiver/support/PackedMpeg4.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
// Where the Unix epoch lies on the recordings' time scale, in units of 100 ns.
constexpr int64_t kUnixEpoch = 116444736000000000;

int64_t ModificationTime(const std::string& path)
{
    struct stat st = {};
    EXPECT_EQ(0, ::stat(path.c_str(), &st));
    // Seconds count 10000000 units each and nanoseconds are divided by 100, cutting off the rest:
    // 1 s and 550 ns after the epoch gives 10000005. If stat fails, the zeroed structure yields
    // the epoch itself and the failure is recorded above.
    return kUnixEpoch + static_cast<int64_t>(st.st_mtim.tv_sec) * 10000000 + st.st_mtim.tv_nsec / 100;
}

// Besides opening the file, this checks which way it was opened: through one of the engine's own
// sources and not through a recording reader. A file the reader accepted would fail here even if
// its pictures were right.
std::unique_ptr<RcvDecoderIfc> Load(CMFCRecordings& registry, const std::string& path)
{
    RcvOpenedReader opened;
    EXPECT_EQ(RcvOk, RcvOpenReader(registry, path, "", &opened));
    EXPECT_EQ(nullptr, opened.m_reader);
    EXPECT_NE(nullptr, opened.m_source);
    std::unique_ptr<RcvDecoderIfc> decoder;
    EXPECT_EQ(RcvOk, CRcvDecoder::Open(std::move(opened), {}, &decoder));
    return decoder;
}

// One way to make a test file. In the plain cases ffmpeg writes it directly; with packing or
// broken times, a first file is encoded and the tested one is derived from it.
struct ContainerCase
{
    const char* m_name;
    const char* m_file;
    const char* m_demuxer; // for the framemd5 oracle
    const char* m_encode;  // ffmpeg output options
    // The MPEG-4 stream ffmpeg writes (elementary, "-f m4v") is packed as
    // Xvid packs B pictures and written into an AVI file.
    bool m_packBPictures = false;
    // Copied once more with these options, which break the container's
    // times; the pictures stay those of the first file.
    const char* m_breakTimes = nullptr;
};

class RcvPlainContainerTest : public ::testing::TestWithParam<ContainerCase>
{
};

// Makes a file of 40 pictures, has ffmpeg list their checksums, and compares them with what the
// decoder gives when played straight through, after seeks, and one step forward and back from each
// target.
TEST_P(RcvPlainContainerTest, EveryPictureAndSeeksMatchFrameMd5)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
    ASSERT_TRUE(RcvLoader().IsFormatLoaded());
    const ContainerCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.File(c.m_file);
    // The derived cases encode into a "first-" file, so that the tested file can be written from
    // it under its own name.
    const std::string encoded =
        c.m_packBPictures || c.m_breakTimes != nullptr ? dir.File(std::string("first-") + c.m_file) : path;
    ASSERT_TRUE(RunFfmpeg("-f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 40 -threads 1 " +
                          std::string(c.m_encode) + " '" + encoded + "'"));
    if (c.m_packBPictures)
    {
        ASSERT_TRUE(WritePackedMpeg4Avi(encoded, path, 176, 144));
        // ffmpeg itself takes it for packed B pictures, and decodes it as
        // the stream it was made from.
        const std::string said = RunCommand("ffmpeg -nostdin -v debug -i '" + path + "' -f null - 2>&1");
        // Confirms that the file really has the packed layout; otherwise the case could pass on an
        // ordinary stream.
        EXPECT_NE(said.find("packed B-frames"), std::string::npos) << said;
        EXPECT_EQ(FrameMd5(encoded, "m4v"), FrameMd5(path, c.m_demuxer));
    }
    // The streams are copied and not encoded again, so the pictures are unchanged and the first
    // file's checksums remain valid.
    if (c.m_breakTimes != nullptr)
        ASSERT_TRUE(RunFfmpeg("-i '" + encoded + "' -c copy " + c.m_breakTimes + " '" + path + "'"));
    const std::vector<std::string> md5 = FrameMd5(c.m_breakTimes != nullptr ? encoded : path, c.m_demuxer);
    // Also guards the indexing into this list further down.
    ASSERT_EQ(40u, md5.size());

    CMFCRecordings registry;
    std::unique_ptr<RcvDecoderIfc> decoder = Load(registry, path);
    ASSERT_NE(nullptr, decoder);
    // Placed from the file's modification time on, 40 ms apart.
    const int64_t begin = ModificationTime(path);
    EXPECT_EQ(begin, decoder->GetRange().m_begin);
    // The range ends at the time of the last picture, not after it: 40 pictures span 39 periods.
    EXPECT_EQ(begin + 39 * kTestPeriod, decoder->GetRange().m_end);
    EXPECT_EQ(176, decoder->GetStreamDetails().m_width);
    std::vector<std::string> md5s;
    RcvPicturePtr picture;
    // The expected time depends on the picture's number alone: picture 3 belongs at begin + 120
    // ms. This has to hold as well for the case whose container times were broken.
    while (decoder->Next(&picture) == RcvOk)
    {
        EXPECT_EQ(begin + static_cast<int64_t>(md5s.size()) * kTestPeriod, picture->m_time);
        md5s.push_back(PictureMd5(*picture));
    }
    // Comparing the whole lists checks order and number together, so a picture missing at the end
    // is noticed too.
    EXPECT_EQ(md5, md5s);

    // The targets run in turn on one decoder, so the seeks go forward, back, to the end and to the
    // start from wherever the last one left off. A time between two pictures selects the earlier
    // one, and times outside the range select the last or the first picture.
    const struct
    {
        const char* m_name;
        int64_t m_time;
        size_t m_picture;
    } targets[] = {
        {"first", begin, 0},
        {"between pictures in the second group", begin + 27 * kTestPeriod + 5, 27},
        {"back into the first group", begin + 6 * kTestPeriod, 6},
        {"past the end", begin + 100 * kTestPeriod, 39},
        {"before the start", begin - kTestPeriod, 0},
    };
    for (const auto& target : targets)
    {
        SCOPED_TRACE(target.m_name);
        ASSERT_EQ(RcvOk, decoder->Seek(target.m_time, &picture));
        EXPECT_EQ(md5[target.m_picture], PictureMd5(*picture));
        // Stepping on from the target shows that the decoder stands there and did not just return
        // the right picture. The last picture has no successor.
        if (target.m_picture + 1 < md5.size())
        {
            ASSERT_EQ(RcvOk, decoder->Next(&picture));
            EXPECT_EQ(md5[target.m_picture + 1], PictureMd5(*picture));
        }
        if (target.m_picture > 0)
        {
            // Seeks again because Next has moved on; Previous is to be measured from the target
            // itself.
            ASSERT_EQ(RcvOk, decoder->Seek(target.m_time, &picture));
            ASSERT_EQ(RcvOk, decoder->Previous(&picture));
            EXPECT_EQ(md5[target.m_picture - 1], PictureMd5(*picture));
        }
    }
}

// The cases differ in how far decoding order departs from display order: no B pictures, one or two
// between the others, or packed into one container frame. With open-gop=0 the H.264 groups do not
// refer across their key frames.
INSTANTIATE_TEST_SUITE_P(Containers, RcvPlainContainerTest,
                         ::testing::Values(ContainerCase{"IntroAvi", "intro.avi", "avi", "-c:v mpeg4 -g 12"},
                                           ContainerCase{"AviWithBPictures", "bframes.avi", "avi",
                                                         "-c:v mpeg4 -g 12 -bf 2"},
                                           ContainerCase{"AviWithPackedBPictures", "packed.avi", "avi",
                                                         "-c:v mpeg4 -g 12 -bf 2 -f m4v", true},
                                           ContainerCase{"AviWithOnePackedBPicture", "packed1.avi", "avi",
                                                         "-c:v mpeg4 -g 12 -bf 1 -f m4v", true},
                                           ContainerCase{"IntroMkvWithBFrames", "intro.mkv", "matroska",
                                                         "-c:v libx264 -g 12 -bf 2 -x264-params open-gop=0"},
                                           ContainerCase{"MkvWithDecodeTimesForPresentation", "dts.mkv", "matroska",
                                                         "-c:v libx264 -g 12 -bf 2 -x264-params open-gop=0", false,
                                                         "-bsf:v setts=pts=DTS"},
                                           ContainerCase{"Mp4", "clip.mp4", "mp4",
                                                         "-c:v libx264 -g 12 -bf 0"}),
                         [](const ::testing::TestParamInfo<ContainerCase>& info)
                         { return std::string(info.param.m_name); });

// The same JPEG content is written under two extensions, so it has to be recognised by its bytes
// and not by its name.
TEST(RcvStillSource, AJpegIsOnePictureAtItsModificationTime)
{
    QB_REQUIRE_TOOLS("ffmpeg");
    TempDir dir;
    for (const char* name : {"still.jpg", "still.mbf"})
    {
        SCOPED_TRACE(name);
        const std::string path = dir.File(name);
        ASSERT_TRUE(
            RunFfmpeg("-f lavfi -i testsrc2=size=176x144 -frames:v 1 -c:v mjpeg -f image2 '" + path + "'"));
        const std::vector<std::string> md5 = FrameMd5(path, "image2");
        ASSERT_EQ(1u, md5.size());
        CMFCRecordings registry;
        std::unique_ptr<RcvDecoderIfc> decoder = Load(registry, path);
        ASSERT_NE(nullptr, decoder);
        const int64_t time = ModificationTime(path);
        // With a single picture, the range begins and ends at the same time.
        EXPECT_EQ(time, decoder->GetRange().m_begin);
        EXPECT_EQ(time, decoder->GetRange().m_end);
        RcvPicturePtr picture;
        ASSERT_EQ(RcvOk, decoder->Next(&picture));
        EXPECT_EQ(md5[0], PictureMd5(*picture));
        // The still is given once; a further Next reports the end and does not repeat it.
        EXPECT_EQ(RcvDecoderIfc::RcvEndOfData, decoder->Next(&picture));
        // A seek one second past the picture still finds it, also after the end was reported.
        ASSERT_EQ(RcvOk, decoder->Seek(time + 10000000, &picture));
        EXPECT_EQ(md5[0], PictureMd5(*picture));
    }
}

TEST(RcvOwnSources, AnUnknownLayoutIsAnUnknownRecording)
{
    TempDir dir;
    const std::string path = dir.File("noise.mbf");
    std::vector<uint8_t> noise(20000);
    // Computed and not random, so the file is the same in each run: byte 0 is 0, and byte 1 is
    // 7919 >> 3 = 989, cut to 221.
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<uint8_t>((i * 7919u) >> 3);
    WriteFileBytes(path, noise);
    CMFCRecordings registry;
    RcvOpenedReader opened;
    EXPECT_EQ(RcvUnknownRecording, RcvOpenReader(registry, path, "", &opened));
    // A refusal must also leave no source behind in the result.
    EXPECT_EQ(nullptr, opened.m_source);
}

// Lists that name other files or addresses open nothing: libavformat reads
// only the file given, as one of the containers the player plays. Each
// list names a clip that opens on its own.
TEST(RcvOwnSources, PlaylistsAndReferenceListsAreRefused)
{
    QB_REQUIRE_TOOLS("ffmpeg");
    TempDir dir;
    const std::string clip = dir.File("clip.ts");
    ASSERT_TRUE(RunFfmpeg("-f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 10 -c:v mpeg4 -f mpegts '" +
                          clip + "'"));
    const std::string avi = dir.File("clip.avi");
    ASSERT_TRUE(RunFfmpeg("-f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 10 -c:v mpeg4 '" + avi + "'"));
    CMFCRecordings registry;
    // Shows first that both clips open when named directly, so that the refusals below are due to
    // the lists and not to the clips.
    for (const std::string& own : {clip, avi})
    {
        RcvOpenedReader opened;
        EXPECT_EQ(RcvOk, RcvOpenReader(registry, own, "", &opened)) << own;
    }
    const struct
    {
        const char* m_name;
        const char* m_file;
        std::string m_text;
    } lists[] = {
        {"hls playlist of a local segment", "list.m3u8",
         "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXTINF:0.4,\nclip.ts\n#EXT-X-ENDLIST\n"},
        {"hls playlist of an address", "remote.m3u8",
         "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:0.4,\nhttp://127.0.0.1:9/clip.ts\n#EXT-X-ENDLIST\n"},
        {"concat list", "list.ffconcat", "ffconcat version 1.0\nfile 'clip.avi'\nfile 'clip.ts'\n"},
    };
    for (const auto& list : lists)
    {
        SCOPED_TRACE(list.m_name);
        const std::string path = dir.File(list.m_file);
        // Written into the same folder as the clips, so the relative names in the lists do lead to
        // existing files.
        WriteFileBytes(path, std::vector<uint8_t>(list.m_text.begin(), list.m_text.end()));
        RcvOpenedReader opened;
        EXPECT_EQ(RcvUnknownRecording, RcvOpenReader(registry, path, "", &opened));
        EXPECT_EQ(nullptr, opened.m_source);
    }
}

// Information and fragments of what the engine's own sources read.
class RcvOwnSourceJobsTest : public ::testing::Test
{
protected:
    // Makes the three inputs the jobs are tried on: an H.264 ".rec" image of 50 pictures with a
    // key frame every 10, an AVI file of 10 pictures and a single JPEG.
    void SetUp() override
    {
        QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
        EncodedStream stream;
        ASSERT_TRUE(EncodeStream(m_dir.Path(), "libx264", "h264", 50, 10, stream));
        RecImageSpec spec;
        spec.m_options.m_generation = 2;
        spec.m_options.m_payloadKiB = 8;
        spec.m_options.m_description = "Gate";
        spec.m_compression = 10;
        m_rec = m_dir.File("h264.rec");
        ASSERT_TRUE(WriteRecImage(m_rec, spec, stream));
        m_avi = m_dir.File("intro.avi");
        ASSERT_TRUE(
            RunFfmpeg("-f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 10 -c:v mpeg4 '" + m_avi + "'"));
        m_still = m_dir.File("still.jpg");
        ASSERT_TRUE(RunFfmpeg("-f lavfi -i testsrc2=size=176x144 -frames:v 1 -c:v mjpeg -f image2 '" +
                              m_still + "'"));
    }

    TempDir m_dir;
    CMFCRecordings m_registry;
    CRcvPasswordStore m_passwords;
    std::string m_rec;
    std::string m_avi;
    std::string m_still;
};

// The AVI file has 10 pictures, so its end lies 9 periods after its modification time; for the
// still, begin and end coincide.
TEST_F(RcvOwnSourceJobsTest, InformationAnswersForThem)
{
    CRcvInfoCache cache;
    const int64_t stillTime = ModificationTime(m_still);
    const int64_t aviTime = ModificationTime(m_avi);
    const struct
    {
        const char* m_name;
        std::string m_path;
        int32_t m_fileKind;
        int32_t m_codecKind;
        int64_t m_begin;
        // 0 means that the row does not fix the end, which then only has to lie after the
        // beginning.
        int64_t m_end;
        const char* m_text;
    } rows[] = {
        {"H.264 .rec", m_rec, SourceRfl2, CodecH264, kTestStart, 0, "Gate"},
        {"plain container", m_avi, SourceNone, CodecNone, aviTime, aviTime + 9 * kTestPeriod, ""},
        {"still", m_still, SourceNone, CodecMjpeg, stillTime, stillTime, ""},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_name);
        RcvRecordingDetails details;
        ASSERT_EQ(RcvOk, RcvGetRecordingDetails(m_registry, m_passwords, cache, row.m_path,
                                                RcvNormaliseName(row.m_path), nullptr, nullptr, &details));
        EXPECT_EQ(row.m_fileKind, details.m_fileKind);
        EXPECT_EQ(row.m_codecKind, details.m_codecKind);
        EXPECT_EQ(0, details.m_formatCode); // no exporter reads them
        EXPECT_EQ(row.m_begin, details.m_begin);
        if (row.m_end != 0)
            EXPECT_EQ(row.m_end, details.m_end);
        else
            EXPECT_GT(details.m_end, details.m_begin);
        EXPECT_EQ(176, details.m_width);
        EXPECT_EQ(144, details.m_height);
        // Holds for the still as well, which has no second picture to measure a period from.
        EXPECT_EQ(40, details.m_framePeriodMs);
        EXPECT_STREQ(row.m_text, details.m_text);
    }
}

// Asks for pictures 22 to 35 of the ".rec" image, and for a stretch from the start of the other
// two, which are refused with different codes: an unsupported format for the container and bad
// input for the still.
TEST_F(RcvOwnSourceJobsTest, FragmentsOfH264RecImagesOnlyAreWritten)
{
    const struct
    {
        const char* m_name;
        std::string m_path;
        int32_t m_result;
    } rows[] = {
        {"H.264 .rec", m_rec, RcvExtractOk},
        {"plain container", m_avi, RcvExtractUnsupportedFormat},
        {"still", m_still, RcvExtractBadInput},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_name);
        RcvFragmentJob job;
        job.m_input = row.m_path;
        job.m_normalisedInput = RcvNormaliseName(row.m_path);
        job.m_output = m_dir.File("fragment.rec");
        job.m_start = kTestStart + 22 * kTestPeriod;
        job.m_end = kTestStart + 35 * kTestPeriod;
        // The other inputs are placed at their modification times, so a span counted from
        // kTestStart would not refer to their pictures.
        if (row.m_path != m_rec)
        {
            const int64_t time = ModificationTime(row.m_path);
            job.m_start = time;
            job.m_end = time + 5 * kTestPeriod;
        }
        ASSERT_EQ(row.m_result, RcvExtractFragment(m_registry, m_passwords, job,
                                                   [](uint64_t, uint64_t, uint64_t) { return true; }));
        if (row.m_result != RcvExtractOk)
            continue;
        // The fragment holds the input's pictures from the key frame before
        // its start (picture 20) through its end (picture 35).
        std::unique_ptr<RcvDecoderIfc> fragment = Load(m_registry, job.m_output);
        // Load also checks that the written fragment is read by the engine's own source, as its
        // input is.
        std::unique_ptr<RcvDecoderIfc> input = Load(m_registry, m_rec);
        ASSERT_NE(nullptr, fragment);
        ASSERT_NE(nullptr, input);
        // The start asked for is picture 22, but decoding needs a key frame. Those come every 10
        // pictures, so the fragment begins at picture 20.
        EXPECT_EQ(fragment->GetRange().m_begin, kTestStart + 20 * kTestPeriod);
        RcvPicturePtr a, b;
        // Both decoders are put on picture 20 by the same time, since the fragment keeps the times
        // of its input.
        ASSERT_EQ(RcvOk, input->Seek(kTestStart + 20 * kTestPeriod, &a));
        ASSERT_EQ(RcvOk, fragment->Seek(kTestStart + 20 * kTestPeriod, &b));
        for (int i = 20; i <= 35; ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_EQ(a->m_time, b->m_time);
            EXPECT_EQ(PictureMd5(*a), PictureMd5(*b));
            ASSERT_EQ(RcvOk, input->Next(&a));
            // The fragment ends with picture 35, so it is not advanced after that one; the input
            // goes on to picture 49 and can be.
            if (i < 35)
                ASSERT_EQ(RcvOk, fragment->Next(&b));
        }
        EXPECT_NE(RcvOk, fragment->Next(&b)) << "nothing after the end";
    }
}
} // namespace
