// Burnt-in on-screen text: COsdCreator draws a text box into pictures of
// the exports (RGB, YUY2 and luma), COrvaneOsdCreator renders text for the
// video-server device, and COrvaneOsdBitmap is the device's bitmap record.
// Glyphs come from the font server; the box is placed by OsdLayout, as the
// player window places its text.
#pragma once

#include "media/CXFontServer.h"
#include "media/OsdLayout.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Canvas of both creators: one byte per pixel, non-zero meaning ink.
constexpr int32_t kOsdCanvasWidth = 704;
constexpr int32_t kOsdCanvasHeight = 288;
constexpr size_t kOsdCanvasBytes = static_cast<size_t>(kOsdCanvasWidth) * kOsdCanvasHeight;
static_assert(kOsdCanvasBytes == 0x31800, "text canvas of 202,752 bytes");

// Picture formats of COsdCreator::DrawOnFrame.
enum EOsdPictureFormat : int32_t
{
    OsdRgb24BottomUp = 1, // 3 bytes per pixel, rows of w * 3 bytes, the top row last
    OsdRgb32 = 2,         // 4 bytes per pixel, top-down; the first three are colour
    OsdRgb32Alt = 3,      // as 2
    OsdYuy2 = 4,          // 2 bytes per pixel, top-down; the first of each pair is luma
    OsdLuma = 5,          // 1 byte per pixel, top-down
};

// The size of a picture; negative values count as their absolute values.
struct OsdPictureDescription
{
    int32_t m_width = 0;
    int32_t m_height = 0;
};

// Render modes of the canvas.
enum EOsdRenderMode : int32_t
{
    OsdNotRendered = 0,
    OsdNaturalSize = 1,
    OsdHalfSize = 2,
    OsdNaturalSizeShort = 5, // pictures under 289 lines
};

// Text for the DVD overlay. Threads: SetText and rendering under the
// creator's lock; DrawOnFrame blends after rendering without holding it.
class COsdCreator
{
public:
    explicit COsdCreator(CXFontServer& server = OsdFontServer());

    bool SetText(const char* utf8);
    void ClearText();
    bool HasText() const;
    void SetFont(int font, int size);
    // The box's top-left corner in thousandths of the picture (x first).
    void SetPosition(int x, int y);

    // Draws the text into the picture; false when the picture is too small
    // for text.
    bool DrawOnFrame(uint8_t* picture, const OsdPictureDescription& description, int32_t format);

    // Renders the canvas in a mode unless it is rendered in it already.
    void Render(int32_t mode);
    // Mode for a picture, 0 when it gets no text.
    static int32_t RenderModeFor(int32_t width, int32_t height);

    // For tests: the canvas and the text box of the last rendering.
    const std::vector<uint8_t>& Canvas() const { return m_canvas; }
    int32_t TextWidth() const { return m_textWidth; }
    int32_t TextHeight() const { return m_textHeight; }

private:
    int32_t DrawLine(const std::wstring& line, int32_t x, int32_t y);

    CXFontServer& m_server;
    mutable std::mutex m_lock;
    std::wstring m_text;                   // guarded by m_lock
    std::vector<uint8_t> m_canvas;         // guarded by m_lock while rendering
    int32_t m_textWidth = 0;               // guarded by m_lock
    int32_t m_textHeight = 0;              // guarded by m_lock
    int32_t m_renderMode = OsdNotRendered; // guarded by m_lock
    int m_font = 1;
    int m_size = 2;
    int m_x = 0; // thousandths of the picture width
    int m_y = 0;
};

// Text for the video-server device. Its user calls it from one thread.
class COrvaneOsdCreator
{
public:
    explicit COrvaneOsdCreator(CXFontServer& server = OsdFontServer());

    // Stores the text, clears the canvas and renders it; true.
    bool SetText(const char* utf8);
    void SetFont(int font, int size);
    // The canvas (0, 0, 704, 288) and the text (0, 0, width, height); true
    // when text was rendered.
    bool GetTextRect(OsdRect* canvas, OsdRect* text) const;
    // Reports the canvas size; copies the canvas and answers true when the
    // buffer holds it and text was rendered.
    bool GetBitmap(uint8_t* buffer, size_t bufferSize, size_t* canvasSize) const;

    const std::vector<uint8_t>& Canvas() const { return m_canvas; }

private:
    CXFontServer& m_server;
    std::wstring m_text;
    std::vector<uint8_t> m_canvas;
    int32_t m_textWidth = 0;
    int32_t m_textHeight = 0;
    int m_font = 0;
    int m_size = 0;
};

// The device's bitmap record: tag, 24-bit length, width and height (big-
// endian), a palette of 256 (alpha, Y, Cb, Cr) entries and one palette
// index per pixel.
class COrvaneOsdBitmap
{
public:
    static constexpr uint8_t kTag = 0x3D;
    static constexpr int32_t kWidth = 704;
    static constexpr int32_t kHeight = 576;
    static constexpr size_t kPaletteOffset = 8;
    static constexpr size_t kPixelOffset = kPaletteOffset + 256 * 4;
    static constexpr size_t kSize = kPixelOffset + static_cast<size_t>(kWidth) * kHeight;
    static_assert(kSize == 406536, "device bitmap record of 406,536 bytes");
    static constexpr uint8_t kBackgroundIndex = 1;
    static constexpr uint8_t kTextIndex = 2;

    COrvaneOsdBitmap();

    uint32_t GetSize() const;
    int32_t GetWidth() const;
    int32_t GetHeight() const;
    int32_t GetTextColorIndex() const { return kTextIndex; }
    int32_t GetBackgroundColorIndex() const { return kBackgroundIndex; }

    // Puts the creator's text box at thousandths of the bitmap: ink in the
    // text colour on the background colour, clipped at the bitmap's edge.
    void Draw(const COrvaneOsdCreator& creator, int32_t xPermille, int32_t yPermille);

    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};
