// The analog-output worker against the stand-in device library, on
// recordings encoded by ffmpeg at test time and a clock of the test's own
// (waits pass at once and move the clock).
#include "export/AnalogOutJob.h"

#include "export/COrvane2kLibWrapper.h"
#include "media/COsdCreator.h"
#include "tests/export/support/FakeOrvane.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/media/RecTestUtil.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace
{
// With a key picture every 12 of the 50, the keys sit at 0, 12, 24, 36 and 48; the expected index
// lists below are worked out from that.
constexpr int kFrames = 50;
constexpr int kGroup = 12;

// Replaces real waiting for Run(). A test steers the run through m_stopWhen, which may also act on
// the job or the device, since it is called on each stop check.
class VirtualWait : public AnalogOutWaitIfc
{
public:
    bool WaitForStop(int64_t ms) override
    {
        // The clock moves before the predicate runs, so m_stopWhen already sees the time at the
        // end of the wait.
        m_now += ms;
        return StopRequested();
    }
    // With no predicate set the answer is false, so the run goes on until the recording ends.
    bool StopRequested() override { return m_stopWhen && m_stopWhen(); }
    int64_t NowMs() override { return m_now; }

    std::function<bool()> m_stopWhen;
    // Starts above zero, so tests measure elapsed time by subtracting 1000, and a negative time
    // can stand for "not yet".
    int64_t m_now = 1000;
};

// The picture as the device must get it: an MPEG-4 group header and the
// three bytes behind it blanked.
std::vector<uint8_t> AsSent(std::vector<uint8_t> bytes, bool mpeg4)
{
    // Other codecs are expected to reach the device byte for byte.
    if (!mpeg4)
        return bytes;
    // Only the first group header is blanked. Counting i + 3 up to the size, rather than
    // subtracting from it, keeps the loop from running on inputs shorter than four bytes.
    for (size_t i = 0; i + 3 < bytes.size(); ++i)
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == 0xB3)
        {
            // Seven bytes go to zero: the four of the start code and three more, cut short if the
            // picture ends sooner.
            std::fill(bytes.begin() + ptrdiff_t(i), bytes.begin() + ptrdiff_t(std::min(i + 7, bytes.size())), 0);
            break;
        }
    return bytes;
}

// Copies four bytes in the machine's own order, which avoids an unaligned read. There is no bounds
// check: the caller must have checked the record's size first.
uint32_t At32(const std::vector<uint8_t>& r, size_t offset)
{
    uint32_t v = 0;
    std::memcpy(&v, r.data() + offset, 4);
    return v;
}

// Puts a user-data block in front of each picture's plane start code.
void AddUserData(EncodedStream& s, const std::string& block)
{
    std::vector<uint8_t> ud = {0, 0, 1, 0xB2};
    ud.insert(ud.end(), block.begin(), block.end());
    // Changes the pictures in place, so the same bytes are later written to the recording and used
    // as the expectation in SentPictures().
    for (ExpectedPicture& p : s.m_pictures)
        for (size_t i = 0; i + 3 < p.m_bytes.size(); ++i)
            if (p.m_bytes[i] == 0 && p.m_bytes[i + 1] == 0 && p.m_bytes[i + 2] == 1 && p.m_bytes[i + 3] == 0xB6)
            {
                p.m_bytes.insert(p.m_bytes.begin() + ptrdiff_t(i), ud.begin(), ud.end());
                // Leaving the loop here is essential: the insertion pushes the B6 start code
                // further back, and the scan would find it again and insert without end.
                break;
            }
}

class AnalogOutJobTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
        ASSERT_TRUE(m_fake.Ok());
    }
    // Encodes, optionally adds user data, then writes the recording, in that order, so that es
    // describes exactly what is in the file. The file is named after the encoder, so a second call
    // with the same encoder in one test reuses the path. Failures are EXPECTs because ASSERT
    // cannot be used in a function that returns a value.
    std::string Make(const char* encoder, const char* format, int32_t codec, EncodedStream& es,
                     const std::string& userData = {})
    {
        EXPECT_TRUE(EncodeStream(m_dir.Path(), encoder, format, kFrames, kGroup, es));
        if (!userData.empty())
            AddUserData(es, userData);
        const std::string path = m_dir.File(std::string(encoder) + ".mkv");
        EXPECT_TRUE(WriteMkvRecording(path, es, codec));
        return path;
    }
    // Gives a job that is loaded and opened but not started; each test calls Start() itself. The
    // range runs from picture 0 through picture 49.
    std::unique_ptr<AnalogOutJob> Open(const std::string& path, const OverlaySettings& overlay = {})
    {
        auto job = std::make_unique<AnalogOutJob>(
            std::make_unique<COrvane2kLibWrapper>(QB_FAKE_ORVANE_FULL, m_lockDir.Path()), overlay);
        EXPECT_EQ(kOrvaneLoaded, job->LoadStatus());
        // The range up to the last picture: the recording's own end is kept
        // in whole seconds.
        EXPECT_EQ(S_OK, job->OpenRecording(path, "", 0, kTestStart + (kFrames - 1) * kTestPeriod));
        return job;
    }
    // Indexes of the source pictures the device got, in order; -1 for a
    // frame that is none of them.
    std::vector<int> SentPictures(const EncodedStream& es, bool mpeg4)
    {
        std::vector<int> out;
        for (int i = 0; i < m_fake.FrameCount(); ++i)
        {
            const std::vector<uint8_t> f = m_fake.Frame(i);
            int found = -1;
            // The search stops at the first match, so if two source pictures had equal bytes the
            // lower index would be reported.
            for (size_t p = 0; p < es.m_pictures.size() && found < 0; ++p)
                if (AsSent(es.m_pictures[p].m_bytes, mpeg4) == f)
                    found = int(p);
            out.push_back(found);
        }
        return out;
    }
    TempDir m_dir;
    TempDir m_lockDir;
    FakeOrvane m_fake{QB_FAKE_ORVANE_FULL};
};

// Half-open: Range(0, 6) is 0 to 5, and the list is empty when to is not above from.
std::vector<int> Range(int from, int to)
{
    std::vector<int> v;
    for (int i = from; i < to; ++i)
        v.push_back(i);
    return v;
}
} // namespace

TEST_F(AnalogOutJobTest, PlaysEveryPictureAtMostSixAhead)
{
    struct Row
    {
        const char* encoder;
        const char* format;
        int32_t codec;
        uint32_t streamType;
    };
    const Row rows[] = {{"mpeg4", "m4v", CodecMpeg4, 1}, {"mpeg2video", "mpeg2video", CodecMpeg2, 0}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.encoder);
        // The call log and the records must start afresh for each codec, since the whole log is
        // compared after Start().
        m_fake.Reset();
        EncodedStream es;
        auto job = Open(Make(row.encoder, row.format, row.codec, es), OverlaySettings{});
        ASSERT_TRUE(job->Start().empty());
        const std::vector<std::string> setUp = {"Initialise", "GetPlaybackConfig(0)", "SetPlaybackConfig(0)",
                                                "InitPlayback(0)", "StartPlayback(0)"};
        EXPECT_EQ(setUp, m_fake.Calls());
        // The device's configuration with the export's four values; the
        // second record all zeros but three ones.
        const std::vector<uint8_t> config = m_fake.Record(0), second = m_fake.Record(1);
        ASSERT_EQ(kOrvaneConfigBytes, config.size());
        ASSERT_EQ(kOrvaneConfigBytes, second.size());
        for (size_t at = 0; at < kOrvaneConfigBytes; at += 4)
        {
            SCOPED_TRACE(at);
            const uint32_t device = uint32_t(0xA0 + at) | uint32_t(0xA1 + at) << 8 | uint32_t(0xA2 + at) << 16 |
                                    uint32_t(0xA3 + at) << 24;
            // Offsets 4, 24, 32 and 36 are the ones the job sets; only the last depends on the
            // codec, 1 for MPEG-4 and 0 for MPEG-2.
            const uint32_t set = at == 4 ? 1 : at == 24 ? 4 : at == 32 ? 1 : at == 36 ? row.streamType : device;
            EXPECT_EQ(set, At32(config, at));
            EXPECT_EQ(at == 4 || at == 24 || at == 32 ? 1u : 0u, At32(second, at));
        }

        VirtualWait wait;
        EXPECT_EQ(0, job->Run(wait));
        EXPECT_TRUE(job->IsFinished());
        EXPECT_EQ(job->EndTime(), job->CurrentTime());
        EXPECT_EQ(Range(0, kFrames), SentPictures(es, row.codec == CodecMpeg4));
        // Equality checks both sides: the queue never goes over the limit, and the job does fill
        // it up to the limit.
        EXPECT_EQ(AnalogOutJob::kMaxQueuedFrames, m_fake.MaxQueued());
        const std::vector<std::string> calls = m_fake.Calls();
        // Guards the index size() - 2 below.
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ("StopPlayback(0)", calls[calls.size() - 2]);
        EXPECT_EQ("InitPlayback(0)", calls.back());
        EXPECT_EQ(0, m_fake.OsdSent() + m_fake.OsdCleared()) << "no OSD with every show flag off";
        job->Close();
        EXPECT_EQ("Uninitialise", m_fake.Calls().back());
    }
}

TEST_F(AnalogOutJobTest, StalledDeviceIsRestartedAtAKeyFrame)
{
    EncodedStream es;
    auto job = Open(Make("mpeg4", "m4v", CodecMpeg4, es));
    ASSERT_TRUE(job->Start().empty());
    m_fake.SetTakePerStatus(0); // the device shows nothing
    VirtualWait wait;
    // Ending at the second reset bounds the run, as a device that takes nothing would otherwise go
    // on being restarted.
    wait.m_stopWhen = [&] { return m_fake.CountCalls("ResetPlayback(0)") >= 2; };
    EXPECT_EQ(0, job->Run(wait));
    EXPECT_FALSE(job->IsFinished());
    EXPECT_LE(m_fake.MaxQueued(), AnalogOutJob::kMaxQueuedFrames);
    // Six pictures, then nothing moves for longer than 600 ms (six periods
    // of 40 ms are less): the channel restarts and waits for the next key
    // picture, skipping 6 to 11 in real time; twice.
    std::vector<int> expected = Range(0, 6);
    for (int i = kGroup; i < kGroup + 6; ++i)
        expected.push_back(i);
    EXPECT_EQ(expected, SentPictures(es, true));
    // Each of the two restarts must have been preceded by its own full stall time on the virtual
    // clock.
    EXPECT_GT(wait.m_now - 1000, 2 * AnalogOutJob::kMinStallMs);
    std::vector<std::string> calls = m_fake.Calls();
    // Points at the first reset in the log. The slice below starts one call earlier, to take in
    // the stop before it, and ends with the first picture put after the restart.
    auto sixth = std::find(calls.begin(), calls.end(), "ResetPlayback(0)");
    ASSERT_NE(calls.end(), sixth);
    EXPECT_EQ((std::vector<std::string>{"StopPlayback(0)", "ResetPlayback(0)", "InitPlayback(0)", "StartPlayback(0)",
                                        "PutPlaybackVideoFrame(0)"}),
              std::vector<std::string>(sixth - 1, sixth + 4));
}

TEST_F(AnalogOutJobTest, PauseStopsTheDeviceAndResumeWaitsForAKeyFrame)
{
    EncodedStream es;
    auto job = Open(Make("mpeg4", "m4v", CodecMpeg4, es));
    ASSERT_TRUE(job->Start().empty());
    VirtualWait wait;
    int64_t pausedAt = -1;
    // The predicate serves as a hook here: it pauses once eight pictures are out, resumes after
    // three pause waits, and returns false throughout so that the run is not cancelled. pausedAt
    // below zero means the pause has not happened yet.
    wait.m_stopWhen = [&]
    {
        if (pausedAt < 0 && m_fake.FrameCount() == 8)
        {
            job->SetPlaying(false);
            pausedAt = wait.m_now;
        }
        else if (pausedAt >= 0 && !job->IsPlaying() && wait.m_now >= pausedAt + 3 * AnalogOutJob::kPauseWaitMs)
            job->SetPlaying(true);
        return false;
    };
    EXPECT_EQ(0, job->Run(wait));
    EXPECT_TRUE(job->IsFinished());
    // Pictures 8 to 11 depend on ones before the pause and are dropped; sending picks up at key
    // picture 12, which makes 8 + 38 = 46 pictures.
    std::vector<int> expected = Range(0, 8);
    for (int i = kGroup; i < kFrames; ++i)
        expected.push_back(i);
    EXPECT_EQ(expected, SentPictures(es, true));
    const std::vector<std::string> calls = m_fake.Calls();
    int puts = 0;
    std::vector<std::string> around;
    for (const std::string& c : calls)
    {
        // Counted before the test below, so while puts is 8 the log lies between the eighth and
        // ninth picture. A pause needs just a stop and a start there, without the reset and
        // initialisation that follow a stall.
        puts += c == "PutPlaybackVideoFrame(0)";
        if (puts == 8 && c != "PutPlaybackVideoFrame(0)")
            around.push_back(c);
    }
    EXPECT_EQ((std::vector<std::string>{"StopPlayback(0)", "StartPlayback(0)"}), around);
}

TEST_F(AnalogOutJobTest, CancelEndsTheRunAndStopsTheChannel)
{
    EncodedStream es;
    auto job = Open(Make("mpeg4", "m4v", CodecMpeg4, es));
    ASSERT_TRUE(job->Start().empty());
    VirtualWait wait;
    wait.m_stopWhen = [&] { return m_fake.FrameCount() >= 10; };
    EXPECT_EQ(0, job->Run(wait));
    EXPECT_FALSE(job->IsFinished());
    // Exactly ten: no further picture may go out once the stop is requested.
    EXPECT_EQ(10, m_fake.FrameCount());
    std::vector<std::string> calls = m_fake.Calls();
    EXPECT_EQ((std::vector<std::string>{"PutPlaybackVideoFrame(0)", "StopPlayback(0)", "InitPlayback(0)"}),
              std::vector<std::string>(calls.end() - 3, calls.end()));
    // No Close() before this, so the destructor alone has to release the device.
    job.reset();
    EXPECT_EQ("Uninitialise", m_fake.Calls().back()) << "the job gives the device back when it goes";
}

// Open() succeeds in every row, even for H.264, so these errors surface only in Start(), as a
// message, and playback must not have been started.
TEST_F(AnalogOutJobTest, StartFailures)
{
    struct Row
    {
        const char* name;
        int initResult;
        int channels;
        const char* encoder;
        const char* format;
        int32_t codec;
        const char* message;
    };
    const Row rows[] = {
        {"initialisation fails", 5, 1, "mpeg4", "m4v", CodecMpeg4, "Cannot initialize video decoder"},
        {"no channel", 0, 0, "mpeg4", "m4v", CodecMpeg4, "Cannot find any compatible video decoder"},
        {"H.264 recording", 0, 1, "libx264", "h264", CodecH264, "Unexpected type of video stream"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        m_fake.Reset(row.initResult, row.channels, 1);
        EncodedStream es;
        auto job = Open(Make(row.encoder, row.format, row.codec, es));
        EXPECT_EQ(row.message, job->Start().m_text);
        const std::vector<std::string> calls = m_fake.Calls();
        EXPECT_EQ(calls.end(), std::find(calls.begin(), calls.end(), "StartPlayback(0)"));
    }
}

TEST_F(AnalogOutJobTest, OpenRecordingFailures)
{
    // Built by hand because Open() expects the recording to open.
    auto job = std::make_unique<AnalogOutJob>(
        std::make_unique<COrvane2kLibWrapper>(QB_FAKE_ORVANE_FULL, m_lockDir.Path()), OverlaySettings{});
    EXPECT_EQ(E_ACCESSDENIED, job->OpenRecording(m_dir.File("missing.mkv"), "", 0, 0));
    // Start() after a failed open must report an error message.
    EXPECT_EQ("Using analog out is not possible!", job->Start().m_text);
}

// The text travels in the pictures' user data. Each picture brings one OSD action: a bitmap when
// there is a name to show, a clear when the name is empty, and neither when names are switched
// off.
TEST_F(AnalogOutJobTest, OsdOfTheRecordingsText)
{
    OverlaySettings overlay;
    overlay.fontFace = 1;
    overlay.fontSize = 2;
    overlay.xPos = 990; // near the right and bottom edges
    overlay.yPos = 990;
    struct Row
    {
        const char* name;
        std::string block;
        bool showName;
        int sent, cleared;
    };
    const Row rows[] = {
        {"name shown", "#CAM_OV\nOC;0;0;0;0\nNM;0;Gate 12", true, kFrames, 0},
        {"name not shown", "#CAM_OV\nOC;0;0;0;0\nNM;0;Gate 12", false, 0, 0},
        {"empty name", "#CAM_OV\nOC;0;0;0;0\nNM;0;", true, 0, kFrames},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        m_fake.Reset();
        overlay.showSourceName = row.showName;
        // With the time off, the name is the only text, so the bitmap does not change with the
        // clock.
        overlay.showTime = 0;
        EncodedStream es;
        auto job = Open(Make("mpeg4", "m4v", CodecMpeg4, es, row.block), overlay);
        ASSERT_TRUE(job->Start().empty());
        VirtualWait wait;
        EXPECT_EQ(0, job->Run(wait));
        EXPECT_EQ(kFrames, m_fake.FrameCount());
        EXPECT_EQ(row.sent, m_fake.OsdSent());
        EXPECT_EQ(row.cleared, m_fake.OsdCleared());
        if (row.sent == 0)
            continue;
        // The record: the bitmap's header and palette, then the box at its
        // placement, the text's ink in index 2 on index 1, zero elsewhere.
        const std::vector<uint8_t> osd = m_fake.Record(2);
        const std::vector<uint8_t> empty = COrvaneOsdBitmap().Bytes();
        ASSERT_EQ(empty.size(), osd.size());
        EXPECT_TRUE(std::equal(empty.begin(), empty.begin() + COrvaneOsdBitmap::kPixelOffset, osd.begin()));
        // Draws the same text in the same font separately, to get the ink each pixel is compared
        // with.
        COrvaneOsdCreator creator;
        creator.SetFont(1, 2);
        creator.SetText("Gate 12\n");
        OsdRect text;
        ASSERT_TRUE(creator.GetTextRect(nullptr, &text));
        const AnalogOsdPlacement place = PlaceAnalogOsd(text.w, text.h, 990, 990);
        // At 990 thousandths the box has to end flush with the right and bottom edges of the 704
        // by 576 bitmap.
        EXPECT_EQ(704, place.box.x + place.box.w);
        EXPECT_EQ(576, place.box.y + place.box.h);
        int64_t ink = 0;
        bool layoutOk = true;
        for (int y = 0; y < 576; ++y)
            for (int x = 0; x < 704; ++x)
            {
                // One byte per pixel, row by row: x = 10, y = 2 is 2 * 704 + 10 = 1418 bytes past
                // the pixel offset.
                const uint8_t v = osd[COrvaneOsdBitmap::kPixelOffset + size_t(y) * 704 + size_t(x)];
                const bool inBox = x >= place.box.x && x < place.box.x + place.box.w && y >= place.box.y &&
                                   y < place.box.y + place.box.h;
                const int tx = x - place.textX, ty = y - place.textY;
                const bool inText = tx >= 0 && tx < text.w && ty >= 0 && ty < text.h;
                // inText has to be tested before the canvas is read, as a negative tx or ty would
                // turn into a huge index. The canvas has its own row width, different from the
                // bitmap's stride.
                const uint8_t want =
                    !inBox ? 0 : inText && creator.Canvas()[size_t(ty) * kOsdCanvasWidth + size_t(tx)] ? 2 : 1;
                // Gathered into one flag, so a wrong layout gives one failure and not up to
                // 405504.
                layoutOk = layoutOk && v == want;
                ink += v == 2;
            }
        EXPECT_TRUE(layoutOk);
        // Without this, a blank canvas compared with a blank box would pass.
        EXPECT_GT(ink, 0);
    }
}

TEST(AnalogOsdPlacement, BoxInsideTheBitmap)
{
    struct Row
    {
        const char* name;
        int32_t w, h, x, y;
        int32_t textX, textY;
        OsdRect box;
    };
    // The box is the text plus 7 on the left and right and 8 above and below. For "right edge", x
    // = 1000 gives 704; the text moves to 604 to fit its 100, the box would span 597 to 711, so
    // both move 7 left, to 590 and 597. For "thousandths round down", 333 * 704 / 1000 = 234.4
    // becomes 234. In the last row a 32-bit product with 576 would overflow, yet the result must
    // equal that of the bottom edge.
    const Row rows[] = {
        {"top left: the box moves in, the text with it", 100, 20, 0, 0, 7, 8, {0, 0, 114, 36}},
        {"middle", 100, 20, 500, 500, 352, 288, {345, 280, 114, 36}},
        {"thousandths round down", 100, 20, 333, 333, 234, 191, {227, 183, 114, 36}},
        {"right edge: text then box move left", 100, 20, 1000, 100, 597, 57, {590, 49, 114, 36}},
        {"bottom edge", 100, 20, 100, 1000, 70, 548, {63, 540, 114, 36}},
        {"bottom right corner", 200, 40, 990, 990, 497, 528, {490, 520, 214, 56}},
        {"box exactly fits", 690, 560, 0, 0, 7, 8, {0, 0, 704, 576}},
        {"text as wide as the bitmap", 704, 20, 500, 0, 0, 8, {0, 0, 704, 36}},
        {"beyond 1000", 100, 20, 5000, 5000, 597, 548, {590, 540, 114, 36}},
        {"no text", 0, 0, 500, 500, 352, 288, {345, 280, 14, 16}},
        {"negative and huge thousandths", 100, 20, -5, 2147483647, 7, 548, {0, 540, 114, 36}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const AnalogOsdPlacement p = PlaceAnalogOsd(row.w, row.h, row.x, row.y);
        EXPECT_EQ(row.textX, p.textX);
        EXPECT_EQ(row.textY, p.textY);
        EXPECT_EQ(row.box, p.box);
    }
}

// The device plays what every export holds: from the key picture at or
// before the start through the picture at the end, each once.
TEST_F(AnalogOutJobTest, RangeStartingInsideAGroupStartsAtAKeyPicture)
{
    EncodedStream es;
    const std::string path = Make("mpeg4", "m4v", CodecMpeg4, es);
    struct Row
    {
        int from, to; // picture indexes
    };
    // The first range starts at picture 3 and must play from 0; the second, 17 to 21, must play 12
    // to 21, ten pictures.
    for (const Row row : {Row{3, kFrames - 1}, Row{kGroup + 5, kGroup + 9}})
    {
        SCOPED_TRACE(row.from);
        m_fake.Reset();
        auto job = std::make_unique<AnalogOutJob>(
            std::make_unique<COrvane2kLibWrapper>(QB_FAKE_ORVANE_FULL, m_lockDir.Path()), OverlaySettings{});
        ASSERT_EQ(S_OK, job->OpenRecording(path, "", kTestStart + row.from * kTestPeriod,
                                           kTestStart + row.to * kTestPeriod));
        ASSERT_TRUE(job->Start().empty());
        VirtualWait wait;
        EXPECT_EQ(0, job->Run(wait));
        // Integer division rounds down to the group's first picture: 17 / 12 * 12 = 12.
        const int key = row.from / kGroup * kGroup;
        // Confirms that the encoder did put a key picture there, since the expectation below rests
        // on it.
        ASSERT_TRUE(es.m_pictures[size_t(key)].m_key);
        EXPECT_EQ(Range(key, row.to + 1), SentPictures(es, true));
    }
}
