// The player's motion hooks: what the receiver's callbacks accept, which
// pictures are analysed, the held mark, the overlay's pixels, and the
// decode thread running detections while the GUI thread changes everything
// the detection reads (a ThreadSanitizer build reports any unguarded use).
#include "playback/MotionHooks.h"

#include "tests/support/TestLogger.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>
#include <vector>

namespace
{
// A luma picture (the receiver's format 5) of one brightness.
struct SLumaPicture
{
    // A record borrows its pixels from this vector, so the picture has to stay alive for as long
    // as a record made from it is in use.
    uint32_t width, height;
    std::vector<uint8_t> bytes;
    SLumaPicture(uint32_t w, uint32_t h, uint8_t luma) : width(w), height(h), bytes(size_t(w) * h, luma) {}

    // The lines are packed, so line_width equals width. The format is only a label here: the bytes
    // stay one per pixel whatever number is passed.
    MotionFrameRecord Record(void* user, uint32_t format = 5) const
    {
        MotionFrameRecord r{};
        r.data = bytes.data();
        r.size = static_cast<uint32_t>(bytes.size());
        r.width = width;
        r.height = height;
        r.format = format;
        // The callback is static and finds its CMotionHooks through this pointer.
        r.user = user;
        r.line_width = width;
        return r;
    }
};

// The defaults are the values the callback accepts, so a test passes a tag or a size just where it
// wants a refusal.
int Call(const MotionFrameRecord& r, uint32_t tag = PEMO_RCV_MOTION_TAG,
         uint32_t size = sizeof(MotionFrameRecord))
{
    return CMotionHooks::MotionFrameCallback(tag, size, &r);
}

TEST(MotionHooksTest, FrameCallbackChecksTagSizeAndUser)
{
    CMotionHooks hooks;
    SLumaPicture picture(64, 48, 0);
    struct SRow
    {
        const char* name;
        uint32_t tag, size;
        bool user;
        // 1 when the picture is accepted, 0 when it is refused.
        int result;
    } rows[] = {
        {"accepted", PEMO_RCV_MOTION_TAG, sizeof(MotionFrameRecord), true, 1},
        {"other tag", 0x50544D45, sizeof(MotionFrameRecord), true, 0},
        {"the 32-bit record's size", PEMO_RCV_MOTION_TAG, 56, true, 0},
        {"no user pointer", PEMO_RCV_MOTION_TAG, sizeof(MotionFrameRecord), false, 0},
    };
    for (const SRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Call(picture.Record(row.user ? &hooks : nullptr), row.tag, row.size), row.result);
    }
    // Tag and size are right here, so the refusal comes from the missing record alone.
    EXPECT_EQ(CMotionHooks::MotionFrameCallback(PEMO_RCV_MOTION_TAG, sizeof(MotionFrameRecord), nullptr), 0);
}

// The count completes a group before a picture is analysed: with 3 skipped and 10 pictures,
// numbers 3, 6 and 9 are analysed and the tenth is left over. Seven pictures at a setting of 8
// therefore leave the history empty.
TEST(MotionHooksTest, AnalysesEveryNthPictureOfTheMappedFormats)
{
    struct SRow
    {
        const char* name;
        int skipped;
        uint32_t format;
        int pictures;
        size_t analysed;
    } rows[] = {
        {"default: every eighth", CMotionHooks::kDefaultSkippedFrames, 5, 24, 3},
        {"every eighth, not the seventh", 8, 5, 7, 0},
        {"every picture", 1, 5, 5, 5},
        {"zero counts as one", 0, 5, 5, 5},
        {"every third", 3, 5, 10, 3},
        {"RGB (1)", 1, 1, 4, 4},
        {"packed 4:2:2 (4)", 1, 4, 4, 4},
        {"format 2 is not analysed", 1, 2, 4, 0},
        {"format 3 is not analysed", 1, 3, 4, 0},
    };
    for (const SRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Fresh hooks for each row, so that neither the picture count nor the history carries over
        // from the row before.
        CMotionHooks hooks;
        hooks.SetSkippedFrames(row.skipped);
        hooks.Detector().Enable(true);
        // Big enough for three bytes per pixel whatever the format says.
        SLumaPicture picture(360, 288 * 3, 50);
        MotionFrameRecord r = picture.Record(&hooks, row.format);
        r.height = 288;
        for (int i = 0; i < row.pictures; ++i)
            Call(r);
        // The history gains an entry for each analysed picture, including the first, which has no
        // earlier picture to compare with: "every picture" expects 5 from 5.
        EXPECT_EQ(hooks.Detector().GetHistory().size(), row.analysed);
    }
    EXPECT_EQ(CMotionHooks().SkippedFrames(), 8);
}

TEST(MotionHooksTest, PicturesWithoutDataOrSizeAreNotCounted)
{
    CMotionHooks hooks;
    // With every second picture analysed, a single refused record that was counted by mistake
    // would make the next good picture the second one and fill the history too early.
    hooks.SetSkippedFrames(2);
    hooks.Detector().Enable(true);
    SLumaPicture picture(64, 48, 0);
    MotionFrameRecord noData = picture.Record(&hooks);
    noData.data = nullptr;
    MotionFrameRecord noWidth = picture.Record(&hooks);
    noWidth.width = 0;
    MotionFrameRecord noHeight = picture.Record(&hooks);
    noHeight.height = 0;
    for (const MotionFrameRecord& r : {noData, noWidth, noHeight, noData})
        Call(r);
    Call(picture.Record(&hooks));
    EXPECT_TRUE(hooks.Detector().GetHistory().empty());
    // The second good picture completes the pair and is analysed.
    Call(picture.Record(&hooks));
    EXPECT_EQ(hooks.Detector().GetHistory().size(), 1u);
}

TEST(MotionHooksTest, MarkIsHeldThreeSecondsAfterTheLastMotion)
{
    int64_t now = 100000;
    // The hooks take their time from this variable, in milliseconds, so the test moves the clock
    // without waiting. The lambda holds a reference, hence now is declared before the hooks and
    // outlives them.
    CMotionHooks hooks([&now] { return now; });
    hooks.SetSkippedFrames(1);
    MotionDetectorEngine& detector = hooks.Detector();
    // One cell of the grid, 22 x 18 pixels, which is enough because the whole picture changes
    // brightness at once.
    detector.AddZone(0, 0, 22, 18);
    detector.SetThreshold(20);
    detector.Enable(true);
    SLumaPicture dark(360, 288, 10), bright(360, 288, 200);
    struct SStep
    {
        const char* name;
        int64_t at;
        const SLumaPicture* picture;
        bool mark;
        // The level is the change in brightness from the picture before: 10 to 200 gives 190, and
        // an unchanged picture gives 0.
        double level;
    } steps[] = {
        {"primes", 100000, &dark, false, 0},
        {"motion sets the mark", 100040, &bright, true, 190},
        {"still, within the hold", 101000, &bright, true, 0},
        {"still, at the deadline", 103040, &bright, true, 0},
        {"still, past the deadline", 103041, &bright, false, 0},
        {"still, the new deadline not reached", 104000, &bright, false, 0},
        {"motion again", 104040, &dark, true, 190},
        {"below the threshold", 104080, &dark, true, 0},
    };
    // The steps build on each other and must run in this order. Motion at 100040 holds the mark up
    // to and including 103040, and the still picture at 103041 releases it. Motion at 104040 sets
    // it again, and the unchanged picture 40 ms later leaves it standing.
    for (const SStep& step : steps)
    {
        SCOPED_TRACE(step.name);
        now = step.at;
        Call(step.picture->Record(&hooks));
        EXPECT_EQ(hooks.MotionMark(), step.mark);
        EXPECT_NEAR(hooks.LastLevel(), step.level, 1e-9);
    }
}

TEST(MotionHooksTest, EachDetectionLogsItsTimeForDebugging)
{
    CMotionHooks hooks;
    hooks.SetSkippedFrames(1);
    hooks.Detector().Enable(true);
    // The log is shared by the tests, so lines from earlier ones and from the setup above are
    // dropped before counting.
    TestLog().Clear();
    SLumaPicture picture(360, 288, 0);
    Call(picture.Record(&hooks));
    Call(picture.Record(&hooks));
    int lines = 0;
    // The milliseconds differ from run to run, so the pattern accepts any number. Two lines are
    // expected because the first picture is logged too, although it has nothing to compare with.
    for (const std::string& line : TestLog().Lines())
        lines += std::regex_search(line, std::regex("> D Detect took [0-9]+ ms")) ? 1 : 0;
    EXPECT_EQ(lines, 2);
}

QImage Blank(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    // A new QImage holds undefined pixels, so it is filled. This green has no red in it and cannot
    // be taken for a zone's frame or for the grey of the text.
    image.fill(QColor(0, 128, 0));
    return image;
}

bool IsRed(QRgb c)
{
    return qRed(c) == 255 && qGreen(c) == 0 && qBlue(c) == 0;
}

// The overlay callback answers 0 when it refuses the call, 1 when there was nothing to draw and 2
// when it has drawn.
TEST(MotionHooksTest, OverlayDrawsTheZonesWhileTheMarkIsSet)
{
    int64_t now = 0;
    CMotionHooks hooks([&now] { return now; });
    hooks.SetSkippedFrames(1);
    MotionDetectorEngine& detector = hooks.Detector();
    detector.AddZone(44, 36, 66, 54);     // cell (2, 2)
    detector.AddZone(330, 270, 352, 288); // cell (15, 15)
    detector.SetThreshold(10);
    detector.Enable(true);

    // The picture's rectangle inside a larger window: 640 x 480 at (20, 10).
    const PemoRect pict{20, 10, 660, 490};
    {
        QImage image = Blank(700, 520);
        QPainter painter(&image);
        EXPECT_EQ(CMotionHooks::MotionOverlayCallback(&painter, &pict, &hooks), 1)
            << "no mark, nothing drawn";
        // The painter has to finish before the image's pixels are compared.
        painter.end();
        EXPECT_EQ(image, Blank(700, 520));
    }

    SLumaPicture dark(360, 288, 0), bright(360, 288, 255);
    // The first picture gives the detector something to compare with, and the second raises the
    // level to 255, well over the threshold of 10.
    Call(dark.Record(&hooks));
    Call(bright.Record(&hooks));
    ASSERT_TRUE(hooks.MotionMark());
    QImage image = Blank(700, 520);
    {
        QPainter painter(&image);
        EXPECT_EQ(CMotionHooks::MotionOverlayCallback(&painter, &pict, &hooks), 2);
    }
    // Zone (44, 36): at 20 + 44 x 640 / 360 = 98, 10 + 36 x 480 / 288 = 70,
    // 40 x 30 pixels (a sixteenth of the picture), 3-pixel pen on the edge.
    struct SPixel
    {
        const char* name;
        int x, y;
        bool red;
    } pixels[] = {
        {"first zone, top-left corner", 98, 70, true},
        {"first zone, top edge", 118, 70, true},
        {"first zone, left edge", 98, 85, true},
        {"first zone, right edge", 138, 85, true},
        {"first zone, bottom edge", 118, 100, true},
        {"first zone, inside", 118, 85, false},
        {"first zone, outside", 118, 60, false},
        {"second zone, top-left", 20 + 330 * 640 / 360, 10 + 270 * 480 / 288, true},
        {"second zone, inside", 20 + 330 * 640 / 360 + 20, 10 + 270 * 480 / 288 + 15, false},
        {"outside the picture", 5, 5, false},
    };
    for (const SPixel& p : pixels)
    {
        SCOPED_TRACE(p.name);
        // The second zone's corner works out at 20 + 586 = 606 and 10 + 450 = 460 in whole
        // numbers. The pen's width absorbs the fraction lost from 586.67.
        EXPECT_EQ(IsRed(image.pixel(p.x, p.y)), p.red);
    }

    // Showing the level writes the text at (left + 10, bottom - 20).
    hooks.SetShowLevel(true);
    // Ten seconds are past the hold, and the repeated bright picture is still, so this call
    // releases the mark. What the overlay draws next is the level text alone.
    now += 10000;
    Call(bright.Record(&hooks));
    ASSERT_FALSE(hooks.MotionMark());
    QImage text = Blank(700, 520);
    {
        QPainter painter(&text);
        EXPECT_EQ(CMotionHooks::MotionOverlayCallback(&painter, &pict, &hooks), 2);
    }
    const QRgb background = Blank(1, 1).pixel(0, 0);
    int dark_ = 0, white = 0, elsewhere = 0;
    for (int y = 0; y < text.height(); ++y)
    {
        for (int x = 0; x < text.width(); ++x)
        {
            QRgb c = text.pixel(x, y);
            if (c == background)
                continue;
            // The text starts at x = 20 + 10 = 30 and y = 490 - 20 = 470. Its width depends on the
            // font, so the box has no right limit.
            bool inBox = x >= 30 && y >= 470 && y < 520;
            if (!inBox)
                ++elsewhere;
            else if (qGray(c) < 64)
                ++dark_;
            else if (qGray(c) > 240)
                ++white;
        }
    }
    // The limits are loose because the glyphs depend on the font installed. Greys between the two
    // shades, as on smoothed edges, are counted in neither.
    EXPECT_GT(dark_, 20) << "the text";
    EXPECT_GT(white, 100) << "its opaque background";
    // This also shows that no zone is framed once the mark is gone.
    EXPECT_EQ(elsewhere, 0);
    EXPECT_EQ(CMotionHooks::MotionOverlayCallback(nullptr, &pict, &hooks), 0);
    QPainter painter(&text);
    EXPECT_EQ(CMotionHooks::MotionOverlayCallback(&painter, &pict, nullptr), 0);
}

TEST(MotionHooksTest, DetectionOnTheDecodeThreadWhileTheGuiChangesEverything)
{
    CMotionHooks hooks;
    hooks.SetSkippedFrames(1);
    hooks.SetShowLevel(true);
    MotionDetectorEngine& detector = hooks.Detector();
    detector.SetThreshold(1);
    detector.Enable(true);
    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    std::thread decode(
        [&]
        {
            SLumaPicture dark(720, 576, 20), bright(720, 576, 220);
            started = true;
            // Dark and bright alternate, so neighbouring pictures differ by 200.
            for (int i = 0; i < 1500; ++i)
                Call((i % 2 ? bright : dark).Record(&hooks));
            done = true;
        });
    // Waiting for the thread to be running makes the changes below overlap with its detections.
    while (!started)
        std::this_thread::yield();
    const PemoRect pict{0, 0, 320, 240};
    QImage image(320, 240, QImage::Format_RGB32);
    int rounds = 0;
    // Keep changing until the decode thread is through, at least a while.
    while (!done || rounds < 200)
    {
        ++rounds;
        // One row of 16 cells per round, moving down a row each time and starting again at the top
        // after 16 rounds.
        for (int c = 0; c < 16; ++c)
            detector.AddZone(c * 22, (rounds % 16) * 18, c * 22 + 22, (rounds % 16) * 18 + 18);
        detector.SetSensitivity(0.5 + (rounds % 5) * 0.5);
        detector.SetSuppression((rounds % 4) * 0.25);
        detector.SetThreshold(rounds % 40);
        // Detection is switched on at rounds 7, 21, 35 and off at 14, 28, 42, so the decode thread
        // meets both states.
        if (rounds % 7 == 0)
            detector.Enable(rounds % 14 != 0);
        hooks.SetSkippedFrames(1 + rounds % 3);
        EXPECT_LE(detector.GetHistory().size(), MotionDetectorEngine::kHistorySize);
        QPainter painter(&image);
        CMotionHooks::MotionOverlayCallback(&painter, &pict, &hooks);
        painter.end();
        if (rounds % 3 == 0)
            detector.ClearZones();
    }
    // The thread uses the hooks and both flags by reference, so it must have ended before they go
    // out of scope.
    decode.join();
    EXPECT_FALSE(detector.GetHistory().empty());
}
} // namespace
