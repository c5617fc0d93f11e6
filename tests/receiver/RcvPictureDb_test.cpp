// Picture databases through the engine's decoder, read by the stand-in
// client library (tests/media/support/FakeKDWrapper.cpp): every picture
// as ffmpeg decodes the same pictures, at its own time, forward, by seek
// and stepping back; without the library the engine answers unsupported.
#include "base/CLCMD5.h"
#include "base/LCTime.h"
#include "media/CKDWrapperMgr.h"
#include "receiver/RcvDecoder.h"
#include "receiver/RcvFfmpeg.h"
#include "receiver/RcvOpen.h"
#include "receiver/RcvResult.h"
#include "storage/CMFCRecordings.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/media/support/FakePictureDb.h"
#include "tests/receiver/support/FrameMd5.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

extern "C"
{
#include <libavutil/imgutils.h>
}

namespace
{
// These repeat the size and frame count in SetUp's ffmpeg arguments, so both places must change
// together.
constexpr int kPictures = 9, kWidth = 64, kHeight = 48;
// File times count 100 ns units, so Time's step of 2000000 is 0.2 s and Time(5) is one second
// after this.
const int64_t kFirst = UnixTimeToFileTime(MakeUnixTime(2012, 6, 1, 12, 0, 0));

class RcvPictureDbTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QB_REQUIRE_TOOLS("ffmpeg");
        ASSERT_TRUE(RcvLoader().IsLoaded());
        const std::string raw = m_dir.File("pictures.rgb");
        // Both ffmpeg runs use these arguments, so the sums describe exactly the pictures in the
        // raw file. The rate does not reach the database, whose times come from Time.
        const std::string source = "-f lavfi -i testsrc=size=64x48:rate=10 -frames:v 9 -pix_fmt rgb24";
        ASSERT_TRUE(RunFfmpeg(source + " -f rawvideo " + raw));
        int status = 0;
        const std::string md5 =
            RunCommand("ffmpeg -nostdin -hide_banner -v error " + source + " -f framemd5 - 2>&1", &status);
        ASSERT_EQ(status, 0) << md5;
        std::istringstream lines(md5);
        // Header lines start with '#'. In the others the sum is the last field, and adding 2 skips
        // the comma and the space before it.
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line[0] != '#')
                m_md5.push_back(line.substr(line.rfind(',') + 2));
        ASSERT_EQ(m_md5.size(), size_t(kPictures));

        const std::vector<uint8_t> rgb = ReadFileBytes(raw);
        const size_t bytes = size_t(kWidth) * kHeight * 3;
        // One picture is 64 * 48 * 3 = 9216 bytes, nine are 82944. The check keeps the offsets in
        // the loop below inside the buffer.
        ASSERT_EQ(rgb.size(), bytes * kPictures);
        std::vector<FakePicture> pictures;
        for (int i = 0; i < kPictures; ++i)
        {
            FakePicture p;
            // Both times are equal, so the expected times hold whichever of them is read.
            p.gmt = p.local = Time(i);
            p.id = i;
            p.data = FakeRgbData(kWidth, kHeight, rgb.data() + bytes * i);
            pictures.push_back(std::move(p));
        }
        m_path = m_dir.File("door.mhd");
        WriteFileBytes(m_path, FakePictureDbBytes(pictures, 3, "Door"));
        SetKDLibraryPath(QB_FAKE_KD_FULL);
    }
    void TearDown() override { SetKDLibraryPath(""); }

    // Pictures 200 ms apart.
    static int64_t Time(int i) { return kFirst + int64_t(i) * 2000000; }

    TempDir m_dir;
    CMFCRecordings m_registry;
    std::string m_path;
    std::vector<std::string> m_md5;
};
} // namespace

TEST_F(RcvPictureDbTest, EveryPictureAtItsTimeForwardBySeekAndBack)
{
    RcvOpenedReader opened;
    ASSERT_EQ(RcvOpenReader(m_registry, m_path, "", &opened), RcvOk);
    // Checked before opened is moved into the decoder.
    ASSERT_NE(opened.m_source, nullptr);
    std::unique_ptr<RcvDecoderIfc> decoder;
    ASSERT_EQ(CRcvDecoder::Open(std::move(opened), {}, &decoder), RcvOk);
    EXPECT_EQ(decoder->GetRange().m_begin, Time(0));
    // The range ends at the last picture's own time, not one interval after it.
    EXPECT_EQ(decoder->GetRange().m_end, Time(kPictures - 1));
    EXPECT_EQ(decoder->GetStreamDetails().m_width, kWidth);
    EXPECT_EQ(decoder->GetStreamDetails().m_height, kHeight);

    RcvPicturePtr picture;
    std::vector<std::string> md5s;
    int32_t r;
    // The count of sums so far is the index of the picture just read. Any other result ends the
    // loop, and the check after it tells the end of data from an error.
    while ((r = decoder->Next(&picture)) == RcvOk)
    {
        EXPECT_EQ(picture->m_time, Time(int(md5s.size())));
        md5s.push_back(PictureMd5(*picture));
    }
    EXPECT_EQ(r, RcvDecoderIfc::RcvEndOfData);
    EXPECT_EQ(md5s, m_md5);

    // Seek must give the last picture at or before the time, held within the range: halfway
    // between 3 and 4 gives 3, one unit before 7 gives 6, and 5 s before the start gives 0.
    struct Target
    {
        const char* name;
        int64_t time;
        int picture;
    } targets[] = {
        {"first", Time(0), 0},
        {"exact", Time(5), 5},
        {"between", Time(3) + 1000000, 3},
        {"just_before", Time(7) - 1, 6},
        {"last", Time(kPictures - 1), kPictures - 1},
        {"past_the_end", Time(kPictures + 20), kPictures - 1},
        {"before_the_start", Time(0) - 50000000, 0},
    };
    for (const Target& t : targets)
    {
        SCOPED_TRACE(t.name);
        ASSERT_EQ(decoder->Seek(t.time, &picture), RcvOk);
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->m_time, Time(t.picture));
        EXPECT_EQ(PictureMd5(*picture), m_md5[t.picture]);
    }
    // Starts from picture 4, so the first step back must give 3.
    ASSERT_EQ(decoder->Seek(Time(4), &picture), RcvOk);
    for (int i = 3; i >= 0; --i)
    {
        SCOPED_TRACE(i);
        ASSERT_EQ(decoder->Previous(&picture), RcvOk);
        EXPECT_EQ(picture->m_time, Time(i));
        EXPECT_EQ(PictureMd5(*picture), m_md5[i]);
    }
}

TEST_F(RcvPictureDbTest, WithoutTheClientLibraryUnsupported)
{
    for (const char* library : {"/nonexistent/libKDWrapper.so", QB_FAKE_KD_V6})
    {
        SCOPED_TRACE(library);
        // Overrides the library SetUp chose. The database stays the same, so the refusal can only
        // come from the library.
        SetKDLibraryPath(library);
        RcvOpenedReader opened;
        EXPECT_EQ(RcvOpenReader(m_registry, m_path, "", &opened), RcvUnsupported);
    }
}
