// Cost of on-screen text per picture at 704 x 576 and 1920 x 1080, each
// against the work the picture takes anyway in the same run:
// - the window's text (PaintOsd, three lines at screen resolution) against
//   drawing the picture itself into an image of its size, as the window's
//   paint does;
// - the exporters' burnt-in text (COsdCreator::DrawOnFrame into a YUY2
//   picture, text rendered once) against copying that picture once;
// - the engine's share (finding the block in a key picture, resolving the
//   field list for a picture) against scanning the picture for start codes.
// Ratios are our time / baseline time: below 1 means the text costs less
// than the baseline's pass over the picture.
#include "bench/PairedRounds.h"
#include "media/COsdCreator.h"
#include "media/StartCodes.h"
#include "media/StreamFrame.h"
#include "playback/OsdPainter.h"
#include "receiver/RcvOsd.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <cstring>
#include <random>

namespace
{
constexpr int kPictures = 200; // pictures per side and round
const char kText[] = "Gate 7\n2011.03.05 08:04:09\nOperator Anna";

struct Size
{
    int w, h;
    const char* name;
};
constexpr Size kSizes[] = {{704, 576, "704x576"}, {1920, 1080, "1920x1080"}};

QImage Noise(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    std::mt19937 random(7);
    for (int y = 0; y < h; ++y)
    {
        auto* line = reinterpret_cast<uint32_t*>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = 0xff000000u | (random() & 0xffffffu);
    }
    return image;
}

void ScreenText(const Size& size)
{
    const QImage picture = Noise(size.w, size.h);
    QImage target(size.w, size.h, QImage::Format_RGB32);
    PemoOsd osd{};
    osd.text = kText;
    osd.font_face = 1;
    osd.font_size = 2;
    osd.x_permille = 600;
    osd.y_permille = 700;
    const QRect rect(0, 0, size.w, size.h);
    SPairedOptions options;
    options.kind = SPairedOptions::kTime;
    const SPairedResult r = RunPairedRounds(
        [&]
        {
            for (int i = 0; i < kPictures; ++i)
            {
                QPainter painter(&target);
                PaintOsd(painter, osd, rect);
            }
        },
        [&]
        {
            for (int i = 0; i < kPictures; ++i)
            {
                QPainter painter(&target);
                painter.drawImage(rect, picture);
            }
        },
        options);
    const std::string label = std::string("window text vs drawing the picture, ") + size.name;
    PrintPairedRatio(label.c_str(), r, "< 1", options.kind);
    std::printf("  per picture: text %.1f us, picture %.1f us\n", r.oursSeconds / kPictures * 1e6,
                r.baselineSeconds / kPictures * 1e6);
}

void BurntInText(const Size& size)
{
    std::vector<uint8_t> picture(static_cast<size_t>(size.w) * size.h * 2, 0x80);
    std::vector<uint8_t> copy(picture.size());
    COsdCreator creator;
    creator.SetFont(1, 2);
    creator.SetPosition(600, 700);
    creator.SetText(kText);
    creator.DrawOnFrame(picture.data(), {size.w, size.h}, OsdYuy2); // renders once
    SPairedOptions options;
    options.kind = SPairedOptions::kTime;
    const SPairedResult r = RunPairedRounds(
        [&]
        {
            for (int i = 0; i < kPictures; ++i)
                creator.DrawOnFrame(picture.data(), {size.w, size.h}, OsdYuy2);
        },
        [&]
        {
            for (int i = 0; i < kPictures; ++i)
            {
                std::memcpy(copy.data(), picture.data(), picture.size());
                picture[static_cast<size_t>(i)] ^= copy[picture.size() - 1 - static_cast<size_t>(i)];
            }
        },
        options);
    const std::string label = std::string("burnt-in text vs copying the picture, ") + size.name;
    PrintPairedRatio(label.c_str(), r, "< 0.5", options.kind);
    std::printf("  per picture: text %.1f us, copy %.1f us\n", r.oursSeconds / kPictures * 1e6,
                r.baselineSeconds / kPictures * 1e6);
}

void EngineShare(const Size& size)
{
    // A key picture of compressed-looking bytes (a tenth of the raw size)
    // with a block in front of the plane.
    std::vector<uint8_t> picture(static_cast<size_t>(size.w) * size.h / 10);
    std::mt19937 random(3);
    for (uint8_t& b : picture)
        b = static_cast<uint8_t>(random() | 1);
    const std::string block = std::string("#CAM_OV\nOC;0;0;0;0\nNM;1;Gate 7\nDT;1;2011.03.05\nTM;1;08:04:09");
    const uint8_t head[] = {0, 0, 1, 0xB2};
    std::vector<uint8_t> data(head, head + 4);
    data.insert(data.end(), block.begin(), block.end());
    const uint8_t plane[] = {0, 0, 1, 0xB6};
    data.insert(data.end(), plane, plane + 4);
    data.insert(data.end(), picture.begin(), picture.end());

    OverlaySettings overlay;
    overlay.tag = 7;
    overlay.xPos = overlay.yPos = -1;
    const std::string list = "#oflName\n#oflRemoteDate #oflRemoteTime\n";
    CRcvOsdTracker tracker("Camera");
    SPairedOptions options;
    options.kind = SPairedOptions::kTime;
    size_t sink = 0;
    const SPairedResult r = RunPairedRounds(
        [&]
        {
            for (int i = 0; i < kPictures; ++i)
            {
                tracker.NotePicture(CodecMpeg4, data.data(), data.size());
                sink += RcvResolveOsd(*tracker.FieldsFor(130000000000000000 + i * 400000LL), overlay, list)
                            .m_text.size();
            }
        },
        [&]
        {
            for (int i = 0; i < kPictures; ++i)
                sink += FindStartCodeOf(data.data(), data.size(), 0xB3); // absent: the whole picture
        },
        options);
    const std::string label = std::string("engine text per key picture vs a start-code scan, ") + size.name;
    PrintPairedRatio(label.c_str(), r, "< 3", options.kind);
    std::printf("  per picture: text %.2f us, scan %.2f us%s\n", r.oursSeconds / kPictures * 1e6,
                r.baselineSeconds / kPictures * 1e6, sink == 42 ? " " : "");
}
} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    for (const Size& size : kSizes)
    {
        ScreenText(size);
        BurntInText(size);
        EngineShare(size);
    }
    return 0;
}
