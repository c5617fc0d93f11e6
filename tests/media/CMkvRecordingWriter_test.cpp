// The writer's files as outside readers see them: ffprobe decodes every
// video block, libebml reads the RecHeader back, and the loop reader hands
// out the same blocks at the same times.
#include "media/CMkvRecordingWriter.h"

#include "base/LCTime.h"
#include "media/CMkvLoopReader.h"
#include "media/CSelvoRecFilter.h"
#include "media/EbmlElements.h"
#include "media/MkvTrackNumbers.h"
#include "tests/media/MatroskaTestUtil.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <ebml/EbmlHead.h>
#include <ebml/EbmlStream.h>
#include <ebml/StdIOCallback.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

using namespace libebml;

namespace
{
// Drains the loop reader into a list of block times in milliseconds, in the order read. The count
// of good pictures is kept apart from the times, so a block with a right time but a damaged
// payload still shows up in the caller's check.
std::vector<int64_t> LoopReaderTimesMs(const Bytes& file, int* framesOk)
{
    CMemoryLoopStream stream(file);
    CMkvLoopReader reader;
    reader.Attach(nullptr, &stream);
    StreamFrame frame;
    std::vector<int64_t> times;
    *framesOk = 0;
    // The same frame serves each read, so the time is copied out before the next call. Any result
    // other than S_OK ends the list, and the buffer is released once, after the loop.
    while (reader.ReadFrame(frame, kMkvFrameLimit) == S_OK)
    {
        // Frame times count 100 ns units, so 400000 becomes 40 ms, the unit ffprobe's pts is
        // compared in.
        times.push_back(frame.m_time / 10000);
        // The length is tested first, so the two marker bytes (FF D8, the JPEG start of image) are
        // read only when they exist.
        if (frame.m_codecKind == CodecMjpeg && frame.m_length > 2 && frame.m_data[0] == 0xFF && frame.m_data[1] == 0xD8)
            ++*framesOk;
    }
    frame.Free();
    return times;
}
} // namespace

TEST(CMkvRecordingWriter, FfprobeDecodesEveryBlockAtTheLoopReadersTimes)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
    TempDir dir;
    std::vector<Bytes> pictures = MakeJpegPictures(dir.Path(), 60);
    ASSERT_EQ(pictures.size(), 60u);
    const std::string path = dir.File("rec.mkv");
    ASSERT_EQ(WriteTestRecording(path, pictures), 0);

    int status = 0;
    // The csv writer with p=0 leaves out the section name, so each line starts with the bare pts.
    // The pts is in the track's time base, and the comparison below holds only while that base is
    // one millisecond.
    std::string out = RunCommand("ffprobe -v error -select_streams v:0 -show_frames -show_entries frame=pts "
                                 "-of csv=p=0 " + path, &status);
    ASSERT_EQ(status, 0) << out;
    std::vector<int64_t> probed;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            probed.push_back(std::stoll(line));

    int framesOk = 0;
    std::vector<int64_t> read = LoopReaderTimesMs(ReadFileBytes(path), &framesOk);
    EXPECT_EQ(framesOk, 60);
    ASSERT_EQ(probed.size(), 60u);
    EXPECT_EQ(read, probed);
    // The first picture is at 0 and the pictures are 40 ms apart, so the sixtieth is at 59 * 40 =
    // 2360 ms.
    EXPECT_EQ(read.back(), 59 * 40);
}

TEST(CMkvRecordingWriter, RecHeaderReadsBackWithLibebml)
{
    TempDir dir;
    // Five bytes with JPEG start and end markers are enough here, because this test reads only the
    // header and never decodes a picture.
    std::vector<Bytes> pictures(3, Bytes{0xFF, 0xD8, 0x00, 0xFF, 0xD9});
    const std::string path = dir.File("rec.mkv");
    ASSERT_EQ(WriteTestRecording(path, pictures), 0);

    StdIOCallback file(path.c_str(), MODE_READ);
    EbmlStream stream(file);
    std::unique_ptr<EbmlElement> head(stream.FindNextID(EbmlHead::ClassInfos, ~0ull));
    ASSERT_TRUE(head);
    // Moves past the body of the EBML head, so that the next search starts at the element behind
    // it.
    head->SkipData(stream, EbmlHead::ClassInfos.Context);
    std::unique_ptr<EbmlElement> element(stream.FindNextID(RecHeader::ClassInfos, ~0ull));
    ASSERT_TRUE(element);
    // FindNextID can return a placeholder for an element with another ID, so a non-null result is
    // not enough. This check must come before the static_cast below.
    ASSERT_EQ(EbmlId(*element), RecHeader::ClassInfos.GlobalId);
    int upper = 0;
    EbmlElement* found = nullptr;
    // Reads the children into the element, so GetChild below finds stored values. The last
    // argument keeps unknown children out, and upper and found receive an element that belongs to
    // an outer level.
    element->Read(stream, RecHeader::ClassInfos.Context, upper, found, false);
    auto& header = static_cast<RecHeader&>(*element);
    EXPECT_TRUE(header.CheckMandatory());
    EXPECT_EQ(GetChild<RecName>(header).GetValueUTF8(), "Eingang Süd");
    EXPECT_EQ(GetChild<RecCameraName>(header).GetValueUTF8(), "Kamera 1");
    EXPECT_EQ(GetChild<RecCameraId>(header).GetValue(), 7u);
    EXPECT_EQ(EbmlDateToFileTime(GetChild<RecStartTime>(header)), TestStartTime());
    // The end time is the last frame's, filled in at close.
    EXPECT_EQ(EbmlDateToFileTime(GetChild<RecEndTime>(header)), TestStartTime());
}

// One writer object goes through all the cases, so a refused Open must leave it able to open the
// next file.
TEST(CMkvRecordingWriter, RefusesWhatItCannotWrite)
{
    TempDir dir;
    CMkvRecordingWriter writer;
    SMkvRecordingHeader header;
    header.m_startTime = TestStartTime();
    SMkvTrack bad;
    bad.m_trackNumber = 0x0107;
    EXPECT_EQ(writer.Open(dir.File("a.mkv"), header, {bad}), MkvWriterBadTrack);
    // The directory "missing" is never made, so the file cannot be created.
    EXPECT_EQ(writer.Open(dir.File("missing/a.mkv"), header, {}), MkvWriterCannotCreate);

    SMkvTrack track;
    track.m_trackNumber = MakeMkvTrackNumber(CodecMjpeg, 0);
    track.m_width = 16;
    track.m_height = 16;
    ASSERT_EQ(writer.Open(dir.File("b.mkv"), header, {track}), MkvWriterOk);
    uint8_t data[4] = {1, 2, 3, 4};
    StreamFrame frame;
    frame.m_data = data;
    frame.m_length = 4;
    frame.m_trackNumber = track.m_trackNumber;
    // One unit before the recording's start would give the block a negative time. The track number
    // is valid here, so only the time can be the reason for the refusal.
    frame.m_time = header.m_startTime - 1;
    EXPECT_EQ(writer.WriteFrame(frame), MkvWriterBadFrame);
    // The time is put right first, so that only the track number, which was not among the tracks
    // given to Open, is left to refuse.
    frame.m_time = header.m_startTime;
    frame.m_trackNumber = 0x0104;
    EXPECT_EQ(writer.WriteFrame(frame), MkvWriterBadFrame);
    // Refused frames do not spoil the recording: it still closes normally, and only the second
    // Close finds nothing open.
    EXPECT_EQ(writer.Close(), MkvWriterOk);
    EXPECT_EQ(writer.Close(), MkvWriterNotOpen);

    SSigningMaterial notACertificate;
    notACertificate.certificatePem = "nothing";
    EXPECT_EQ(writer.Open(dir.File("c.mkv"), header, {track}, &notACertificate), MkvWriterSigningFailed);
}

TEST(CMkvRecordingWriter, ProtectedRecordingsReadBackOnlyWithTheirPassword)
{
    TempDir dir;
    std::vector<Bytes> pictures = MakeJpegPictures(dir.Path(), 12);
    QB_REQUIRE(!pictures.empty(), "JPEG pictures, which ffmpeg makes");
    SMkvRecordingHeader header;
    header.m_name = L"Gate";
    header.m_startTime = TestStartTime();
    header.m_password = "s3cret pass";
    SMkvTrack track;
    track.m_trackNumber = MakeMkvTrackNumber(CodecMjpeg, 0);
    track.m_width = 160;
    track.m_height = 120;
    track.m_framePeriodMs = 40;
    const std::string path = dir.File("protected.mkv");
    {
        // The inner scope ends the writer's life before the file is read back.
        CMkvRecordingWriter writer;
        ASSERT_EQ(writer.Open(path, header, {track}), MkvWriterOk);
        for (size_t i = 0; i < pictures.size(); ++i)
        {
            StreamFrame frame;
            frame.m_data = pictures[i].data();
            frame.m_length = static_cast<uint32_t>(pictures[i].size());
            frame.m_trackNumber = track.m_trackNumber;
            // 400000 units of 100 ns are the track's 40 ms period, so picture 3 is 120 ms after
            // the start.
            frame.m_time = header.m_startTime + static_cast<int64_t>(i) * 400000;
            frame.m_frameKind = FrameKey;
            ASSERT_EQ(writer.WriteFrame(frame), MkvWriterOk);
        }
        ASSERT_EQ(writer.Close(), MkvWriterOk);
    }
    // No picture is stored in the clear.
    const Bytes file = ReadFileBytes(path);
    // Looks for 32 bytes from inside each picture, so every picture must be at least 132 bytes
    // long.
    for (const Bytes& picture : pictures)
        EXPECT_EQ(FindBytes(file, Bytes(picture.begin() + 100, picture.begin() + 132)), std::string::npos);

    // The wrong password is the right one without its last letter, so a near miss must fail just
    // as a missing password does.
    struct Row
    {
        const char* m_name;
        const char* m_password;
        HRESULT m_load;
    } rows[] = {
        {"its password", "s3cret pass", S_OK},
        {"another password", "s3cret pas", E_ACCESSDENIED},
        {"no password", nullptr, E_ACCESSDENIED},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_name);
        CSelvoRecFilter reader;
        // The password has to be set before loading, since the load itself reports E_ACCESSDENIED.
        reader.SetPassword(row.m_password);
        ASSERT_EQ(reader.LoadFromPath(path), row.m_load);
        if (row.m_load != S_OK)
            continue;
        EXPECT_TRUE(reader.GetRecordingDetails().m_encrypted);
        StreamFrame frame;
        ASSERT_EQ(frame.Alloc(CSelvoRecFilter::kWorkFrameBytes), S_OK);
        size_t read = 0;
        while (reader.ReadNextFrame(frame, nullptr) == S_OK)
        {
            // Stops before pictures[read] would run past the end if the reader returned more
            // frames than were written.
            ASSERT_LT(read, pictures.size());
            EXPECT_EQ(Bytes(frame.m_data, frame.m_data + frame.m_length), pictures[read]) << read;
            EXPECT_EQ(frame.m_time, header.m_startTime + static_cast<int64_t>(read) * 400000);
            ++read;
        }
        frame.Free();
        // The loop ends on any result but S_OK, so this count is what reveals a reader that
        // stopped early.
        EXPECT_EQ(read, pictures.size());
    }
}
