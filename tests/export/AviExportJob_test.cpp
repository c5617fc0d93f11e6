// Exports of recordings written at test time, read back by ffprobe and
// ffmpeg: the pictures of the export equal those of the source stream.
#include "export/AviExportJob.h"

#include "media/StreamFrame.h"
#include "tests/export/ExportTestUtil.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/media/RecTestUtil.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// Encodes test pictures with ffmpeg, wraps them in a Matroska recording, runs AviExportJob on it
// and compares what ffmpeg decodes from the export with what it decodes from the elementary
// stream. The fixture's Make writes both files into the test's own temporary folder, so a test
// needs only the recording's path and the stream's path. A job must open its source before Run.
// Run answers with a message that is empty on success and also on cancellation. The later tests
// cover what remains at the target after a refusal, a cancellation, a full disk or a damaged
// picture.
struct Source
{
    const char* name;
    const char* encoder;
    const char* format;
    int32_t codec;
    const char* password = "";
    // H.264 pictures stored with 4-byte unit lengths instead of start codes.
    bool unitLengths = false;
};

class ExportTest : public ::testing::Test
{
protected:
    void SetUp() override { QB_REQUIRE_TOOLS("ffmpeg", "ffprobe"); }
    // A Matroska recording of `frames` pictures and its elementary stream.
    std::string Make(const Source& s, int frames, std::string* stream)
    {
        EncodedStream es;
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so
        // cannot stand in a function returning a string. The 12 is the distance between key
        // pictures that the key flags below rely on.
        EXPECT_TRUE(EncodeStream(m_dir.Path(), s.encoder, s.format, frames, 12, es));
        *stream = m_dir.File(std::string(s.name) + ".es");
        // Written before the pictures are converted to unit lengths, so that the reference stream
        // keeps its start codes and ffmpeg can read it as plain H.264. Only the recording holds
        // the converted pictures.
        WriteFileBytes(*stream, es.m_bytes);
        if (s.unitLengths)
            for (ExpectedPicture& p : es.m_pictures)
                p.m_bytes = WithUnitLengths(p.m_bytes);
        const std::string path = m_dir.File(std::string(s.name) + ".mkv");
        EXPECT_TRUE(WriteMkvRecording(path, es, s.codec, s.password));
        return path;
    }
    TempDir m_dir;
};

// The time of the last of `frames` test pictures: the whole source range.
int64_t LastTime(int frames) { return kTestStart + int64_t(frames - 1) * kTestPeriod; }

class Cancel : public AviExportProgress
{
public:
    // False at the first report asks the job to stop, so the cancellation does not depend on how
    // far the export got.
    bool OnProgress(uint64_t, uint64_t) override { return false; }
};
} // namespace

TEST_F(ExportTest, AviOfEachCodecDecodesAsItsSource)
{
    struct Case
    {
        Source source;
        const char* tag;
    };
    const Case cases[] = {
        {{"mpeg4", "mpeg4", "m4v", CodecMpeg4}, "DX50"},
        {{"mjpeg", "mjpeg", "mjpeg", CodecMjpeg}, "MJPG"},
        {{"h264", "libx264", "h264", CodecH264}, "H264"},
        {{"h264-unit-lengths", "libx264", "h264", CodecH264, "", true}, "H264"},
        {{"mpeg4-encrypted", "mpeg4", "m4v", CodecMpeg4, "gate"}, "DX50"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.source.name);
        std::string stream;
        const std::string rec = Make(c.source, 50, &stream);
        AviExportJob job;
        ASSERT_TRUE(job.OpenSource(rec, c.source.password));
        EXPECT_EQ(job.TargetExtension(false), "avi");
        const std::string avi = m_dir.File(std::string(c.source.name) + ".avi");
        // The range runs from the first picture to the last: for 50 pictures the end is kTestStart
        // + 49 * kTestPeriod.
        ExportMessage m = job.Run(avi, kTestStart, LastTime(50), AviExportOptions{}, nullptr);
        ASSERT_TRUE(m.empty()) << m.Format();
        auto streams = Probe(avi, "stream");
        ASSERT_EQ(streams.size(), 1u);
        EXPECT_EQ(streams[0]["codec_tag_string"], c.tag);
        EXPECT_EQ(streams[0]["r_frame_rate"], "25/1");
        EXPECT_EQ(DecodeErrors(avi), "");
        // The reference file ends in .es, which tells ffmpeg nothing about its content, so the
        // format is named explicitly.
        auto expected = FrameHashes(stream, std::string("-f ") + c.source.format);
        // Checked before the comparison: two empty lists would be equal and the test would pass
        // without a decoded picture.
        ASSERT_EQ(expected.size(), 50u);
        EXPECT_EQ(FrameHashes(avi), expected);
        EXPECT_EQ(KeyFlags(avi).size(), 50u);
        // MJPEG pictures are all key pictures. The other codecs have one at index 0 and the next
        // at index 12, with eleven dependent pictures between them.
        EXPECT_EQ(KeyFlags(avi).substr(0, 13), c.source.codec == CodecMjpeg ? std::string(13, 'K')
                                                                             : "K___________K");
    }
}

TEST_F(ExportTest, RawMpegCopiesTheElementaryStream)
{
    const Source cases[] = {
        {"mpeg4", "mpeg4", "m4v", CodecMpeg4},
        {"mpeg2", "mpeg2video", "mpeg2video", CodecMpeg2},
    };
    for (const Source& s : cases)
    {
        SCOPED_TRACE(s.name);
        std::string stream;
        const std::string rec = Make(s, 30, &stream);
        AviExportJob job;
        ASSERT_TRUE(job.OpenSource(rec, ""));
        // The extension comes from the job, since it depends on the recording's codec; the
        // argument true asks for the raw MPEG form.
        const std::string out = m_dir.File(std::string(s.name) + "." + job.TargetExtension(true));
        ExportMessage m = job.Run(out, kTestStart, LastTime(30), AviExportOptions{true, false}, nullptr);
        ASSERT_TRUE(m.empty()) << m.Format();
        EXPECT_EQ(FrameHashes(out, std::string("-f ") + s.format),
                  FrameHashes(stream, std::string("-f ") + s.format));
    }
}

TEST_F(ExportTest, RefusalsCancelAndFullDiskLeaveNoFile)
{
    std::string stream;
    const std::string rec = Make({"mpeg4", "mpeg4", "m4v", CodecMpeg4}, 40, &stream);
    const std::string out = m_dir.File("out.avi");
    {
        AviExportJob job;
        ASSERT_TRUE(job.OpenSource(rec, ""));
        Cancel cancel;
        ExportMessage m = job.Run(out, 0, 0, AviExportOptions{}, &cancel);
        // A cancellation is not an error, so the message is empty as after a success. Only
        // WasCancelled tells the two apart.
        EXPECT_TRUE(m.empty());
        EXPECT_TRUE(job.WasCancelled());
        EXPECT_NE(access(out.c_str(), F_OK), 0);
    }
    {
        // Raw MPEG of an MJPEG recording is refused before anything is written.
        std::string mjpegStream;
        const std::string mjpeg = Make({"mjpeg", "mjpeg", "mjpeg", CodecMjpeg}, 5, &mjpegStream);
        AviExportJob job;
        ASSERT_TRUE(job.OpenSource(mjpeg, ""));
        // An empty extension means that this form is not available for the codec; Run must then
        // refuse as well.
        EXPECT_EQ(job.TargetExtension(true), "");
        EXPECT_FALSE(job.Run(out, 0, 0, AviExportOptions{true, false}, nullptr).empty());
        EXPECT_NE(access(out.c_str(), F_OK), 0);
    }
    for (bool raw : {false, true})
    {
        SCOPED_TRACE(raw ? "raw MPEG, full disk" : "AVI, full disk");
        // The file-size limit holds for a whole process, so the export runs in a child and the
        // test program keeps its own limits.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            // The default action of SIGXFSZ ends the process. Ignored, the write past the limit
            // fails with an error instead, which is how a full disk looks to the job.
            signal(SIGXFSZ, SIG_IGN);
            // 4000 bytes must stay below the size of the 40-picture export, or Run succeeds and
            // the child exits with 11. Reading the recording is not limited.
            rlimit limit{4000, 4000};
            setrlimit(RLIMIT_FSIZE, &limit);
            AviExportJob job;
            if (!job.OpenSource(rec, ""))
                _exit(10);
            ExportMessage m = job.Run(out, 0, 0, AviExportOptions{raw, false}, nullptr);
            // The code names the outcome: 10 source not opened, 11 no error reported, 12 error
            // reported but the file is still there, 0 as wanted. The job still exists here, so Run
            // itself must have removed the file. _exit skips the destructors and exit handlers
            // that belong to the parent.
            _exit(m.empty() ? 11 : access(out.c_str(), F_OK) == 0 ? 12 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A child ended by a signal has no exit code, so this is checked before the code is read.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

// An H.264 picture whose unit lengths run past its end is left out of the
// file; its neighbours are written whole.
TEST_F(ExportTest, PictureWithUnitLengthsPastItsEndIsLeftOut)
{
    constexpr int kFrames = 24;
    EncodedStream es;
    ASSERT_TRUE(EncodeStream(m_dir.Path(), "libx264", "h264", kFrames, 12, es));
    for (ExpectedPicture& p : es.m_pictures)
        p.m_bytes = WithUnitLengths(p.m_bytes);
    // Picture 5 lies inside the first group of 12, so both key pictures stay intact.
    std::vector<uint8_t>& damaged = es.m_pictures[5].m_bytes;
    ASSERT_GT(damaged.size(), 8u);
    damaged[0] = 0x7F; // the first unit's length far past the picture
    const std::string rec = m_dir.File("damaged.mkv");
    ASSERT_TRUE(WriteMkvRecording(rec, es, CodecH264));
    AviExportJob job;
    ASSERT_TRUE(job.OpenSource(rec, ""));
    const std::string avi = m_dir.File("damaged.avi");
    ExportMessage m = job.Run(avi, kTestStart, LastTime(kFrames), AviExportOptions{}, nullptr);
    // One bad picture does not fail the export: Run still reports success.
    ASSERT_TRUE(m.empty()) << m.Format();
    std::string flags = "K___________K___________";
    // 24 flags become 23, and the second key picture moves from index 12 to index 11.
    flags.erase(5, 1);
    EXPECT_EQ(KeyFlags(avi), flags);
}

// The target is only ever replaced by a complete export: a read-only file
// stays, and a cancelled or failed export leaves what was there, with no
// partial file beside it.
TEST_F(ExportTest, TargetIsReplacedOnlyByACompleteExport)
{
    std::string stream;
    const std::string rec = Make({"mpeg4", "mpeg4", "m4v", CodecMpeg4}, 40, &stream);
    const std::vector<uint8_t> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
    // Sorted, because the order of a directory iteration is not specified. Comparing the names
    // before and after shows a partial file under whatever name it has.
    auto folderNames = [&]
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(m_dir.Path()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    for (bool raw : {false, true})
    {
        SCOPED_TRACE(raw ? "raw MPEG" : "AVI");
        const std::string out = m_dir.File(raw ? "kept.mp4" : "kept.avi");
        {
            SCOPED_TRACE("read-only target");
            WriteFileBytes(out, earlier);
            ASSERT_EQ(chmod(out.c_str(), 0444), 0);
            // Taken after the target is written, so the listing includes it and a vanished target
            // would show too.
            const auto before = folderNames();
            AviExportJob job;
            ASSERT_TRUE(job.OpenSource(rec, ""));
            // Refused also where the process could write it (as root).
            EXPECT_FALSE(job.Run(out, 0, 0, AviExportOptions{raw, false}, nullptr).empty());
            EXPECT_EQ(ReadFileBytes(out), earlier);
            EXPECT_EQ(folderNames(), before);
            // Writable again, so that the next two blocks, which use the same target, are not
            // refused for its mode.
            ASSERT_EQ(chmod(out.c_str(), 0644), 0);
        }
        {
            SCOPED_TRACE("cancelled");
            const auto before = folderNames();
            AviExportJob job;
            ASSERT_TRUE(job.OpenSource(rec, ""));
            Cancel cancel;
            EXPECT_TRUE(job.Run(out, 0, 0, AviExportOptions{raw, false}, &cancel).empty());
            EXPECT_TRUE(job.WasCancelled());
            EXPECT_EQ(ReadFileBytes(out), earlier);
            EXPECT_EQ(folderNames(), before);
        }
        {
            SCOPED_TRACE("complete");
            AviExportJob job;
            ASSERT_TRUE(job.OpenSource(rec, ""));
            EXPECT_TRUE(job.Run(out, 0, 0, AviExportOptions{raw, false}, nullptr).empty());
            // The seven earlier bytes are no video, so a clean decode shows that they were
            // replaced.
            EXPECT_EQ(DecodeErrors(out), "");
        }
    }
}
