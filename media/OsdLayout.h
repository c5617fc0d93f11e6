// Where on-screen text goes in a picture and how big it is. The player
// window draws the text at screen resolution and the exporters burn it
// into pictures; both place it by these functions, so a snapshot of the
// screen and an exported picture show the text in the same place.
//
// The text box's top-left corner lies at the given thousandths of the
// picture's width and height (integer arithmetic); the box is not moved to
// fit, it is clipped at the picture's edge, so (1000, 1000) shows nothing.
#pragma once

#include <cstdint>
#include <string>

// The picture height at which the exporters' glyphs have their natural size
// (the 704-wide canvas of the exporters' text).
constexpr int kOsdReferenceHeight = 576;

struct OsdRect
{
    int32_t x = 0, y = 0, w = 0, h = 0;
    bool Empty() const { return w <= 0 || h <= 0; }
    bool operator==(const OsdRect&) const = default;
};

struct OsdMargins
{
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct OsdPlacement
{
    OsdRect box;     // the whole box, possibly reaching past the picture
    OsdRect visible; // the part of the box inside the picture
};

// Line height in pixels of the size numbers 1 to 4 (Small, Medium, Large,
// Huge: 2.5, 3.5, 5 and 7 % of the picture height); other numbers count as
// 2. At least 1.
int32_t OsdLineHeight(int32_t sizeNumber, int32_t pictureHeight);

// The em size of the glyphs in a line of that height: the line of the
// DejaVu fonts, ascender to descender, is 2384/2048 em.
int32_t OsdEmSize(int32_t lineHeight);

// The box's margins around the text: 8 on the left, 4 on the other sides at
// the reference height, in proportion elsewhere.
OsdMargins OsdBoxMargins(int32_t pictureHeight);

// The box of `boxW` x `boxH` pixels placed in a picture. Thousandths
// outside 0-1000 are taken as the nearest end.
OsdPlacement OsdPlaceBox(int32_t pictureW, int32_t pictureH, int32_t xPermille, int32_t yPermille,
                         int32_t boxW, int32_t boxH);

// The font of the font numbers 1 to 8 (Arial, Courier, Sans, Times,
// Chinese 1-4): a family name for the window's text and a font file for
// the exporters' glyphs. The Chinese faces fall back to the sans font where
// no CJK font is installed; other numbers count as 1.
std::string OsdFontFamily(int32_t fontNumber);
std::string OsdFontFile(int32_t fontNumber);
