// The program's built-in pictures: drawn from SVG text kept in the program,
// so no picture file has to ship beside it.
#include "export/DvdExportHelpers.h"

#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstring>

namespace
{
// Name and type together are the lookup key. The type is just a label: svg holds SVG text even
// where the type says "GIF".
struct BuiltInImage
{
    const char* name;
    const char* type;
    int width, height;
    const char* svg;
};

// The DVD menu background: a dark blue field with soft light bands and a
// strip of film frames above the menu area.
constexpr const char kDvdBackground[] = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="720" height="576" viewBox="0 0 720 576">
<defs>
<linearGradient id="sky" x1="0" y1="0" x2="0" y2="1">
<stop offset="0" stop-color="#0b1a33"/><stop offset="0.55" stop-color="#1d3a66"/><stop offset="1" stop-color="#0b1a33"/>
</linearGradient>
<radialGradient id="glow" cx="0.5" cy="0.25" r="0.6">
<stop offset="0" stop-color="#5a86c8" stop-opacity="0.55"/><stop offset="1" stop-color="#5a86c8" stop-opacity="0"/>
</radialGradient>
</defs>
<rect width="720" height="576" fill="url(#sky)"/>
<rect width="720" height="576" fill="url(#glow)"/>
<g fill="#000000" fill-opacity="0.45">
<rect x="0" y="70" width="720" height="96"/>
</g>
<g fill="#dfe8f5" fill-opacity="0.8">
<rect x="12" y="78" width="18" height="10" rx="2"/><rect x="12" y="148" width="18" height="10" rx="2"/>
<rect x="690" y="78" width="18" height="10" rx="2"/><rect x="690" y="148" width="18" height="10" rx="2"/>
</g>
<g fill="#8fb0e0" fill-opacity="0.35" stroke="#dfe8f5" stroke-opacity="0.6" stroke-width="2">
<rect x="50" y="92" width="110" height="52"/><rect x="175" y="92" width="110" height="52"/>
<rect x="300" y="92" width="110" height="52"/><rect x="425" y="92" width="110" height="52"/>
<rect x="550" y="92" width="110" height="52"/>
</g>
</svg>)svg";

const BuiltInImage kImages[] = {
    {"DVD_BACKGROUND", "GIF", 720, 576, kDvdBackground},
};
} // namespace

// Draws the picture anew on each call and keeps no copy, so a caller that needs it often should
// hold on to the result. An unknown key and SVG text that does not parse both give a null image.
QImage LoadImageFromResource(const char* name, const char* type)
{
    for (const BuiltInImage& entry : kImages)
    {
        // A null name or type matches no entry; testing them first keeps strcmp from reading a
        // null pointer.
        if (!name || !type || std::strcmp(entry.name, name) != 0 || std::strcmp(entry.type, type) != 0)
            continue;
        QSvgRenderer renderer(QByteArray(entry.svg));
        if (!renderer.isValid())
            return QImage();
        QImage image(entry.width, entry.height, QImage::Format_RGB888);
        // A new QImage holds undefined pixels and RGB888 has no alpha, so a ground is needed
        // before translucent parts are blended onto it.
        image.fill(Qt::black);
        QPainter painter(&image);
        // Without a target rectangle the drawing fills the whole image, so the table's width and
        // height set the final size.
        renderer.render(&painter);
        return image;
    }
    return QImage();
}
