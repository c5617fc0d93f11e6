// Opening recordings by name: which source takes a file, the results the
// engine answers, and the normalised names passwords are kept under.
#include "receiver/RcvOpen.h"

#include "receiver/RcvDecoder.h"
#include "receiver/RcvFfmpeg.h"
#include "receiver/RcvRecCursor.h"
#include "receiver/RcvPicture.h"
#include "receiver/RcvResult.h"
#include "storage/CMFCRecordings.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/media/RecTestUtil.h"
#include "tests/storage/ViewsTestUtil.h"
#include "tests/storage/support/LoopFixture.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace
{
// Gives each test its own directory and its own registry, so a loop opened or a password used in
// one test has no effect on the next.
class RcvOpenTest : public ::testing::Test
{
protected:
    void SetUp() override { QB_REQUIRE_TOOLS("ffmpeg", "ffprobe", "openssl"); }

    // Builds a ten-picture .rec image and returns its path. The compression number must agree with
    // the encoder: the tests pair 6 with MPEG-4, 10 with H.264 and 2 with MJPEG. A non-empty
    // password also switches encryption on. Failures are recorded with EXPECT, because the ASSERT
    // macros return without a value and cannot be used in a function that returns one.
    std::string RecImage(const std::string& name, const char* encoder, const char* format, int compression,
                         const std::string& password = std::string())
    {
        EncodedStream stream;
        EXPECT_TRUE(EncodeStream(m_dir.Path(), encoder, format, 10, 5, stream));
        RecImageSpec spec;
        spec.m_options.m_generation = 2;
        spec.m_options.m_payloadKiB = 8;
        spec.m_options.m_encrypted = !password.empty();
        spec.m_options.m_password = password;
        spec.m_compression = compression;
        const std::string path = m_dir.File(name);
        EXPECT_TRUE(WriteRecImage(path, spec, stream));
        return path;
    }

    std::string MkvRecording(const std::string& name, const std::string& password = std::string())
    {
        EncodedStream stream;
        EXPECT_TRUE(EncodeStream(m_dir.Path(), "mpeg4", "m4v", 10, 5, stream));
        const std::string path = m_dir.File(name);
        EXPECT_TRUE(WriteMkvRecording(path, stream, CodecMpeg4, password));
        return path;
    }

    TempDir m_dir;
    CMFCRecordings m_registry;
};

// The outcomes exclude one another: a successful open fills either the reader or the source, and
// Nothing means that both stay null and the name stays empty.
enum class Taken
{
    Reader,
    Source, // one of the engine's own sources
    Nothing,
};

TEST_F(RcvOpenTest, EachKindOfFileGoesToItsSource)
{
    const std::string mpeg4Rec = RecImage("mpeg4.rec", "mpeg4", "m4v", 6);
    const std::string h264Rec = RecImage("h264.rec", "libx264", "h264", 10);
    const std::string mjpegRec = RecImage("mjpeg.rec", "mjpeg", "mjpeg", 2);
    const std::string protectedRec = RecImage("protected.rec", "mpeg4", "m4v", 6, "secret");
    const std::string protectedH264Rec = RecImage("protected-h264.rec", "libx264", "h264", 10, "secret");
    const std::string protectedMjpegRec = RecImage("protected-mjpeg.rec", "mjpeg", "mjpeg", 2, "secret");
    // Images the reader refuses by its rules: the last record of an "RFL2"
    // image without its magic.
    auto damageLastRecord = [&](const std::string& from, const std::string& name) {
        // The records follow 541 leading bytes, and each takes its 8 KiB payload plus 36 bytes,
        // 8228 in all. An image of 25225 bytes thus holds three, and the last begins at 541 + 2 *
        // 8228 = 16997. The payload size has to match the one set in RecImage, and at least one
        // record must exist, or records - 1 would wrap.
        std::vector<uint8_t> bytes = ReadFileBytes(from);
        const size_t recordSize = 8 * 1024 + 36;
        const size_t records = (bytes.size() - 541) / recordSize;
        // Flipping a single bit in the first byte of the record is enough to spoil its magic; all
        // else stays as written.
        bytes[541 + (records - 1) * recordSize] ^= 0x20;
        WriteFileBytes(m_dir.File(name), bytes);
        return m_dir.File(name);
    };
    const std::string damagedMpeg4Rec = damageLastRecord(mpeg4Rec, "damaged-mpeg4.rec");
    const std::string damagedH264Rec = damageLastRecord(h264Rec, "damaged-h264.rec");
    const std::string mkv = MkvRecording("plain.mkv");
    const std::string protectedMkv = MkvRecording("protected.mkv", "secret");
    // The still and the picture database further down share the extension .mbf but have different
    // results, so the choice must rest on the content and not on the name.
    const std::string jpeg = m_dir.File("still.mbf");
    ASSERT_TRUE(
        RunFfmpeg("-f lavfi -i testsrc=size=176x144 -frames:v 1 -f image2 -c:v mjpeg '" + jpeg + "'"));
    const std::string avi = m_dir.File("intro.avi");
    ASSERT_TRUE(RunFfmpeg("-f lavfi -i testsrc=size=176x144:rate=25 -frames:v 10 -c:v mpeg4 '" + avi + "'"));
    const std::string pictureDb = m_dir.File("pictures.mbf");
    std::vector<uint8_t> database(4096, 0);
    std::memcpy(database.data(), "MHD0", 4);
    WriteFileBytes(pictureDb, database);

    struct Case
    {
        const char* m_name;
        std::string m_path;
        std::string m_password;
        int32_t m_result;
        Taken m_taken;
    };
    // A password that is missing and one that is wrong give the same answer, while a password for
    // an unprotected file does no harm. Damage to the last record is refused for MPEG-4 and H.264
    // alike, although undamaged images of the two go to different places.
    const Case cases[] = {
        {"MPEG-4 .rec", mpeg4Rec, "", RcvOk, Taken::Reader},
        {"H.264 .rec", h264Rec, "", RcvOk, Taken::Source},
        {"MJPEG .rec", mjpegRec, "", RcvOk, Taken::Source},
        {"protected H.264 .rec without password", protectedH264Rec, "", RcvAccessDenied, Taken::Nothing},
        {"protected H.264 .rec, wrong password", protectedH264Rec, "wrong", RcvAccessDenied, Taken::Nothing},
        {"protected H.264 .rec, right password", protectedH264Rec, "secret", RcvOk, Taken::Source},
        {"protected MJPEG .rec, wrong password", protectedMjpegRec, "wrong", RcvAccessDenied, Taken::Nothing},
        {"protected MJPEG .rec, right password", protectedMjpegRec, "secret", RcvOk, Taken::Source},
        {"protected .rec without password", protectedRec, "", RcvAccessDenied, Taken::Nothing},
        {"protected .rec, wrong password", protectedRec, "wrong", RcvAccessDenied, Taken::Nothing},
        {"protected .rec, right password", protectedRec, "secret", RcvOk, Taken::Reader},
        {"MPEG-4 .rec, last record damaged", damagedMpeg4Rec, "", RcvUnknownRecording, Taken::Nothing},
        {"H.264 .rec, last record damaged", damagedH264Rec, "", RcvUnknownRecording, Taken::Nothing},
        {"Matroska", mkv, "", RcvOk, Taken::Reader},
        {"Matroska with any password", mkv, "whatever", RcvOk, Taken::Reader},
        {"protected Matroska without password", protectedMkv, "", RcvAccessDenied, Taken::Nothing},
        {"protected Matroska, wrong password", protectedMkv, "wrong", RcvAccessDenied, Taken::Nothing},
        {"protected Matroska, right password", protectedMkv, "secret", RcvOk, Taken::Reader},
        {"JPEG still", jpeg, "", RcvOk, Taken::Source},
        {"plain container", avi, "", RcvOk, Taken::Source},
        {"picture database", pictureDb, "", RcvUnsupported, Taken::Nothing},
        {"missing file", m_dir.File("absent.rec"), "", RcvUnknownRecording, Taken::Nothing},
        {"recorder stream without a port", "selvo://host/camera", "", RcvUnknownRecording, Taken::Nothing},
        {"recorder stream, upper case, no port", "SELVO://host/camera", "", RcvUnknownRecording,
         Taken::Nothing},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        // Made anew for each row, so nothing opened by one case can satisfy the checks of the
        // next.
        RcvOpenedReader opened;
        EXPECT_EQ(c.m_result, RcvOpenReader(m_registry, c.m_path, c.m_password, &opened));
        // Comparing truth values tests both directions: a row that expects the reader also fails
        // if a source was filled in, and a refused one fails if anything was.
        EXPECT_EQ(c.m_taken == Taken::Reader, opened.m_reader != nullptr);
        EXPECT_EQ(c.m_taken == Taken::Source, opened.m_source != nullptr);
        // canonical throws for a path that does not exist, such as the absent file or the stream
        // addresses; the conditional calls it just for files that were taken.
        EXPECT_EQ(c.m_taken == Taken::Nothing ? std::string() : std::filesystem::canonical(c.m_path).string(),
                  opened.m_normalisedName);
    }
}

// A Matroska recording with one cluster wiped: the reader reads past it, and
// the engine plays what the reader reads, the pictures around the wiped
// cluster as ffmpeg decodes them.
TEST_F(RcvOpenTest, AMatroskaRecordingWithAWipedClusterPlaysPastIt)
{
    ASSERT_TRUE(RcvLoader().IsLoaded());
    EncodedStream stream;
    ASSERT_TRUE(EncodeStream(m_dir.Path(), "mpeg4", "m4v", 100, 12, stream));
    const std::string path = m_dir.File("wiped.mkv");
    ASSERT_TRUE(WriteMkvRecording(path, stream, CodecMpeg4));
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    // The element identifier that opens a Matroska cluster. The file is searched for these bytes
    // directly, without parsing the elements around them.
    const uint8_t cluster[] = {0x1F, 0x43, 0xB6, 0x75};
    std::vector<size_t> clusters;
    // The step of one byte after a match keeps the search from finding the same cluster again; the
    // loop ends when the search returns the end.
    for (auto at = bytes.begin(); (at = std::search(at, bytes.end(), std::begin(cluster), std::end(cluster))) != bytes.end(); ++at)
        clusters.push_back(static_cast<size_t>(at - bytes.begin()));
    // Three are needed so that whole clusters remain on both sides of the second one, which is
    // wiped.
    ASSERT_GE(clusters.size(), 3u);
    // Zeroes everything from the second cluster's identifier up to the third's. The length of the
    // file and the place of what follows do not change.
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(clusters[1]),
              bytes.begin() + static_cast<std::ptrdiff_t>(clusters[2]), 0);
    WriteFileBytes(path, bytes);

    // What the reader reads.
    size_t readable = 0;
    {
        CSelvoRecFilter reader;
        ASSERT_EQ(S_OK, reader.LoadFromPath(path));
        StreamFrame frame;
        ASSERT_EQ(S_OK, frame.Alloc(CSelvoRecFilter::kWorkFrameBytes));
        HRESULT r;
        int failures = 0;
        // E_FAIL counts as a stumble and reading goes on; another result ends the loop. The cap of
        // 100 failures keeps a reader that no longer advances from looping without end.
        while (((r = reader.ReadNextFrame(frame, nullptr)) == S_OK || r == E_FAIL) && failures < 100)
        {
            readable += r == S_OK ? 1 : 0;
            failures += r == S_OK ? 0 : 1;
        }
        // The frame was allocated by hand above, so it is released by hand as well.
        frame.Free();
    }
    // The two bounds show that the wipe took effect: some pictures can still be read, but fewer
    // than the 100 encoded. With nothing lost, equal counts below would say little.
    ASSERT_GT(readable, 0u);
    ASSERT_LT(readable, stream.m_pictures.size());

    RcvOpenedReader opened;
    ASSERT_EQ(RcvOk, RcvOpenReader(m_registry, path, "", &opened));
    std::unique_ptr<RcvDecoderIfc> decoder;
    CRcvDecoder::Options options;
    options.m_displayName = path;
    // The opened reader is moved into the decoder, so from here on the decoder has it and opened
    // must not be used again.
    ASSERT_EQ(RcvOk, CRcvDecoder::Open(std::move(opened), options, &decoder));
    size_t played = 0;
    RcvPicturePtr picture;
    int32_t r;
    while ((r = decoder->Next(&picture)) == RcvOk)
        ++played;
    // Ending by end of data, not by an error, shows that the decoder did not give up at the gap.
    EXPECT_EQ(RcvDecoderIfc::RcvEndOfData, r);
    EXPECT_EQ(readable, played);
}

// A file that counts the bytes read through it.
class CCountingFile : public CSimpleFile
{
public:
    // Keeps a pointer to the caller's counter, because the file itself is moved away into the
    // cursor while the test still needs the total. The counter must outlive the file.
    explicit CCountingFile(int64_t* count) : m_count(count) {}
    int64_t Read(void* buffer, int64_t count) override
    {
        const int64_t got = CSimpleFile::Read(buffer, count);
        // Just the bytes actually delivered are added; a result of zero or a negative one leaves
        // the total alone.
        if (got > 0)
            *m_count += got;
        return got;
    }

private:
    int64_t* m_count;
};

// A damaged H.264 image whose records hold no start code is refused after
// the probe limit, not read whole into memory.
TEST_F(RcvOpenTest, AnImageWithoutStartCodesIsReadNoFurtherThanTheProbeLimit)
{
    RecImageSpec spec;
    spec.m_options.m_generation = 2;
    spec.m_options.m_payloadKiB = 64;
    spec.m_compression = 10;
    // 16 MiB of one repeated non-zero byte, which cannot contain the 00 00 01 of a start code.
    const std::vector<uint8_t> noise(size_t{16} << 20, 0xA5);
    const std::string path = m_dir.File("noise.rec");
    ASSERT_TRUE(WriteRecPayload(path, spec, noise, kTestStart));
    int64_t read = 0;
    auto file = std::make_unique<CCountingFile>(&read);
    ASSERT_TRUE(file->Open(path, CSimpleFile::modeRead));
    std::unique_ptr<CRcvRecCursor> cursor;
    EXPECT_EQ(RcvUnknownRecording, CRcvRecCursor::Open(std::move(file), "", &cursor));
    // The limit may be overrun by two whole records of 64 * 1024 + 36 = 65572 bytes and by 4096
    // bytes more, 135240 in all, since reading goes in larger pieces than single bytes.
    EXPECT_LE(read, CRcvRecCursor::kProbeLimitBytes + 2 * (64 * 1024 + 36) + 4096);
}

TEST_F(RcvOpenTest, LoopRecordingsOpenThroughTheRegistry)
{
    LoopFixtureSpec spec = LoopFixture::Standard();
    const std::string loop = m_dir.File("loop");
    ASSERT_EQ("", LoopFixture::Build(loop, spec));
    // MPEG-4 at 10 pictures a second, as the recorders mark it.
    ASSERT_TRUE(SetStreamCodes(loop, spec, 6, 10));
    // front() on an empty list is undefined, so the list is checked first.
    ASSERT_FALSE(spec.recordings.empty());
    const std::string recording = spec.recordings.front().name;
    // Spelled through a detour, the loop directory still names one loop.
    const std::string spelled = m_dir.Path() + "/./loop\\" + recording;
    RcvOpenedReader opened;
    ASSERT_EQ(RcvOk, RcvOpenReader(m_registry, spelled, "", &opened));
    ASSERT_NE(nullptr, opened.m_reader);
    // In a loop name the part before the backslash is resolved as a directory, and the recording's
    // own name is put back after it unchanged.
    EXPECT_EQ(std::filesystem::canonical(loop).string() + "\\" + recording, opened.m_normalisedName);
    const std::string folder = m_dir.Path() + "/./loop";
    // The reader keeps the loop in use for as long as it lives: one use now, none once it is
    // reset. Asking by the detour spelling also checks that the registry treats it as the same
    // loop.
    EXPECT_EQ(1, m_registry.GetUseCount(folder));
    opened.m_reader.reset();
    EXPECT_EQ(0, m_registry.GetUseCount(folder));

    RcvOpenedReader missing;
    EXPECT_EQ(RcvUnknownRecording, RcvOpenReader(m_registry, loop + "\\no such recording", "", &missing));
}

TEST_F(RcvOpenTest, NamesNormaliseAlike)
{
    const std::string file = MkvRecording("a.mkv");
    // The directory has to exist, since resolving sub/.. goes through the real directory.
    std::filesystem::create_directory(m_dir.File("sub"));
    std::filesystem::create_symlink(file, m_dir.File("link.mkv"));
    const std::string real = std::filesystem::canonical(file).string();
    struct Case
    {
        const char* m_name;
        std::string m_spelling;
        std::string m_normalised;
    };
    // A name that does not resolve is kept exactly as spelled. Without a loop directory in front
    // of it the backslash is an ordinary character of a file name, so the last row finds no such
    // file and stays as it is too.
    const Case cases[] = {
        {"as given", file, real},
        {"through a dot and a parent", m_dir.Path() + "/sub/.././a.mkv", real},
        {"through a symbolic link", m_dir.File("link.mkv"), real},
        {"not resolving: kept", m_dir.File("absent.mkv"), m_dir.File("absent.mkv")},
        {"backslash without a loop: a path", m_dir.Path() + "\\a.mkv", m_dir.Path() + "\\a.mkv"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        EXPECT_EQ(c.m_normalised, RcvNormaliseName(c.m_spelling));
    }
}

TEST(RcvFfmpeg, PicturesReleaseTheirFramesThroughTheProcessLoader)
{
    const CFfmpegLoader& loader = RcvLoader();
    ASSERT_TRUE(loader.IsLoaded()) << loader.Missing();
    // Both calls must give the same object, as frames made through one loader are released through
    // whichever one RcvLoader returns later.
    EXPECT_EQ(&loader, &RcvLoader());
    const FfmpegApi& api = loader.Api();
    AVFrame* frame = api.av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = 64;
    frame->height = 48;
    ASSERT_EQ(0, api.av_frame_get_buffer(frame, 0));
    // Two owners of one buffer: each reference goes away with its picture
    // (leak checking catches a reference left behind).
    auto first = std::make_shared<RcvPicture>();
    // The clone is a second frame that refers to the same pixel buffer, so releasing one must
    // leave the other's reference intact.
    first->m_frame = api.av_frame_clone(frame);
    auto second = std::make_shared<RcvPicture>();
    // The picture takes over the original frame, which is why the test does not free it itself.
    second->m_frame = frame;
    first.reset();
    EXPECT_NE(nullptr, second->m_frame->buf[0]);
    second.reset();

    // Over absent libraries there is nothing to release and no failure.
    CFfmpegLoader absent("libavcodec-absent.so", "libavutil-absent.so", "libswscale-absent.so");
    // Done after both pictures are gone, so their frames were released through the libraries that
    // made them. The override refers to a local object and has to be undone before this test
    // returns; passing null brings the process loader back.
    RcvOverrideLoader(&absent);
    EXPECT_FALSE(RcvLoader().IsLoaded());
    RcvReleaseFrame(nullptr);
    RcvOverrideLoader(nullptr);
    EXPECT_EQ(&loader, &RcvLoader());
}
} // namespace
