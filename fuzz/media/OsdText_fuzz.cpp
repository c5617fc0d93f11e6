// Burnt-in text with hostile overlay settings: font and size numbers,
// position, picture size and format come from the input, the text is the
// rest. The text is rendered and blended into a picture of that size (no
// picture when it would be large: then only the rendering and the layout
// run), laid out as the player window lays it out, and rendered for the
// video-server device. Nothing may write outside the picture or canvas.
//
// Input: 28 bytes of little-endian 32-bit numbers (font, size, x, y, width,
// height, format), then the UTF-8 text.
#include "media/COsdCreator.h"
#include "media/OsdLayout.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
int32_t Take(const uint8_t*& data, size_t& size)
{
    uint32_t v = 0;
    const size_t n = size < 4 ? size : 4;
    for (size_t i = 0; i < n; ++i)
        v |= static_cast<uint32_t>(data[i]) << (8 * i);
    data += n;
    size -= n;
    return static_cast<int32_t>(v);
}

int64_t Magnitude(int32_t v)
{
    return v < 0 ? -static_cast<int64_t>(v) : v;
}

void CheckInside(const OsdPlacement& placed, int32_t w, int32_t h)
{
    const OsdRect& v = placed.visible;
    if (v.Empty())
        return;
    if (v.x < 0 || v.y < 0 || static_cast<int64_t>(v.x) + v.w > w || static_cast<int64_t>(v.y) + v.h > h)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int32_t font = Take(data, size);
    const int32_t fontSize = Take(data, size);
    const int32_t x = Take(data, size);
    const int32_t y = Take(data, size);
    const int32_t width = Take(data, size);
    const int32_t height = Take(data, size);
    const int32_t format = Take(data, size);
    const std::string text(reinterpret_cast<const char*>(data), size);

    // The player window's layout of the same settings.
    const int32_t lineHeight = OsdLineHeight(fontSize, height);
    if (lineHeight < 1)
        std::abort();
    OsdEmSize(lineHeight);
    OsdBoxMargins(height);
    OsdFontFamily(font);
    OsdFontFile(font);
    const int32_t boxW = static_cast<int32_t>(text.size() % 2000);
    if (width > 0 && height > 0)
        CheckInside(OsdPlaceBox(width, height, x, y, boxW, lineHeight), width, height);

    // Made once: each input sets everything they draw with, and their
    // canvases are large enough that making them per input would dominate.
    static COsdCreator& creator = *new COsdCreator();
    static COrvaneOsdCreator& device = *new COrvaneOsdCreator();
    static COrvaneOsdBitmap& bitmap = *new COrvaneOsdBitmap();
    creator.SetFont(font, fontSize);
    creator.SetPosition(x, y);
    creator.SetText(text.c_str());
    OsdPictureDescription description;
    description.m_width = width;
    description.m_height = height;
    const int64_t w = Magnitude(width), h = Magnitude(height);
    const int bytesPerPixel = format == OsdRgb32 || format == OsdRgb32Alt ? 4
                              : format == OsdYuy2                         ? 2
                              : format == OsdLuma                         ? 1
                                                                          : 3;
    if (w * h <= 1920 * 1088)
    {
        std::vector<uint8_t> picture(static_cast<size_t>(w * h * bytesPerPixel), 0x80);
        creator.DrawOnFrame(picture.data(), description, format);
    }
    else
        creator.DrawOnFrame(nullptr, description, format);

    device.SetFont(font, fontSize);
    device.SetText(text.c_str());
    OsdRect canvas, box;
    device.GetTextRect(&canvas, &box);
    bitmap.Draw(device, x, y);
    return 0;
}
