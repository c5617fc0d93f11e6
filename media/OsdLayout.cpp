// Placement and size of on-screen text.
#include "media/OsdLayout.h"

#include <algorithm>
#include <cmath>

#include <unistd.h>

namespace
{
// Line heights in tenths of a percent of the picture height, Small to Huge.
constexpr int32_t kLineHeightPermille[] = {25, 35, 50, 70};

constexpr char kFontFolder[] = "/usr/share/fonts/truetype/dejavu/";
constexpr char kCjkFont[] = "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc";

// Converts a length at the reference height to this picture, rounded to nearest: 8 becomes 15 at
// height 1080. A negative height counts as 0.
int32_t Scaled(int32_t reference, int32_t pictureHeight)
{
    return static_cast<int32_t>(
        std::lround(static_cast<double>(reference) * std::max(pictureHeight, 0) / kOsdReferenceHeight));
}

bool HasCjk()
{
    // The file is looked up once per process, so the answer stays the same for every later call,
    // even if the font is installed meanwhile.
    static const bool present = access(kCjkFont, R_OK) == 0;
    return present;
}
} // namespace

int32_t OsdLineHeight(int32_t sizeNumber, int32_t pictureHeight)
{
    // This also keeps the table index below within its four entries.
    if (sizeNumber < 1 || sizeNumber > 4)
        sizeNumber = 2;
    // Multiplied in 64 bits, then rounded to nearest by the added 500: size 2 at height 576 gives
    // 20160, so 20 pixels.
    const int64_t h = static_cast<int64_t>(std::max(pictureHeight, 0)) * kLineHeightPermille[sizeNumber - 1];
    return std::max<int32_t>(1, static_cast<int32_t>((h + 500) / 1000));
}

int32_t OsdEmSize(int32_t lineHeight)
{
    // Rounded down, so that the font's line does not outgrow the given height: 20 * 2048 / 2384
    // gives 17. The minimum of 1 applies to tiny or negative heights.
    return std::max<int32_t>(
        1, static_cast<int32_t>(static_cast<int64_t>(std::max(lineHeight, 0)) * 2048 / 2384));
}

OsdMargins OsdBoxMargins(int32_t pictureHeight)
{
    return OsdMargins{Scaled(8, pictureHeight), Scaled(4, pictureHeight), Scaled(4, pictureHeight),
                      Scaled(4, pictureHeight)};
}

OsdPlacement OsdPlaceBox(int32_t pictureW, int32_t pictureH, int32_t xPermille, int32_t yPermille,
                         int32_t boxW, int32_t boxH)
{
    OsdPlacement p;
    pictureW = std::max(pictureW, 0);
    pictureH = std::max(pictureH, 0);
    xPermille = std::clamp(xPermille, 0, 1000);
    yPermille = std::clamp(yPermille, 0, 1000);
    // The product is formed in 64 bits before the division: width 704 at 500 thousandths gives x =
    // 352.
    p.box.x = static_cast<int32_t>(static_cast<int64_t>(pictureW) * xPermille / 1000);
    p.box.y = static_cast<int32_t>(static_cast<int64_t>(pictureH) * yPermille / 1000);
    p.box.w = std::max(boxW, 0);
    p.box.h = std::max(boxH, 0);
    p.visible.x = p.box.x;
    p.visible.y = p.box.y;
    // Only the right and bottom edges can cut the box, since its corner is never negative. A box
    // 200 wide at x = 600 in a 704-wide picture keeps 104.
    p.visible.w = std::max(0, std::min(p.box.w, pictureW - p.box.x));
    p.visible.h = std::max(0, std::min(p.box.h, pictureH - p.box.y));
    // A box outside in one direction alone would keep its other dimension; clearing both leaves
    // one form of empty rectangle.
    if (p.visible.Empty())
        p.visible.w = p.visible.h = 0;
    return p;
}

std::string OsdFontFamily(int32_t fontNumber)
{
    switch (fontNumber)
    {
    case 2:
        return "DejaVu Sans Mono";
    case 4:
        return "DejaVu Serif";
    case 5:
    case 6:
    case 7:
    case 8:
        return HasCjk() ? "Noto Sans CJK SC" : "DejaVu Sans";
    // Numbers 1 and 3 come here together with those out of range.
    default:
        return "DejaVu Sans";
    }
}

std::string OsdFontFile(int32_t fontNumber)
{
    switch (fontNumber)
    {
    case 2:
        // The files named here are bold cuts, whereas OsdFontFamily gives a family without a
        // weight.
        return std::string(kFontFolder) + "DejaVuSansMono-Bold.ttf";
    case 4:
        return std::string(kFontFolder) + "DejaVuSerif-Bold.ttf";
    case 5:
    case 6:
    case 7:
    case 8:
        // The same test as in OsdFontFamily, so the window and the exporters fall back together.
        if (HasCjk())
            return kCjkFont;
        return std::string(kFontFolder) + "DejaVuSans-Bold.ttf";
    default:
        return std::string(kFontFolder) + "DejaVuSans-Bold.ttf";
    }
}
