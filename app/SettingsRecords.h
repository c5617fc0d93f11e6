// The settings records of "config.dat": the main settings row of
// T_SETTINGS, the named values of T_SETTINGS2 and the on-screen-text row of
// T_OVERLAY, read into plain records and written back with the statements
// the database has always been given. Failing statements are not errors
// here: a missing value reads as 0 or empty. Main thread.
#pragma once

#include "media/OverlaySettings.h"

#include <string>

class CDBLink;

constexpr int kSettingsDisplays = 6;     // displays 1000 to 1005
constexpr int kFirstDisplayId = 1000;
constexpr int kMaxLayoutWithSixDisplays = 6;

// Row 1 of T_SETTINGS as the program uses it.
struct SMainSettings
{
    bool enableListener = false;
    int keepAspectRatio = 0;
    int audioSamplingRate = 0;
    int layoutType = 0;
    int lastLayoutType = 0;
    int topDisplay = 0;
    int displayFlags[kSettingsDisplays] = {};
    int paintTheme = 0;
    int displaySource[kSettingsDisplays] = {};
    std::wstring language;
    std::wstring lastLoopLocation;
    std::wstring recentDirectory;
};

// Paint themes that PAINT_THEME selects.
enum class EPaintTheme
{
    Default, // leave the theme the frame installed
    Office2000,
    OfficeXP,
    Office2003,
    Studio2005Style1,
    Studio2005Style2,
    Custom, // of the Visual Studio 2005 kind, stored as its style 1
};

// Values of PAINT_THEME.
constexpr int kThemeOffice2000 = 29750;
constexpr int kThemeOfficeXP = 29751;
constexpr int kThemeOffice2003 = 29752;
constexpr int kThemeStudio2005 = 29754;      // the kit's name value, never stored as such
constexpr int kThemeStudio2005Base = 297540; // stored as this plus the style

EPaintTheme PaintThemeFromSetting(int paintTheme);
int PaintThemeToSetting(EPaintTheme theme);

// Layouts to apply from the stored LAYOUT_TYPE and LAST_LAYOUT_TYPE; 0 in
// an out value means "do not apply".
void ResolveStoredLayouts(int layoutType, int lastLayoutType, int& applyLayout, int& applyLastLayout);

// "SELECT * FROM T_SETTINGS;": LANGUAGE of the first row, empty when none.
std::wstring ReadLanguage(CDBLink* link);
// Every field of the first T_SETTINGS row; false when there is none.
bool LoadMainSettings(CDBLink* link, SMainSettings& settings);
// T_OVERLAY's first row, with tag 7; false (record untouched) when none.
bool LoadOverlaySettings(CDBLink* link, OverlaySettings& overlay);
// The integer value of a T_SETTINGS2 name, or `absent` when it has no row.
int LoadNamedInt(CDBLink* link, const char* name, int absent);
// The text value of a T_SETTINGS2 name; false when there is no row or no value.
bool LoadNamedText(CDBLink* link, const char* name, std::string& value);
// The absolute path of a library a T_SETTINGS2 name gives: its value (a
// relative value taken beside the program), else `libraryName` beside the
// program. Never a name left to a search path.
std::string LibraryPathSetting(CDBLink* link, const char* name, const char* libraryName,
                               const std::string& programFolder);

// The intro video: 'player_intro' of T_SETTINGS2, else "intro.avi", else
// "intro.mkv", each looked for beside the program (`programFolder`) and
// then from the current directory, an absolute name as it is. Empty when
// none exists.
std::string ResolveIntroVideo(CDBLink* link, const std::string& programFolder);

// A live source id that T_SOURCE holds, else 0.
int KeepExistingSourceId(CDBLink* link, int sourceId);

// Writes row 1 of T_SETTINGS (SAP_ADDR and SAP_PORT kept as the row has
// them) and the six display flags and sources.
void SaveMainSettings(CDBLink* link, const SMainSettings& settings);
// Replaces the T_OVERLAY row.
void SaveOverlaySettings(CDBLink* link, const OverlaySettings& overlay);

// Process-wide values of the settings that lower layers are handed.
struct SSettingsValues
{
    bool sapListenerEnabled = false;
    int audioSamplingRate = 32000;
    int aviClusterCount = -1;
    int aviTimeReset = 2000;
    std::wstring currentLanguage;
    std::wstring lastLoopLocation;
    std::string introVideoPath; // UTF-8
    OverlaySettings overlay;
};
SSettingsValues& SettingsValues();

// The reads of the settings load that feed the process-wide values, in the
// load's order: the intro video, row 1 of T_SETTINGS (also returned in
// `main` for the frame to apply), T_OVERLAY and the AVI values.
void LoadSettingsValues(CDBLink* link, const std::string& programFolder, SSettingsValues& values,
                        SMainSettings& main);
