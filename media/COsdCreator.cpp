// Burnt-in on-screen text: the two creators and the device's bitmap record.
#include "media/COsdCreator.h"

#include "base/StringUtils.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace
{
// The text's lines at line feeds; a line feed at the end starts no line.
std::vector<std::wstring> Lines(const std::wstring& text)
{
    // Empty lines in the middle are kept: "a\n\nb" gives "a", "" and "b", while "a\n" gives "a"
    // alone and an empty text gives no line.
    std::vector<std::wstring> lines;
    size_t at = 0;
    while (at < text.size())
    {
        size_t end = text.find(L'\n', at);
        if (end == std::wstring::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        // Steps over the line feed. Without one, end is the text's size, so at lands one past it
        // and the loop ends.
        at = end + 1;
    }
    return lines;
}

// Copies a glyph's rows into the canvas at (x, y), clipped to it.
void PutGlyph(std::vector<uint8_t>& canvas, int32_t x, int32_t y, int width, int height,
              const uint8_t* pixels)
{
    for (int row = 0; row < height; ++row)
    {
        const int32_t cy = y + row;
        if (cy < 0 || cy >= kOsdCanvasHeight)
            continue;
        // Columns of the glyph that fall on the canvas: at x = 700 a glyph 10 wide keeps columns 0
        // to 3, at x = -3 columns 3 to 9. A glyph wholly outside gives from >= to and must be
        // skipped, as the length below is cast to an unsigned size.
        const int32_t from = std::max(0, -x);
        const int32_t to = std::min(width, kOsdCanvasWidth - x);
        if (from >= to)
            continue;
        std::memcpy(canvas.data() + static_cast<size_t>(cy) * kOsdCanvasWidth + static_cast<size_t>(x + from),
                    pixels + static_cast<size_t>(row) * static_cast<size_t>(width) +
                        static_cast<size_t>(from),
                    static_cast<size_t>(to - from));
    }
}

// Ink sets a byte to white, the rest of the box halves it.
inline void Blend(uint8_t& byte, bool ink)
{
    // A background byte of 200 becomes 100, so the picture still shows through the box.
    byte = ink ? 255 : static_cast<uint8_t>(byte >> 1);
}
} // namespace

// --- COsdCreator -------------------------------------------------------------

COsdCreator::COsdCreator(CXFontServer& server) : m_server(server), m_canvas(kOsdCanvasBytes, 0) {}

bool COsdCreator::SetText(const char* utf8)
{
    std::scoped_lock lock(m_lock);
    // A null pointer counts as empty text.
    m_text = Utf8StringToWString(utf8 != nullptr ? utf8 : "");
    // Marks the canvas as out of date; otherwise Render would return early and keep the old text
    // when asked for the same mode.
    m_renderMode = OsdNotRendered;
    return true;
}

void COsdCreator::ClearText()
{
    std::scoped_lock lock(m_lock);
    m_text.clear();
    m_renderMode = OsdNotRendered;
}

bool COsdCreator::HasText() const
{
    std::scoped_lock lock(m_lock);
    // Goes by the stored string, not by the canvas: text made only of line feeds or of characters
    // without glyphs still counts.
    return !m_text.empty();
}

void COsdCreator::SetFont(int font, int size)
{
    std::scoped_lock lock(m_lock);
    m_font = font;
    m_size = size;
    m_renderMode = OsdNotRendered;
}

void COsdCreator::SetPosition(int x, int y)
{
    // The position enters only when the box is placed in DrawOnFrame, so the rendered canvas stays
    // valid.
    m_x = x;
    m_y = y;
}

// Draws one line from x on and returns its advance in pixels. The caller must hold m_lock, as
// Render does. The advance also counts glyphs clipped at the canvas edge, so it can exceed the
// canvas width.
int32_t COsdCreator::DrawLine(const std::wstring& line, int32_t x, int32_t y)
{
    int32_t width = 0;
    for (wchar_t c : line)
    {
        int w = 0, h = 0, flag = 0;
        const uint8_t* pixels = nullptr;
        m_server.GetCharData(m_font, m_size, static_cast<uint16_t>(c), &w, &h, &pixels, &flag);
        // A character without pixels takes no room in the line.
        if (pixels == nullptr)
            continue;
        PutGlyph(m_canvas, x + width, y, w, h, pixels);
        width += w;
    }
    return width;
}

void COsdCreator::Render(int32_t mode)
{
    std::scoped_lock lock(m_lock);
    // The canvas is kept from picture to picture. The two natural modes draw the same pixels but
    // count as different modes, so changing between them renders again.
    if (m_renderMode == mode)
        return;
    std::fill(m_canvas.begin(), m_canvas.end(), 0);
    // The box has a margin of 8 pixels at the left and 4 on the other sides. Two lines of height
    // 20, the wider one 100 pixels long, give a box of 112 by 48.
    int32_t y = 4;
    int32_t widest = 0;
    const int lineHeight = m_server.GetFontHeight(m_font, m_size);
    for (const std::wstring& line : Lines(m_text))
    {
        widest = std::max(widest, DrawLine(line, 8, y) + 8);
        y += lineHeight;
    }
    m_textWidth = widest + 4;
    // If y has not moved there was no line to draw, and a height of 0 leaves the box without rows.
    m_textHeight = y == 4 ? 0 : y + 4;
    if (mode == OsdHalfSize)
    {
        std::vector<uint8_t> half(kOsdCanvasBytes, 0);
        // Each 2 by 2 block becomes its average, so one pixel of 255 among three zeros gives 63
        // and still counts as ink. The result fills only the top left quarter, and rows stay
        // kOsdCanvasWidth bytes apart so that readers need not know the mode.
        for (int32_t j = 0; j < kOsdCanvasHeight / 2; ++j)
            for (int32_t i = 0; i < kOsdCanvasWidth / 2; ++i)
            {
                const uint8_t* a = m_canvas.data() + static_cast<size_t>(2 * j) * kOsdCanvasWidth + 2 * i;
                const unsigned sum = a[0] + a[1] + a[kOsdCanvasWidth] + a[kOsdCanvasWidth + 1];
                half[static_cast<size_t>(j) * kOsdCanvasWidth + i] = static_cast<uint8_t>(sum >> 2);
            }
        m_canvas.swap(half);
        m_textWidth /= 2;
        m_textHeight /= 2;
    }
    m_renderMode = mode;
}

// Examples: 176x144 gets no text, 352x288 the half size, 720x288 the short natural mode and
// 720x576 the natural one. The height can rule out text only for pictures narrower than 385.
int32_t COsdCreator::RenderModeFor(int32_t width, int32_t height)
{
    // The lowest int has no absolute value in 32 bits: no such picture
    // gets text.
    constexpr int32_t kLowest = std::numeric_limits<int32_t>::min();
    if (width == kLowest || height == kLowest)
        return OsdNotRendered;
    const int32_t w = std::abs(width), h = std::abs(height);
    if (w < 385)
        return w < 195 || h < 145 ? OsdNotRendered : OsdHalfSize;
    return h < 289 ? OsdNaturalSizeShort : OsdNaturalSize;
}

bool COsdCreator::DrawOnFrame(uint8_t* picture, const OsdPictureDescription& description, int32_t format)
{
    const int32_t mode = RenderModeFor(description.m_width, description.m_height);
    if (mode == OsdNotRendered)
        return false;
    // RenderModeFor has turned away the lowest int, so both absolute values exist.
    const int32_t w = std::abs(description.m_width), h = std::abs(description.m_height);
    // Must stay outside the locked block below: Render takes m_lock itself, and a std::mutex
    // cannot be locked twice by one thread.
    Render(mode);
    int32_t boxW, boxH;
    {
        std::scoped_lock lock(m_lock);
        // Text beyond the canvas is clipped.
        boxW = std::min(m_textWidth, kOsdCanvasWidth);
        boxH = std::min(m_textHeight, kOsdCanvasHeight);
    }
    // Without a picture the call still renders the canvas, which then serves the next picture of
    // the same mode.
    if (picture == nullptr)
        return true;
    const OsdRect v = OsdPlaceBox(w, h, m_x, m_y, boxW, boxH).visible;
    if (v.Empty())
        return true;
    // Canvas pixel (col, row) goes to picture pixel (v.x + col, v.y + row).
    for (int32_t row = 0; row < v.h; ++row)
    {
        const uint8_t* ink = m_canvas.data() + static_cast<size_t>(row) * kOsdCanvasWidth;
        const int32_t py = v.y + row;
        switch (format)
        {
        case OsdRgb24BottomUp:
        {
            uint8_t* line = picture + static_cast<size_t>(h - 1 - py) * static_cast<size_t>(w) * 3;
            for (int32_t col = 0; col < v.w; ++col)
            {
                uint8_t* p = line + static_cast<size_t>(v.x + col) * 3;
                const bool on = ink[col] != 0;
                Blend(p[0], on), Blend(p[1], on), Blend(p[2], on);
            }
            break;
        }
        case OsdRgb32:
        case OsdRgb32Alt:
        {
            uint8_t* line = picture + static_cast<size_t>(py) * static_cast<size_t>(w) * 4;
            for (int32_t col = 0; col < v.w; ++col)
            {
                uint8_t* p = line + static_cast<size_t>(v.x + col) * 4;
                const bool on = ink[col] != 0;
                // The fourth byte of the pixel is left as it was.
                Blend(p[0], on), Blend(p[1], on), Blend(p[2], on);
            }
            break;
        }
        case OsdYuy2:
        {
            uint8_t* line = picture + static_cast<size_t>(py) * static_cast<size_t>(w) * 2;
            // Only the luma bytes change; the chroma bytes between them stay, so ink and
            // background keep the tint of the picture.
            for (int32_t col = 0; col < v.w; ++col)
                Blend(line[static_cast<size_t>(v.x + col) * 2], ink[col] != 0);
            break;
        }
        case OsdLuma:
        {
            uint8_t* line = picture + static_cast<size_t>(py) * static_cast<size_t>(w);
            for (int32_t col = 0; col < v.w; ++col)
                Blend(line[v.x + col], ink[col] != 0);
            break;
        }
        default:
            // An unknown format leaves the picture untouched but still answers true, since false
            // means that the picture is too small.
            return true;
        }
    }
    return true;
}

// --- COrvaneOsdCreator -------------------------------------------------------

COrvaneOsdCreator::COrvaneOsdCreator(CXFontServer& server) : m_server(server), m_canvas(kOsdCanvasBytes, 0) {}

void COrvaneOsdCreator::SetFont(int font, int size)
{
    // Nothing is redrawn here: the font takes effect with the next SetText, which renders at once.
    m_font = font;
    m_size = size;
}

bool COrvaneOsdCreator::SetText(const char* utf8)
{
    m_text = Utf8StringToWString(utf8 != nullptr ? utf8 : "");
    std::fill(m_canvas.begin(), m_canvas.end(), 0);
    int32_t y = 0, widest = 0;
    for (const std::wstring& line : Lines(m_text))
    {
        // Each line is as high as its tallest drawn glyph, not as the font. A line without any
        // drawn glyph adds no height, so the next one starts at the same y.
        int32_t x = 0, tallest = 0;
        for (wchar_t c : line)
        {
            int w = 0, h = 0, flag = 0;
            const uint8_t* pixels = nullptr;
            m_server.GetCharData(m_font, m_size, static_cast<uint16_t>(c), &w, &h, &pixels, &flag);
            // Unlike COsdCreator::DrawLine, this also passes over glyphs whose flag is 0.
            if (pixels == nullptr || flag == 0)
                continue;
            PutGlyph(m_canvas, x, y, w, h, pixels);
            x += w;
            tallest = std::max(tallest, h);
        }
        widest = std::max(widest, x);
        y += tallest;
    }
    // The full size, without margins, even where glyphs were clipped: a line of 800 pixels is
    // reported as 800, and users of the canvas must limit it themselves.
    m_textWidth = widest;
    m_textHeight = y;
    return true;
}

bool COrvaneOsdCreator::GetTextRect(OsdRect* canvas, OsdRect* text) const
{
    // Either pointer may be null, and the rectangles are filled in even when the answer is false.
    if (canvas != nullptr)
        *canvas = OsdRect{0, 0, kOsdCanvasWidth, kOsdCanvasHeight};
    if (text != nullptr)
        *text = OsdRect{0, 0, m_textWidth, m_textHeight};
    return m_textWidth != 0 && m_textHeight != 0;
}

bool COrvaneOsdCreator::GetBitmap(uint8_t* buffer, size_t bufferSize, size_t* canvasSize) const
{
    // Set before the checks, so a call with a null buffer can ask for the size needed.
    if (canvasSize != nullptr)
        *canvasSize = kOsdCanvasBytes;
    if (buffer == nullptr || bufferSize < kOsdCanvasBytes || m_textWidth == 0 || m_textHeight == 0)
        return false;
    std::memcpy(buffer, m_canvas.data(), kOsdCanvasBytes);
    return true;
}

// --- COrvaneOsdBitmap --------------------------------------------------------

COrvaneOsdBitmap::COrvaneOsdBitmap() : m_bytes(kSize, 0)
{
    // The header is big-endian: the length 406,536 is 0x063408 and is stored as 06 34 08, the
    // width 704 as 02 C0, the height 576 as 02 40.
    m_bytes[0] = kTag;
    m_bytes[1] = static_cast<uint8_t>(kSize >> 16);
    m_bytes[2] = static_cast<uint8_t>(kSize >> 8);
    m_bytes[3] = static_cast<uint8_t>(kSize);
    m_bytes[4] = static_cast<uint8_t>(kWidth >> 8);
    m_bytes[5] = static_cast<uint8_t>(kWidth);
    m_bytes[6] = static_cast<uint8_t>(kHeight >> 8);
    m_bytes[7] = static_cast<uint8_t>(kHeight);
    auto entry = [&](int index, uint8_t alpha, uint8_t y, uint8_t cb, uint8_t cr)
    {
        uint8_t* e = m_bytes.data() + kPaletteOffset + static_cast<size_t>(index) * 4;
        e[0] = alpha, e[1] = y, e[2] = cb, e[3] = cr;
    };
    // The pixels start as zeros, so this entry covers everything outside a drawn text box.
    entry(0, 0, 16, 128, 128);    // transparent black
    entry(1, 144, 16, 128, 128);  // half-transparent black: the text's background
    entry(2, 255, 235, 128, 128); // opaque white: the text
    // The device's fixed colours, then a grey ramp; text uses none of them.
    entry(3, 255, 169, 165, 16);
    entry(4, 255, 39, 233, 110);
    entry(5, 255, 106, 202, 221);
    entry(6, 255, 235, 128, 128);
    // The ramp falls by 11 per entry, from 213 at entry 7 to 26 at entry 24. From entry 25 on the
    // limit holds it at 16; without it the value would turn negative and wrap in the cast.
    for (int i = 7; i < 256; ++i)
        entry(i, 255, static_cast<uint8_t>(std::max(16, 213 - 11 * (i - 7))), 128, 128);
}

uint32_t COrvaneOsdBitmap::GetSize() const
{
    return (uint32_t(m_bytes[1]) << 16) | (uint32_t(m_bytes[2]) << 8) | m_bytes[3];
}

int32_t COrvaneOsdBitmap::GetWidth() const
{
    return (int32_t(m_bytes[4]) << 8) | m_bytes[5];
}

int32_t COrvaneOsdBitmap::GetHeight() const
{
    return (int32_t(m_bytes[6]) << 8) | m_bytes[7];
}

void COrvaneOsdBitmap::Draw(const COrvaneOsdCreator& creator, int32_t xPermille, int32_t yPermille)
{
    OsdRect text;
    // Without rendered text the bitmap stays as it is.
    if (!creator.GetTextRect(nullptr, &text))
        return;
    // Both limits keep the reads below inside the creator's canvas, as the text size may exceed
    // it.
    const OsdRect v = OsdPlaceBox(kWidth, kHeight, xPermille, yPermille, std::min(text.w, kOsdCanvasWidth),
                                  std::min(text.h, kOsdCanvasHeight))
                          .visible;
    const std::vector<uint8_t>& canvas = creator.Canvas();
    for (int32_t row = 0; row < v.h; ++row)
    {
        uint8_t* line = m_bytes.data() + kPixelOffset + static_cast<size_t>(v.y + row) * kWidth;
        const uint8_t* ink = canvas.data() + static_cast<size_t>(row) * kOsdCanvasWidth;
        // Pixels in the box are replaced, not blended. Those outside keep what an earlier Draw put
        // there, as nothing is cleared first.
        for (int32_t col = 0; col < v.w; ++col)
            line[v.x + col] = ink[col] != 0 ? kTextIndex : kBackgroundIndex;
    }
}
