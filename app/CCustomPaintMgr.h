// The "Custom" look of the main window: its own colour table over the
// Visual Studio 2005 look, and the picture "cb.bmp" drawn at the right end
// of bar backgrounds and into the docking bars' caption buttons. The look
// exists only when the build switch of the large tool bar and the custom
// theme is on; it is off in this edition. GUI thread.
#pragma once

#include <QImage>
#include <QPalette>
#include <QProxyStyle>
#include <QRect>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

// A colour as the table keeps it: 0x00BBGGRR.
using ColourRef = uint32_t;
QColor ColourOf(ColourRef colour);
// The blend of two colours: `factor` 255ths of the first and the rest of
// the second, per channel, truncated.
ColourRef BlendColours(ColourRef first, ColourRef second, int factor);

class CCustomPaintMgr
{
public:
    // Colour indices the table keeps (the system's and the docking kit's).
    enum EColourIndex
    {
        COLOR_WINDOW = 5,
        COLOR_WINDOWTEXT = 8,
        COLOR_HIGHLIGHT = 13,
        COLOR_HIGHLIGHTTEXT = 14,
        COLOR_3DFACE = 15,
        COLOR_3DSHADOW = 16,
        COLOR_GRAYTEXT = 17,
        COLOR_BTNTEXT = 18,
        COLOR_BTNHILIGHT = 20,
        COLOR_3DDKSHADOW = 21,
        COLOR_3DLIGHT = 22,
        COLOR_INFOTEXT = 23,
        COLOR_INFOBK = 24,
    };
    // The size of the picture's part stretched along a bar's right end.
    static constexpr int kStripWidth = 96;
    static constexpr int kStripHeight = 24;

    // Reads the picture from `picturePath` ("cb.bmp" relative to the
    // current directory); a missing picture leaves it empty, unreported.
    explicit CCustomPaintMgr(const QString& picturePath = QStringLiteral("cb.bmp"));

    // The table's colour for an index; black for an index it has not.
    ColourRef GetColor(int index) const;
    // The name the table keeps beside an index; empty for none.
    std::string ColourName(int index) const;
    const std::map<int, ColourRef>& Colours() const { return m_colours; }
    const QImage& Picture() const { return m_picture; }

    // The palette the look gives the widgets.
    QPalette Palette() const;

    // Where the picture's top-left 96 by 24 pixels are stretched on a
    // window of that rectangle (in its own coordinates): at its right end,
    // 96 wide, the window's height high.
    static QRect StripTarget(const QRect& window);
    static QRect StripSource() { return {0, 0, kStripWidth, kStripHeight}; }
    // The picture's part copied 1 : 1 into a caption button.
    static QRect CaptionButtonSource(const QRect& button) { return {0, 0, button.width(), button.height()}; }

private:
    std::map<int, ColourRef> m_colours;
    std::map<int, std::string> m_names;
    QImage m_picture;
};

// The Qt style of the custom look: Fusion with the picture drawn at the
// right end of tool bars, the menu bar, the status bar and docking
// captions, and into the docking bars' caption buttons.
class CCustomPaintStyle : public QProxyStyle
{
    Q_OBJECT
public:
    explicit CCustomPaintStyle(std::shared_ptr<const CCustomPaintMgr> manager);

    const CCustomPaintMgr& Manager() const { return *m_manager; }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;

private:
    void DrawStrip(const QRect& window, QPainter* painter) const;

    std::shared_ptr<const CCustomPaintMgr> m_manager;
};
