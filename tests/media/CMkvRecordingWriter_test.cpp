// The writer's files as outside readers see them: ffprobe decodes every
// video block, libebml reads the RecHeader back, and the loop reader hands
// out the same blocks at the same times.
#include "media/CMkvRecordingWriter.h"

#include "base/LCTime.h"
#include "media/CMkvLoopReader.h"
#include "media/EbmlElements.h"
#include "media/MkvTrackNumbers.h"
#include "tests/media/MatroskaTestUtil.h"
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
std::vector<int64_t> LoopReaderTimesMs(const Bytes& file, int* framesOk)
{
    CMemoryLoopStream stream(file);
    CMkvLoopReader reader;
    reader.Attach(nullptr, &stream);
    StreamFrame frame;
    std::vector<int64_t> times;
    *framesOk = 0;
    while (reader.ReadFrame(frame, kMkvFrameLimit) == S_OK)
    {
        times.push_back(frame.m_time / 10000);
        if (frame.m_codecKind == CodecMjpeg && frame.m_length > 2 && frame.m_data[0] == 0xFF && frame.m_data[1] == 0xD8)
            ++*framesOk;
    }
    frame.Free();
    return times;
}
} // namespace

TEST(CMkvRecordingWriter, FfprobeDecodesEveryBlockAtTheLoopReadersTimes)
{
    if (!HaveTool("ffprobe"))
        GTEST_SKIP() << "ffprobe missing";
    TempDir dir;
    std::vector<Bytes> pictures = MakeJpegPictures(dir.Path(), 60);
    ASSERT_EQ(pictures.size(), 60u);
    const std::string path = dir.File("rec.mkv");
    ASSERT_EQ(WriteTestRecording(path, pictures), 0);

    int status = 0;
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
    EXPECT_EQ(read.back(), 59 * 40);
}

TEST(CMkvRecordingWriter, RecHeaderReadsBackWithLibebml)
{
    TempDir dir;
    std::vector<Bytes> pictures(3, Bytes{0xFF, 0xD8, 0x00, 0xFF, 0xD9});
    const std::string path = dir.File("rec.mkv");
    ASSERT_EQ(WriteTestRecording(path, pictures), 0);

    StdIOCallback file(path.c_str(), MODE_READ);
    EbmlStream stream(file);
    std::unique_ptr<EbmlElement> head(stream.FindNextID(EbmlHead::ClassInfos, ~0ull));
    ASSERT_TRUE(head);
    head->SkipData(stream, EbmlHead::ClassInfos.Context);
    std::unique_ptr<EbmlElement> element(stream.FindNextID(RecHeader::ClassInfos, ~0ull));
    ASSERT_TRUE(element);
    ASSERT_EQ(EbmlId(*element), RecHeader::ClassInfos.GlobalId);
    int upper = 0;
    EbmlElement* found = nullptr;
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

TEST(CMkvRecordingWriter, RefusesWhatItCannotWrite)
{
    TempDir dir;
    CMkvRecordingWriter writer;
    SMkvRecordingHeader header;
    header.m_startTime = TestStartTime();
    SMkvTrack bad;
    bad.m_trackNumber = 0x0107;
    EXPECT_EQ(writer.Open(dir.File("a.mkv"), header, {bad}), MkvWriterBadTrack);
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
    frame.m_time = header.m_startTime - 1;
    EXPECT_EQ(writer.WriteFrame(frame), MkvWriterBadFrame);
    frame.m_time = header.m_startTime;
    frame.m_trackNumber = 0x0104;
    EXPECT_EQ(writer.WriteFrame(frame), MkvWriterBadFrame);
    EXPECT_EQ(writer.Close(), MkvWriterOk);
    EXPECT_EQ(writer.Close(), MkvWriterNotOpen);

    SSigningMaterial notACertificate;
    notACertificate.certificatePem = "nothing";
    EXPECT_EQ(writer.Open(dir.File("c.mkv"), header, {track}, &notACertificate), MkvWriterSigningFailed);
}
