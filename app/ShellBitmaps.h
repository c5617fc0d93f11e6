// The program's own pictures (about box, splash, logo), drawn at run time
// at their fixed sizes, and the flattening that shows a picture with
// transparency on an opaque window.
#pragma once

#include <QImage>
#include <QSize>

// Resource numbers of the program's pictures.
enum EShellBitmap
{
    IDB_BIG_INFO = 4065,   // 574 x 325
    IDB_LOGO = 4066,       // 198 x 48
    IDB_SMALL_INFO = 4067, // 285 x 161
};

// Size of a picture; invalid for an unknown number.
QSize ShellBitmapSize(int resourceNumber);
// The picture of that number in 32-bit ARGB, with the product's name on it;
// a null image for an unknown one.
QImage MakeShellBitmap(int resourceNumber, const QString& productName);
// The picture laid on the colour key RGB(254, 0, 254): transparent pixels
// take that colour, as the windows that show the pictures expect.
QImage FlattenOnColourKey(const QImage& image);
