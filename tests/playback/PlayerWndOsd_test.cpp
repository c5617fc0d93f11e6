// The player window draws the frame's on-screen text on the picture the
// frame says it holds: a pillarboxed picture keeps its text between the
// black bars, clipped at the picture's edge rather than the window's.
#include "playback/CDisplayFrame.h"
#include "playback/CPlayerWnd.h"
#include "tests/playback/EventRecorder.h"
#include "tests/playback/FakeDisplayEngine.h"

#include <QCoreApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>

namespace
{
constexpr uint32_t kGrey = 0xff808080u;

// A composed picture: grey inside `picture`, black around it.
struct ComposedFrame
{
    // Kept first, because release casts the PemoFrame pointer back to ComposedFrame; the
    // static_assert below the struct holds this.
    PemoFrame frame{};
    std::vector<uint32_t> pixels;
    std::string text;

    static PemoFrame* Make(int w, int h, const PemoRect& picture, const char* text, int x, int y)
    {
        auto* c = new ComposedFrame;
        c->pixels.assign(static_cast<size_t>(w) * h, 0xff000000u);
        // The picture's right and bottom are exclusive: a picture from 160 to 480 fills columns
        // 160 to 479.
        for (int row = picture.top; row < picture.bottom; ++row)
            for (int col = picture.left; col < picture.right; ++col)
                c->pixels[static_cast<size_t>(row) * w + col] = kGrey;
        // The text is copied into the object before its c_str is stored in the frame, so the
        // pointer stays valid until release, whatever the caller does with its own string.
        c->text = text;
        PemoFrame& f = c->frame;
        f.struct_size = sizeof(PemoFrame);
        f.pixel_format = PEMO_PIX_RGB32;
        f.width = w;
        f.height = h;
        f.planes[0] = reinterpret_cast<const uint8_t*>(c->pixels.data());
        f.strides[0] = w * 4;
        f.picture = picture;
        f.osd.text = c->text.c_str();
        f.osd.font_face = 1;
        f.osd.font_size = 3;
        f.osd.x_permille = x;
        f.osd.y_permille = y;
        f.release = [](PemoFrame* self) { delete reinterpret_cast<ComposedFrame*>(self); };
        return &f;
    }
};
static_assert(offsetof(ComposedFrame, frame) == 0);
} // namespace

TEST(PlayerWndOsd, TextStaysOnThePictureBetweenTheBars)
{
    FakeDisplayEngine engine;
    EventRecorder main;
    auto frame = std::make_unique<CDisplayFrame>(&engine, &main);
    frame->resize(640, 480);
    frame->SetLayout(LayoutSingle, 1000);
    frame->CreatePlayers();
    CPlayerWnd* player = frame->FindPlayer(1000);
    ASSERT_NE(nullptr, player);
    // at throws when no sink was registered for display 1000, where operator[] on a map would
    // quietly add an empty one.
    const PemoFrameSinkOps* sink = engine.sinks.at(1000);
    player->SetConnectionState(ConnectionRecording);
    const int w = player->width(), h = player->height();
    ASSERT_GT(w, 200);
    ASSERT_GT(h, 100);
    // The picture in the middle half of the window's width.
    const PemoRect picture{w / 4, 0, w * 3 / 4, h};
    // Text positions are thousandths of the picture's size, not of the window's.
    struct Row
    {
        const char* name;
        int x, y;
    };
    // In a window 640 wide the picture spans 160 to 480. Position 950 starts the text at 160 + 320
    // * 950 / 1000 = 464, which leaves 16 pixels, so the rest has to be cut off at the picture's
    // edge.
    const Row rows[] = {{"at the picture's corner", 0, 0}, {"past its right edge", 950, 500}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        sink->present(sink->user, ComposedFrame::Make(w, h, picture, "Gate 7 at the gate", row.x, row.y));
        QCoreApplication::sendPostedEvents();
        const QImage shown = player->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(w, shown.width());
        // The bounds start inverted, so the first text pixel sets them all, and a right of -1
        // afterwards means that no text was found.
        int left = w, right = -1, top = h;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                const QRgb p = shown.pixel(x, y);
                // Anything neither the picture's grey nor the bars' black counts as text, blended
                // edge pixels included. The alpha bits are forced or masked so that only the
                // colour decides.
                if ((p | 0xff000000u) == kGrey || (p & 0xffffffu) == 0)
                    continue;
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
            }
        ASSERT_GE(right, 0) << "some text shows";
        EXPECT_GE(left, picture.left);
        EXPECT_LT(right, picture.right) << "nothing on the right bar";
        // The first text pixel must sit exactly on the scaled position. The vertical check needs
        // no offset, since the picture starts at the window's top: 480 * 500 / 1000 = 240.
        const int expectedLeft = picture.left + (picture.right - picture.left) * row.x / 1000;
        EXPECT_EQ(expectedLeft, left);
        EXPECT_EQ(h * row.y / 1000, top);
    }
    // The window goes first, while the engine and the recorder it points to still exist; events it
    // left posted are then delivered before those two are destroyed.
    frame.reset();
    QCoreApplication::sendPostedEvents();
}
