/*
 * Moves the export choices between DvdExportSettings and T_SETTINGS2. One routine, Rows, serves
 * both directions with a flag, so a row name cannot differ between loading and saving. Loading
 * then adjusts what it read and publishes two further rows, the AVI codes and the padding mode, as
 * process-wide values; saving does not write those two. The AVI codes sit behind their own mutex,
 * so they may be read from another thread.
 */
#include "export/DvdExportSettings.h"

#include "export/DVDSimpleWriter.h"
#include "export/DvdExportHelpers.h"

#include <cstring>
#include <mutex>

namespace
{
std::mutex g_fourccLock;
std::string g_aviFourcc; // guarded by g_fourccLock
} // namespace

// These defaults survive loading when their rows are missing. At 96 dpi the font height comes out
// as 16 * 96 / 72 = 21 pixels.
DvdExportSettings::DvdExportSettings()
    : m_introTitle("Copyright"), m_goodbyeTitle("Goodbye"), m_menuFontHeight(DefaultMenuFontHeight(96))
{
    m_overlay.tag = 0;
}

int DefaultMenuFontHeight(int dpi)
{
    return 16 * dpi / 72;
}

int BackgroundKindFor(const DvdExportSettings& settings)
{
    if (!settings.m_backgroundFile.empty())
        return 2;
    return settings.m_backgroundBitmap.isNull() ? 3 : 1;
}

std::string DvdAviFourcc()
{
    std::scoped_lock lock(g_fourccLock);
    return g_aviFourcc;
}

void SetDvdAviFourcc(const std::string& codes)
{
    std::scoped_lock lock(g_fourccLock);
    g_aviFourcc = codes;
}

namespace
{
// The results are not looked at: a missing row leaves its choice as it was and the next one is
// still handled.
void Rows(CDBRecord& r, DvdExportSettings& s, bool save)
{
    SettingsString(r, "dvd_folder", s.m_folder, save);
    SettingsBool(r, "dvd_burn_files", s.m_burn, save);
    SettingsBool(r, "dvd_create_files", s.m_createFiles, save);
    SettingsInt(r, "dvd_resolution", s.m_resolution, save);
    SettingsBool(r, "dvd_create_menu", s.m_createMenu, save);
    SettingsBool(r, "dvd_create_intro", s.m_createIntro, save);
    SettingsString(r, "dvd_intro_file", s.m_introFile, save);
    SettingsString(r, "dvd_intro_title", s.m_introTitle, save);
    SettingsBool(r, "dvd_create_goodbye", s.m_createGoodbye, save);
    SettingsString(r, "dvd_goodbye_file", s.m_goodbyeFile, save);
    SettingsString(r, "dvd_goodbye_title", s.m_goodbyeTitle, save);
    SettingsInt(r, "dvd_menu_frames", s.m_menuFrames, save);
    // The font name passes through a 32-byte array whose last byte stays 0. It is filled before
    // the call, so a missing or too long row hands back the present name, cut to 31 bytes.
    char face[32] = {};
    std::strncpy(face, s.m_menuFontName.c_str(), sizeof face - 1);
    SettingsCharArray(r, "dvd_menu_font_name", face, sizeof face, save);
    s.m_menuFontName = face;
    SettingsInt(r, "dvd_menu_font_size", s.m_menuFontHeight, save);
    SettingsInt(r, "dvd_menu_font_weight", s.m_menuFontWeight, save);
    SettingsInt(r, "dvd_menu_bitmapno", s.m_backgroundKind, save);
    SettingsString(r, "dvd_menu_bitmap2", s.m_backgroundFile, save);
    SettingsString(r, "dvd_burn_label", s.m_burnLabel, save);
    OverlaySettings& o = s.m_overlay;
    SettingsInt(r, "dvd_ovl_enabled", o.tag, save);
    SettingsInt(r, "dvd_ovl_font_face", o.fontFace, save);
    SettingsInt(r, "dvd_ovl_font_size", o.fontSize, save);
    SettingsInt(r, "dvd_ovl_xpos", o.xPos, save);
    SettingsInt(r, "dvd_ovl_ypos", o.yPos, save);
    SettingsBool(r, "dvd_ovl_source_name", o.showSourceName, save);
    SettingsBool(r, "dvd_ovl_source_operator", o.showSourceOperator, save);
    SettingsBool(r, "dvd_ovl_source_position", o.showSourcePosition, save);
    SettingsBool(r, "dvd_ovl_source_preset", o.showPreset, save);
    SettingsBool(r, "dvd_ovl_source_date", o.showDate, save);
    SettingsBool(r, "dvd_ovl_source_time", o.showTime, save);
    SettingsBool(r, "dvd_ovl_source_text", o.showUserText, save);
    SettingsBool(r, "dvd_ovl_source_name2", s.m_showSecondName, save);
    SettingsInt(r, "dvd_ovl_color_scheme", s.m_overlayColorScheme, save);
    SettingsBool(r, "dvd_ovl_single_line", o.singleLine, save);
}
} // namespace

void LoadDvdExportSettings(CDBRecord& record, DvdExportSettings& settings)
{
    Rows(record, settings, false);
    // Starts empty, so a missing row resets the process-wide codes instead of leaving those of an
    // earlier load.
    std::string fourcc;
    SettingsString(record, "dvd_avi_fourcc", fourcc, false);
    SetDvdAviFourcc(fourcc);
    int32_t padding = 1;
    SettingsInt(record, "dvd_short_padding", padding, false);
    if (settings.m_menuFrames != 1)
        settings.m_menuFrames = 24;
    // Overrides the stored kind. The bitmap has no row, so it has to be in settings before loading
    // for kind 1 to come out.
    settings.m_backgroundKind = BackgroundKindFor(settings);
    if (padding < 0 || padding > 2)
        padding = 1;
    DVDSimpleWriter::SetShortPaddingMode(padding);
}

void SaveDvdExportSettings(CDBRecord& record, DvdExportSettings& settings)
{
    Rows(record, settings, true);
}
