// The player window's motion hooks: enabling registers them with the
// receiver, and the window's paint draws their overlay over the picture.
#include "playback/CPlayerWnd.h"

#include "playback/CDisplayFrame.h"

#include "tests/playback/SingleDisplayTest.h"
#include <QCoreApplication>
#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
// The frame must stay the first member: release receives only the PemoFrame pointer and casts it
// back to the whole object, so that the pixels are deleted together with the frame.
struct SGreyFrame
{
    PemoFrame frame{};
    std::vector<uint32_t> pixels;
    static PemoFrame* Make(int w, int h, PemoOverlayCallback cb, void* user)
    {
        auto* t = new SGreyFrame;
        // The cast comes before the multiplication, so the pixel count is computed in size_t
        // rather than int. Each pixel is opaque grey 0x40, the colour the paint test expects
        // wherever no overlay is drawn.
        t->pixels.assign(static_cast<size_t>(w) * h, 0xff404040u);
        t->frame.struct_size = sizeof(PemoFrame);
        t->frame.pixel_format = PEMO_PIX_RGB32;
        t->frame.width = w;
        t->frame.height = h;
        t->frame.planes[0] = reinterpret_cast<const uint8_t*>(t->pixels.data());
        t->frame.strides[0] = w * 4;
        t->frame.ovl_cb = cb;
        t->frame.ovl_user = user;
        // A lambda without captures converts to the plain function pointer the frame needs.
        // Whoever consumes the frame ends its life through this call; the tests keep no pointer to
        // it.
        t->frame.release = [](PemoFrame* self) { delete reinterpret_cast<SGreyFrame*>(self); };
        return &t->frame;
    }
};

class PlayerWndMotionTest : public SingleDisplayTest
{
};

TEST_F(PlayerWndMotionTest, EnablingRegistersBothHooksAndDisablingClearsThem)
{
    player->EnableMotionDetection(true);
    // count comes before the first operator[], which would itself insert an empty entry for
    // display 1000 and hide a missing registration.
    ASSERT_EQ(engine.motion.count(1000), 1u);
    EXPECT_EQ(engine.motion[1000].first, &CMotionHooks::MotionFrameCallback);
    EXPECT_EQ(engine.motion[1000].second, &player->Motion());
    EXPECT_EQ(engine.overlay[1000].first, &CMotionHooks::MotionOverlayCallback);
    EXPECT_EQ(engine.overlay[1000].second, &player->Motion());
    player->EnableMotionDetection(false);
    EXPECT_EQ(engine.motion[1000].first, nullptr);
    EXPECT_EQ(engine.motion[1000].second, nullptr);
    EXPECT_EQ(engine.overlay[1000].first, nullptr);
    EXPECT_EQ(player->Motion().SkippedFrames(), 8) << "every eighth picture by default";
}

TEST_F(PlayerWndMotionTest, ThePaintDrawsTheZonesOverThePictureWhileMotionIsMarked)
{
    player->EnableMotionDetection(true);
    CMotionHooks& hooks = player->Motion();
    // With a value of 1 both of the two pictures sent below count; the default of 8 would pass
    // over pictures between the compared ones.
    hooks.SetSkippedFrames(1);
    // Cells are 22 by 18 pixels here: 44 / 22 = 2 and 36 / 18 = 2, and the zone is exactly one
    // cell wide and high.
    hooks.Detector().AddZone(44, 36, 66, 54); // cell (2, 2)
    hooks.Detector().SetThreshold(10);
    hooks.Detector().Enable(true);
    // The brightness jumps from 0 to 200 between the two pictures, far over the threshold of 10.
    // The order matters only in that the first picture gives the second something to differ from.
    std::vector<uint8_t> dark(360 * 288, 0), bright(360 * 288, 200);
    for (const auto* pixels : {&dark, &bright})
    {
        MotionFrameRecord r{};
        r.data = pixels->data();
        r.size = static_cast<uint32_t>(pixels->size());
        r.width = 360;
        r.height = 288;
        r.format = 5;
        r.line_width = 360;
        // The user pointer and the callback both come from what the window registered, so the
        // pictures take the same route as those of a real receiver.
        r.user = engine.motion[1000].second;
        EXPECT_EQ(engine.motion[1000].first(PEMO_RCV_MOTION_TAG, sizeof r, &r), 1);
    }
    ASSERT_TRUE(hooks.MotionMark());

    player->SetConnectionState(ConnectionRecording);
    const int w = player->width(), h = player->height();
    player->SinkOps()->present(player->SinkOps()->user, SGreyFrame::Make(w, h, engine.overlay[1000].first,
                                                                         engine.overlay[1000].second));
    QCoreApplication::sendPostedEvents();
    QImage shot = player->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shot.width(), w);
    // Zone coordinates are in the 360 by 288 motion picture and are scaled to the window: a width
    // of 720 would put the left edge at 44 * 720 / 360 = 88.
    const int x = 44 * w / 360, y = 36 * h / 288;
    // The zone covers about a sixteenth of the window each way, so w / 32 and h / 32 reach about
    // its middle. The edge samples thus avoid the corners, and the inside sample lies clear of the
    // red lines.
    struct SPixel
    {
        const char* name;
        int x, y;
        QRgb colour;
    } pixels[] = {
        {"zone's left edge", x, y + h / 32, qRgb(255, 0, 0)},
        {"zone's top edge", x + w / 32, y, qRgb(255, 0, 0)},
        {"zone's inside", x + w / 32, y + h / 32, qRgb(0x40, 0x40, 0x40)},
        {"picture elsewhere", w / 2, h / 2, qRgb(0x40, 0x40, 0x40)},
    };
    for (const SPixel& p : pixels)
    {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(shot.pixel(p.x, p.y) & 0xffffffu, p.colour & 0xffffffu);
    }
}
} // namespace
