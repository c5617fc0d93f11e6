// The paint themes.
#include "app/PaintThemes.h"

#include "app/CCustomPaintMgr.h"

#include <QApplication>
#include <QStyleFactory>

#include <memory>

namespace
{
// The initialisers in ColoursOf fill these by position, and since all six are QColor, a swapped
// pair would still compile.
struct SThemeColours
{
    QColor window, base, alternate, button, highlight, text;
};

SThemeColours ColoursOf(int theme)
{
    switch (theme)
    {
    case 1: // the classic grey of Office 2000
        return {QColor(212, 208, 200), Qt::white, QColor(236, 233, 216), QColor(212, 208, 200),
                QColor(10, 36, 106), Qt::black};
    case 2: // the warm beige of XP
        return {QColor(236, 233, 216), Qt::white, QColor(245, 244, 234), QColor(241, 239, 226),
                QColor(49, 106, 197), Qt::black};
    case 3: // the light blue of 2003
        return {QColor(213, 228, 242), Qt::white, QColor(232, 240, 250), QColor(196, 218, 250),
                QColor(251, 200, 79), Qt::black};
    case 5: // the second 2005 style, cooler
        return {QColor(219, 225, 236), Qt::white, QColor(238, 241, 247), QColor(206, 214, 229),
                QColor(51, 94, 168), Qt::black};
    // Serves theme 4 and also any number without a case, so an unknown theme still gets a full set
    // of colours.
    default: // the first 2005 style
        return {QColor(240, 240, 240), Qt::white, QColor(247, 247, 247), QColor(236, 236, 236),
                QColor(51, 153, 255), Qt::black};
    }
}
} // namespace

QPalette ThemePalette(int theme)
{
    // Must come before ColoursOf, which has no case for the custom look and would give it the
    // first 2005 colours.
    if (theme == kThemeCustom)
        return CCustomPaintMgr().Palette();
    SThemeColours c = ColoursOf(theme);
    QPalette p;
    p.setColor(QPalette::Window, c.window);
    p.setColor(QPalette::Base, c.base);
    p.setColor(QPalette::AlternateBase, c.alternate);
    p.setColor(QPalette::Button, c.button);
    p.setColor(QPalette::Highlight, c.highlight);
    // The highlight of 2003 is a light orange (251, 200, 79) on which white would be hard to read;
    // the other highlights are darker.
    p.setColor(QPalette::HighlightedText, theme == 3 ? Qt::black : Qt::white);
    p.setColor(QPalette::WindowText, c.text);
    p.setColor(QPalette::Text, c.text);
    p.setColor(QPalette::ButtonText, c.text);
    p.setColor(QPalette::ToolTipBase, QColor(255, 255, 225));
    p.setColor(QPalette::ToolTipText, Qt::black);
    // setColor without a group writes every group, Disabled included, so the grey has to be set
    // after the text colours or they would overwrite it.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(128, 128, 128));
    return p;
}

void ApplyPaintTheme(int theme)
{
    if (theme == kThemeCustom)
    {
        auto manager = std::make_shared<const CCustomPaintMgr>();
        // QApplication takes ownership of the style. Style and palette use the same manager, so
        // they draw on the same settings.
        QApplication::setStyle(new CCustomPaintStyle(manager));
        QApplication::setPalette(manager->Palette());
        return;
    }
    // If Fusion cannot be created the current style stays, and only the palette changes.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    // Follows setStyle so that the theme's colours, not the style's own, are the last ones set.
    QApplication::setPalette(ThemePalette(theme));
}
