// The paint themes of the main window as Qt palettes on the Fusion style:
// the looks the theme commands choose between, numbered as
// SCommandContext::theme (1 Office 2000, 2 XP, 3 2003, 4 and 5 the two
// Visual Studio 2005 styles, 6 the custom look of CCustomPaintMgr, which
// only the build switch of the custom look offers). GUI thread.
#pragma once

#include <QPalette>

constexpr int kThemeCustom = 6;

QPalette ThemePalette(int theme);
// Installs the theme for the whole application.
void ApplyPaintTheme(int theme);
