// The custom look's colour table, palette and picture placements.
#include "app/CCustomPaintMgr.h"

#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>

namespace
{
// One row of the look's colour table. The colour holds red in its lowest byte, then green, then
// blue, so the hexadecimal values read as blue, green, red.
struct SColourEntry
{
    int index;
    const char* name;
    ColourRef colour;
};

// A short name for BlendColours, used by the table rows whose colour is a mixture of two others.
ColourRef Blend(ColourRef first, ColourRef second, int factor)
{
    return BlendColours(first, second, factor);
}
} // namespace

// Takes red from the low byte, green from the middle one and blue from the high one. 0xECB38B
// becomes red 139, green 179, blue 236, a light blue; read the other way round it would come out
// orange.
QColor ColourOf(ColourRef colour)
{
    return QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}

// Mixes the two colours channel by channel. The factor is the weight of the first colour in
// 255ths: 0 gives the second colour and 255 the first. With black, 0x9D470B and 150, the low
// channel is 11 + (0 - 11) * 150 / 255 = 11 - 6 = 5, the middle one 71 - 41 = 30 and the high one
// 157 - 92 = 65, which gives 0x411E05. The division drops the fraction towards zero, so a result
// may lie a step nearer to the second colour.
ColourRef BlendColours(ColourRef first, ColourRef second, int factor)
{
    ColourRef out = 0;
    for (int shift : {0, 8, 16})
    {
        const int a = static_cast<int>((first >> shift) & 0xFF);
        const int b = static_cast<int>((second >> shift) & 0xFF);
        const int c = b + (a - b) * factor / 255;
        // A factor from 0 to 255 stays between the two channels. One outside that range goes past
        // them: 200 over 100 with factor 510 gives 300, which is held at 255 so that it cannot
        // spill into the neighbouring channel.
        out |= static_cast<ColourRef>(c < 0 ? 0 : (c > 255 ? 255 : c)) << shift;
    }
    return out;
}

// Fills the colour and name maps from one table, so that GetColor and ColourName know the same
// indices. The numbering has gaps, for example 25, 26, 1018 to 1020, 2005 and 3032 to 3034, and an
// index in a gap counts as unknown in both.
CCustomPaintMgr::CCustomPaintMgr(const QString& picturePath)
{
    // The look's colours by the docking kit's colour index. Where the
    // system gives two names to one index, the table keeps the later one.
    const SColourEntry table[] = {
        {0, "COLOR_SCROLLBAR", 0x000181},
        {1, "COLOR_BACKGROUND", 0x780182},
        {2, "COLOR_ACTIVECAPTION", 0xC1FFFF},
        {3, "COLOR_INACTIVECAPTION", 0x15DBF9},
        {4, "COLOR_MENU", 0x780185},
        {5, "COLOR_WINDOW", 0xFFFFFF},
        {6, "COLOR_WINDOWFRAME", 0x000187},
        {7, "COLOR_MENUTEXT", 0xFFFFFF},
        {8, "COLOR_WINDOWTEXT", 0xF00189},
        {9, "COLOR_CAPTIONTEXT", 0x522706},
        {10, "COLOR_ACTIVEBORDER", 0x78018B},
        {11, "COLOR_INACTIVEBORDER", 0xF0018C},
        {12, "COLOR_APPWORKSPACE", 0x00018D},
        {13, "COLOR_HIGHLIGHT", 0xABF9F9},
        {14, "COLOR_HIGHLIGHTTEXT", 0x643412},
        {15, "COLOR_3DFACE", 0xECB38B},
        {16, "COLOR_3DSHADOW", Blend(0x000000, 0x9D470B, 150)},
        {17, "COLOR_GRAYTEXT", 0xF00192},
        {18, "COLOR_BTNTEXT", 0xFFFFFF},
        {19, "COLOR_INACTIVECAPTIONTEXT", 0x522706},
        {20, "COLOR_BTNHILIGHT", 0xE7C8C4},
        {21, "COLOR_3DDKSHADOW", 0x9D470B},
        {22, "COLOR_3DLIGHT", 0xECB38B},
        {23, "COLOR_INFOTEXT", 0xF00198},
        {24, "COLOR_INFOBK", 0x000199},
        {27, "COLOR_GRADIENTACTIVECAPTION", 0x15DBF9},
        {28, "COLOR_GRADIENTINACTIVECAPTION", 0xC1FFFF},
        {1000, "CLR_3DFACE_OUT", 0xECB38B},
        {1001, "CLR_3DFACE_IN", 0xDB9E73},
        {1002, "CLR_3DFACE_DISABLED", 0xF001A1},
        {1003, "CLR_3DLIGHT_OUT", 0xE7C8B2},
        {1004, "CLR_3DLIGHT_IN", 0x7801A3},
        {1005, "CLR_3DLIGHT_DISABLED", 0xF001A4},
        {1006, "CLR_3DHILIGHT_OUT", 0xD9AC8C},
        {1007, "CLR_3DHILIGHT_IN", 0xE2BA9E},
        {1008, "CLR_3DHILIGHT_DISABLED", 0xF001A7},
        {1009, "CLR_3DSHADOW_OUT", 0x9A4B12},
        {1010, "CLR_3DSHADOW_IN", 0xE5BC9F},
        {1011, "CLR_3DSHADOW_DISABLED", 0xF001AA},
        {1012, "CLR_3DDKSHADOW_OUT", 0x431E05},
        {1013, "CLR_3DDKSHADOW_IN", 0x7801AC},
        {1014, "CLR_3DDKSHADOW_DISABLED", 0xF001AD},
        {1015, "CLR_TEXT_OUT", 0xFFFFFF},
        {1016, "CLR_TEXT_IN", 0x7801AF},
        {1017, "CLR_TEXT_DISABLED", 0xF001B0},
        {1021, "CLR_TASK_PANE_BK_TOP", 0x7801B5},
        {1022, "CLR_TASK_PANE_BK_BOTTOM", 0xF001B6},
        {1023, "CLR_TASK_PANE_GROUP_CAPTION_TEXT_NORMAL", 0x0001B7},
        {1024, "CLR_TASK_PANE_GROUP_CAPTION_TEXT_NORMAL_HOVERED", 0x7801B8},
        {1025, "CLR_TASK_PANE_GROUP_CAPTION_TEXT_HIGHLIGHTED", 0xF001B9},
        {1026, "CLR_TASK_PANE_GROUP_CAPTION_TEXT_HIGHLIGHTED_HOVERED", 0x0001BA},
        {1027, "CLR_TASK_PANE_GROUP_CAPTION_BK_LEFT_NORMAL", 0x7801BB},
        {1028, "CLR_TASK_PANE_GROUP_CAPTION_BK_LEFT_HIGHLIGHTED", 0xF001BC},
        {1029, "CLR_TASK_PANE_GROUP_CAPTION_BK_RIGHT_NORMAL", 0x0001BD},
        {1030, "CLR_TASK_PANE_GROUP_CAPTION_BK_RIGHT_HIGHLIGHTED", 0x7801BE},
        {2000, "CExtPaintManagerXP::XPCLR_3DFACE_DARK", 0x9D470B},
        {2001, "CExtPaintManagerXP::XPCLR_3DFACE_NORMAL", 0xECB38B},
        {2002, "CExtPaintManagerXP::XPCLR_SEPARATOR", 0xFFFFFF},
        {2003, "CExtPaintManagerXP::XPCLR_HILIGHT", 0xECB38B},
        {2004, "CExtPaintManagerXP::XPCLR_HILIGHT_BORDER", 0xECB38B},
        {2006, "CExtPaintManagerXP::XPCLR_RARELY_BORDER", 0xDB9E73},
        {2007, "CExtPaintManagerXP::XPCLR_PUSHEDHOVERTEXT", 0xDB9E73},
        {2008, "CExtPaintManagerXP::XPCLR_MENU_BORDER", 0x9D470B},
        {2009, "CExtPaintManagerXP::XPCLR_3DFACE_FLOAT_R", 0xDB9E73},
        {2010, "CExtPaintManagerXP::XPCLR_3DFACE_FLOAT_F", 0xDB9E73},
        {2011, "CExtPaintManagerXP::XPCLR_TEXT_FIELD_BORDER_NORMAL", 0x9D470B},
        {2012, "CExtPaintManagerXP::XPCLR_TEXT_FIELD_BORDER_DISABLED", 0xECB38B},
        {3000, "CExtPaintManagerOffice2003::_2003CLR_GRADIENT_LIGHT", 0xECB38B},
        {3001, "CExtPaintManagerOffice2003::_2003CLR_GRADIENT_DARK", 0x9D470B},
        {3002, "CExtPaintManagerOffice2003::_2003CLR_GRIPPER_DOT_LIGHT", 0xECB38B},
        {3003, "CExtPaintManagerOffice2003::_2003CLR_GRIPPER_DOT_DARK", 0x9D470B},
        {3004, "CExtPaintManagerOffice2003::_2003CLR_EXPBTN_LIGHT", 0xECB38B},
        {3005, "CExtPaintManagerOffice2003::_2003CLR_EXPBTN_DARK", 0x9D470B},
        {3006, "CExtPaintManagerOffice2003::_2003CLR_EXPBTN_HOVER_LIGHT", Blend(0xECB38B, 0x9D470B, 80)},
        {3007, "CExtPaintManagerOffice2003::_2003CLR_EXPBTN_HOVER_DARK", Blend(0xECB38B, 0x9D470B, 40)},
        {3008, "CExtPaintManagerOffice2003::_2003CLR_EXPBTN_PRESSED_LIGHT", Blend(0xECB38B, 0x9D470B, 80)},
        {3009, "CExtPaintManagerOffice2003::_2003CLR_EXPBTN_PRESSED_DARK", Blend(0xECB38B, 0x9D470B, 20)},
        {3010, "CExtPaintManagerOffice2003::_2003CLR_SEPARATOR_LIGHT", 0xFFFFFF},
        {3011, "CExtPaintManagerOffice2003::_2003CLR_SEPARATOR_DARK", 0x000000},
        {3012, "CExtPaintManagerOffice2003::_2003CLR_EXPGLYPH_LIGHT", 0xFFFFFF},
        {3013, "CExtPaintManagerOffice2003::_2003CLR_EXPGLYPH_DARK", 0x000000},
        {3014, "CExtPaintManagerOffice2003::_2003CLR_STATUSBAR_ITEM", Blend(0x9D470B, 0xFFFFFF, 50)},
        {3015, "CExtPaintManagerOffice2003::_2003CLR_MLA_NORM_LEFT", 0xECB38B},
        {3016, "CExtPaintManagerOffice2003::_2003CLR_MLA_NORM_MIDDLE", 0x9D470B},
        {3017, "CExtPaintManagerOffice2003::_2003CLR_MLA_NORM_RIGHT", 0x9D470B},
        {3018, "CExtPaintManagerOffice2003::_2003CLR_MLA_RARELY_LEFT", 0xECB38B},
        {3019, "CExtPaintManagerOffice2003::_2003CLR_MLA_RARELY_MIDDLE", 0x9D470B},
        {3020, "CExtPaintManagerOffice2003::_2003CLR_MLA_RARELY_RIGHT", 0x9D470B},
        {3021, "CExtPaintManagerOffice2003::_2003CLR_BTN_HOVER_LEFT", 0xECB38B},
        {3022, "CExtPaintManagerOffice2003::_2003CLR_BTN_HOVER_RIGHT", Blend(0xECB38B, 0x9D470B, 40)},
        {3023, "CExtPaintManagerOffice2003::_2003CLR_BTN_PRESSED_LEFT", 0xECB38B},
        {3024, "CExtPaintManagerOffice2003::_2003CLR_BTN_PRESSED_RIGHT", 0x9D470B},
        {3025, "CExtPaintManagerOffice2003::_2003CLR_BTN_HP_LEFT", 0xECB38B},
        {3026, "CExtPaintManagerOffice2003::_2003CLR_BTN_HP_RIGHT", 0x9D470B},
        {3027, "CExtPaintManagerOffice2003::_2003CLR_PN_BORDER", 0xECB38B},
        {3028, "CExtPaintManagerOffice2003::_2003CLR_PN_GRIPPER_LIGHT", 0xECB38B},
        {3029, "CExtPaintManagerOffice2003::_2003CLR_PN_GRIPPER_DARK", 0x9D470B},
        {3030, "CExtPaintManagerOffice2003::_2003CLR_PN_PANE_CAPTION_LIGHT", 0xECB38B},
        {3031, "CExtPaintManagerOffice2003::_2003CLR_PN_PANE_CAPTION_DARK", 0x9D470B},
        {3035, "CExtPaintManagerOffice2003::_2003CLR_PN_ITEM_LIGHT", 0xECB38B},
        {3036, "CExtPaintManagerOffice2003::_2003CLR_PN_ITEM_DARK", 0x9D470B},
        {3037, "CExtPaintManagerOffice2003::_2003CLR_EXPBTN_CIRCLE_LIGHT", 0xECB38B},
        {3038, "CExtPaintManagerOffice2003::_2003CLR_EXPBTN_CIRCLE_DARK", 0x9D470B},
        {4000, "CExtPaintManagerStudio2005::_STUDIO_2005CLR_BAR_CAPTION_INACTIVE", 0x94ECFF},
        {4001, "CExtPaintManagerStudio2005::_STUDIO_2005CLR_BAR_CAPTION_ACTIVE_TOP", 0xC1FFFF},
        {4002, "CExtPaintManagerStudio2005::_STUDIO_2005CLR_BAR_CAPTION_ACTIVE_BOTTOM", 0x15DBF9},
    };
    // The table is local to the constructor; the lookups work on the two maps alone.
    for (const SColourEntry& e : table)
    {
        m_colours[e.index] = e.colour;
        m_names[e.index] = e.name;
    }
    // A file that cannot be read leaves a null image and raises no error here. The style tests for
    // that before each drawing, so the look then runs with its colours alone.
    m_picture = QImage(picturePath);
}

// An unknown index gives 0, which is also black, the colour of rows such as 3011 and 3013. A
// caller that must tell the two apart can ask ColourName, which gives an empty string for an
// unknown index.
ColourRef CCustomPaintMgr::GetColor(int index) const
{
    auto it = m_colours.find(index);
    return it != m_colours.end() ? it->second : 0;
}

std::string CCustomPaintMgr::ColourName(int index) const
{
    auto it = m_names.find(index);
    return it != m_names.end() ? it->second : std::string();
}

// Maps the look's colours to Qt's palette roles. Several roles share one colour: window and button
// take the face colour, mid and dark the shadow colour. Roles that are not named here stay as the
// default palette has them.
QPalette CCustomPaintMgr::Palette() const
{
    QPalette p;
    // setColor without a colour group sets the role for the active, inactive and disabled states
    // together.
    auto set = [&](QPalette::ColorRole role, int index) { p.setColor(role, ColourOf(GetColor(index))); };
    set(QPalette::Window, COLOR_3DFACE);
    set(QPalette::Button, COLOR_3DFACE);
    set(QPalette::Base, COLOR_WINDOW);
    set(QPalette::AlternateBase, COLOR_3DLIGHT);
    set(QPalette::WindowText, COLOR_WINDOWTEXT);
    set(QPalette::Text, COLOR_WINDOWTEXT);
    set(QPalette::ButtonText, COLOR_BTNTEXT);
    set(QPalette::Highlight, COLOR_HIGHLIGHT);
    set(QPalette::HighlightedText, COLOR_HIGHLIGHTTEXT);
    set(QPalette::Light, COLOR_BTNHILIGHT);
    set(QPalette::Midlight, COLOR_3DLIGHT);
    set(QPalette::Mid, COLOR_3DSHADOW);
    set(QPalette::Dark, COLOR_3DSHADOW);
    set(QPalette::Shadow, COLOR_3DDKSHADOW);
    set(QPalette::ToolTipBase, COLOR_INFOBK);
    set(QPalette::ToolTipText, COLOR_INFOTEXT);
    // This has to follow the calls above, which also wrote the disabled state and would overwrite
    // the grey text. Only the three text roles differ when disabled; backgrounds keep their normal
    // colour.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, ColourOf(GetColor(COLOR_GRAYTEXT)));
    return p;
}

// The strip lies against the right edge over the full height. The edge is x plus width because
// QRect::right() is one less: at x 0 and width 800 it gives 799, and the strip would sit one pixel
// too far left. In a window narrower than the strip the left side becomes negative. The top is
// fixed at 0, which fits the widget rectangles the style passes in.
QRect CCustomPaintMgr::StripTarget(const QRect& window)
{
    const int right = window.x() + window.width();
    return {right - kStripWidth, 0, kStripWidth, window.height()};
}

// Fusion draws whatever this style does not change, and the proxy style takes ownership of it. The
// manager is shared and read only, and stays alive as long as the style. It must not be null,
// because the drawing methods use it without a test.
CCustomPaintStyle::CCustomPaintStyle(std::shared_ptr<const CCustomPaintMgr> manager)
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))), m_manager(std::move(manager))
{
}

// Draws the picture's strip, scaled from its source rectangle to the height of the window; the
// smooth transform hint is there for that scaling. Saving and restoring the painter keeps the hint
// from affecting what the caller draws next. Without a picture nothing is drawn.
void CCustomPaintStyle::DrawStrip(const QRect& window, QPainter* painter) const
{
    if (m_manager->Picture().isNull())
        return;
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(CCustomPaintMgr::StripTarget(window), m_manager->Picture(),
                       CCustomPaintMgr::StripSource());
    painter->restore();
}

void CCustomPaintStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                    const QWidget* widget) const
{
    // The base style draws first, as its background would otherwise cover the strip.
    QProxyStyle::drawControl(element, option, painter, widget);
    // The strip is placed by the widget's own rectangle and not by the option's, so it is left out
    // when Qt passes no widget.
    if (widget == nullptr)
        return;
    switch (element)
    {
    case CE_ToolBar:
    case CE_MenuBarEmptyArea:
    case CE_DockWidgetTitle:
        DrawStrip(widget->rect(), painter);
        break;
    default:
        break;
    }
}

// A caption button's panel is replaced by the picture, while a status bar keeps the panel of the
// base style and gets the strip on top. The button class is private to Qt and is therefore
// recognised by its class name. Without a picture the buttons fall through to the normal panel.
void CCustomPaintStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                      const QWidget* widget) const
{
    // The docking bars' caption buttons show the picture instead of a panel.
    if (element == PE_PanelButtonTool && widget != nullptr && widget->inherits("QDockWidgetTitleButton") &&
        !m_manager->Picture().isNull())
    {
        // Given a point as its target, drawImage copies the source part without scaling, so the
        // size of CaptionButtonSource decides how much of the button is covered.
        painter->drawImage(option->rect.topLeft(), m_manager->Picture(),
                           CCustomPaintMgr::CaptionButtonSource(option->rect));
        // Returning here keeps the base style from painting its panel over the picture.
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    if (element == PE_PanelStatusBar && widget != nullptr)
        DrawStrip(widget->rect(), painter);
}
