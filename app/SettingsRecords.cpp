// Loading and saving the settings records of "config.dat".
#include "app/SettingsRecords.h"

#include "base/StringUtils.h"
#include "db/CDBRecord.h"

#include <sys/stat.h>

namespace
{
std::wstring WideField(CDBRecord& record, const char* column)
{
    return Utf8StringToWString(record.GetField(column).AsString());
}

// The number of displays a layout needs, or 0 for an unknown layout number. A 0 passes the limit
// test in ResolveStoredLayouts, which therefore checks the range of the number as well.
int DisplaysOfLayout(int layout)
{
    switch (layout)
    {
    case 1:
        return 1;
    case 2:
    case 3:
    case 4:
        return 4;
    case 5:
        return 16;
    case 6:
        return 6;
    default:
        return 0;
    }
}

// stat follows symbolic links, so a link to a file counts, while a folder or a device does not.
bool IsRegularFile(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The full path of a file name: an absolute name as it is, a relative one
// beside the program, then from the current directory. Empty when missing.
std::string ResolveFilePath(const std::string& name, const std::string& programFolder)
{
    if (name.empty())
        return {};
    // An absolute name gets no second try: if it is missing, the result is empty even when a file
    // of that name lies beside the program.
    if (name[0] == '/')
        return IsRegularFile(name) ? name : std::string();
    std::string beside = JoinPath(programFolder, name);
    if (IsRegularFile(beside))
        return beside;
    if (IsRegularFile(name))
    {
        // Given a null buffer, realpath allocates the result with malloc, so it is copied and then
        // released with free.
        char* full = realpath(name.c_str(), nullptr);
        if (full)
        {
            std::string path(full);
            free(full);
            return path;
        }
    }
    return {};
}

// Any nonzero byte is stored as 1.
int Flag(uint8_t value)
{
    return value ? 1 : 0;
}
} // namespace

EPaintTheme PaintThemeFromSetting(int paintTheme)
{
    switch (paintTheme)
    {
    case kThemeOffice2000:
        return EPaintTheme::Office2000;
    case kThemeOfficeXP:
        return EPaintTheme::OfficeXP;
    case kThemeOffice2003:
        return EPaintTheme::Office2003;
    case kThemeStudio2005Base + 1:
        return EPaintTheme::Studio2005Style1;
    case kThemeStudio2005Base + 2:
        return EPaintTheme::Studio2005Style2;
    // Unknown numbers, 0 among them, become Default, which PaintThemeToSetting writes back as 0.
    // An unknown stored number is therefore not preserved by a load and save.
    default:
        return EPaintTheme::Default;
    }
}

int PaintThemeToSetting(EPaintTheme theme)
{
    switch (theme)
    {
    case EPaintTheme::Office2000:
        return kThemeOffice2000;
    case EPaintTheme::OfficeXP:
        return kThemeOfficeXP;
    case EPaintTheme::Office2003:
        return kThemeOffice2003;
    case EPaintTheme::Studio2005Style1:
    // Custom has no number of its own here. It is stored as the first Studio 2005 style and comes
    // back from PaintThemeFromSetting as Studio2005Style1.
    case EPaintTheme::Custom:
        return kThemeStudio2005Base + 1;
    case EPaintTheme::Studio2005Style2:
        return kThemeStudio2005Base + 2;
    default:
        return 0;
    }
}

// Checks a stored pair of current and last layout before use; 0 in an output means there is
// nothing to apply. Both outputs are set first, so every return leaves them defined.
void ResolveStoredLayouts(int layoutType, int lastLayoutType, int& applyLayout, int& applyLastLayout)
{
    applyLayout = 0;
    applyLastLayout = 0;
    // A single display needs a different layout as its last one, so none or another 1 is replaced
    // by 2: the stored pair 1 and 0 comes out as 1 and 2.
    if (layoutType == 1 && (lastLayoutType == 0 || lastLayoutType == 1))
        lastLayoutType = 2;
    // One layout that needs too many displays rejects both. A last layout of 5 needs 16, so if
    // that is above kSettingsDisplays the current layout is not applied either. A number that is
    // merely out of range, tested below, drops only itself.
    if (DisplaysOfLayout(layoutType) > kSettingsDisplays || DisplaysOfLayout(lastLayoutType) > kSettingsDisplays)
        return;
    if (layoutType >= 1 && layoutType <= kMaxLayoutWithSixDisplays)
        applyLayout = layoutType;
    if (lastLayoutType >= 1 && lastLayoutType <= kMaxLayoutWithSixDisplays)
        applyLastLayout = lastLayoutType;
}

std::wstring ReadLanguage(CDBLink* link)
{
    CDBRecord record(link);
    if (record.Query("SELECT * FROM T_SETTINGS;") != kDBOk || record.IsEmpty())
        return {};
    return WideField(record, "LANGUAGE");
}

// Returns false before the first assignment when the query fails or the table is empty, so the
// caller's defaults stand. Only the first row is read.
bool LoadMainSettings(CDBLink* link, SMainSettings& s)
{
    CDBRecord record(link);
    if (record.Query("SELECT * FROM T_SETTINGS;") != kDBOk || record.IsEmpty())
        return false;
    s.enableListener = record.GetField("ENABLE_LISTENER").AsInt() != 0;
    s.keepAspectRatio = record.GetField("KEEP_ASPECT_RATIO").AsInt();
    s.audioSamplingRate = record.GetField("AUDIO_SAMPLING_RATE").AsInt();
    s.layoutType = record.GetField("LAYOUT_TYPE").AsInt();
    s.lastLayoutType = record.GetField("LAST_LAYOUT_TYPE").AsInt();
    s.topDisplay = record.GetField("TOP_DISPLAY").AsInt();
    for (int i = 0; i < kSettingsDisplays; ++i)
    {
        // The column names count from 1 and the arrays from 0: the first display, index 0, is in
        // DISPLAY_FLAGS_1 and DISPLAY_SOURCE_1.
        s.displayFlags[i] = record.GetField(StringFormat("DISPLAY_FLAGS_%d", i + 1)).AsInt();
        s.displaySource[i] = record.GetField(StringFormat("DISPLAY_SOURCE_%d", i + 1)).AsInt();
    }
    s.paintTheme = record.GetField("PAINT_THEME").AsInt();
    s.language = WideField(record, "LANGUAGE");
    s.lastLoopLocation = WideField(record, "LAST_LOOP_LOCATION");
    s.recentDirectory = WideField(record, "RECENT_DIRECTORY");
    return true;
}

bool LoadOverlaySettings(CDBLink* link, OverlaySettings& o)
{
    CDBRecord record(link);
    if (record.Query("SELECT * FROM T_OVERLAY;") != kDBOk || record.IsEmpty())
        return false;
    // Not read from the table: every successful load sets the same value.
    o.tag = 7;
    o.fontFace = record.GetField("OVL_FONT_FACE").AsInt();
    o.fontSize = record.GetField("OVL_FONT_SIZE").AsInt();
    o.xPos = record.GetField("OVL_XPOS").AsInt();
    o.yPos = record.GetField("OVL_YPOS").AsInt();
    o.showSourceName = record.GetField("OVL_SOURCE_NAME").AsBool();
    o.showSourceOperator = record.GetField("OVL_SOURCE_OPERATOR").AsBool();
    o.showSourcePosition = record.GetField("OVL_SOURCE_POSITION").AsBool();
    o.showPreset = record.GetField("OVL_PRESET").AsBool();
    o.showDate = record.GetField("OVL_DATE").AsBool();
    o.showTime = record.GetField("OVL_TIME").AsBool();
    o.showUserText = record.GetField("OVL_USER_TEXT").AsBool();
    o.singleLine = record.GetField("OVL_SINGLE_LINE").AsBool();
    return true;
}

// `absent` is returned for a failed query as well as for a missing row, so a caller cannot tell
// the two apart. %Q quotes the name as an SQL string.
int LoadNamedInt(CDBLink* link, const char* name, int absent)
{
    CDBRecord record(link);
    if (record.Query("SELECT ST2_VALUE FROM T_SETTINGS2 WHERE ST2_NAME=%Q;", name) != kDBOk ||
        record.IsEmpty())
        return absent;
    return record.GetField("ST2_VALUE").AsInt();
}

bool LoadNamedText(CDBLink* link, const char* name, std::string& value)
{
    CDBRecord record(link);
    // A stored NULL counts as missing and leaves `value` alone, but an empty text is found and
    // returned as such. Callers that need a usable text must test for that themselves.
    if (record.Query("SELECT ST2_VALUE FROM T_SETTINGS2 WHERE ST2_NAME=%Q;", name) != kDBOk ||
        record.IsEmpty() || record.GetField("ST2_VALUE").IsNull())
        return false;
    value = record.GetField("ST2_VALUE").AsString();
    return true;
}

// A configured file that does not exist is no error: the search goes on with the default names.
// Each is looked for beside the program and then in the current directory before the next is
// tried, so an "intro.avi" in either place wins over an "intro.mkv".
std::string ResolveIntroVideo(CDBLink* link, const std::string& programFolder)
{
    std::string configured;
    if (LoadNamedText(link, "player_intro", configured))
    {
        std::string path = ResolveFilePath(configured, programFolder);
        if (!path.empty())
            return path;
    }
    for (const char* name : {"intro.avi", "intro.mkv"})
    {
        std::string path = ResolveFilePath(name, programFolder);
        if (!path.empty())
            return path;
    }
    return {};
}

// Gives 0 when the source is gone and also when the query fails. The id is compared as unsigned,
// so -1 is looked up as 4294967295.
int KeepExistingSourceId(CDBLink* link, int sourceId)
{
    CDBRecord record(link);
    if (record.Query("SELECT * FROM T_SOURCE WHERE SOURCE_ID==%u;", static_cast<unsigned>(sourceId)) ==
            kDBOk &&
        !record.IsEmpty())
        return sourceId;
    return 0;
}

// REPLACE writes a whole new row in place of the one with ID 1, and columns it does not name lose
// their values. The SAP address and port are not part of SMainSettings as loaded here, so they are
// read from the old row and written back.
void SaveMainSettings(CDBLink* link, const SMainSettings& s)
{
    std::string sapAddr;
    // Kept apart from the text because NULL and an empty address differ: %Q writes NULL for a null
    // pointer and '' for an empty string.
    bool sapAddrNull = true;
    int sapPort = 0;
    {
        // The block ends this record before the table is written.
        CDBRecord row(link);
        if (row.Query("SELECT * FROM T_SETTINGS;") == kDBOk && !row.IsEmpty())
        {
            sapAddrNull = row.GetField("SAP_ADDR").IsNull();
            sapAddr = row.GetField("SAP_ADDR").AsString();
            sapPort = row.GetField("SAP_PORT").AsInt();
        }
    }
    CDBRecord record(link);
    record.Query("REPLACE INTO T_SETTINGS(ID, ENABLE_LISTENER, SAP_ADDR, SAP_PORT, KEEP_ASPECT_RATIO, "
                 "AUDIO_SAMPLING_RATE, LAYOUT_TYPE, LAST_LAYOUT_TYPE, TOP_DISPLAY, PAINT_THEME, LANGUAGE, "
                 "LAST_LOOP_LOCATION, RECENT_DIRECTORY) VALUES (1,%d,%Q,%d,%d,%d,%d,%d,%d,%d,%Q,%Q,%Q)",
                 s.enableListener ? 1 : 0, sapAddrNull ? nullptr : sapAddr.c_str(), sapPort,
                 s.keepAspectRatio ? 1 : 0, s.audioSamplingRate, s.layoutType, s.lastLayoutType, s.topDisplay,
                 s.paintTheme, WStringToUtf8String(s.language).c_str(),
                 WStringToUtf8String(s.lastLoopLocation).c_str(), WStringToUtf8String(s.recentDirectory).c_str());
    // These columns are missing from the REPLACE, so they must be written after it; done earlier,
    // the new row would discard them. The updates name no row and rely on the table holding just
    // one.
    for (int i = 0; i < kSettingsDisplays; ++i)
        record.Query("UPDATE T_SETTINGS SET DISPLAY_FLAGS_%d = %d", i + 1, s.displayFlags[i]);
    for (int i = 0; i < kSettingsDisplays; ++i)
        record.Query("UPDATE T_SETTINGS SET DISPLAY_SOURCE_%d = %d", i + 1, s.displaySource[i]);
}

void SaveOverlaySettings(CDBLink* link, const OverlaySettings& o)
{
    CDBRecord record(link);
    int count = 0;
    // The old row must go before the insert: LoadOverlaySettings takes the first row it gets and
    // could otherwise read the old settings.
    if (record.QueryInt(count, "SELECT COUNT(*) FROM T_OVERLAY;") == kDBOk && count != 0)
        record.Query("DELETE FROM T_OVERLAY WHERE ID == 1;");
    record.Query("INSERT INTO T_OVERLAY(OVL_FONT_FACE,OVL_FONT_SIZE,OVL_XPOS,OVL_YPOS,OVL_SOURCE_NAME,"
                 "OVL_SOURCE_OPERATOR,OVL_SOURCE_POSITION,OVL_PRESET,OVL_DATE,OVL_TIME,OVL_USER_TEXT,"
                 "OVL_SINGLE_LINE)VALUES (%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d);",
                 o.fontFace, o.fontSize, o.xPos, o.yPos, Flag(o.showSourceName), Flag(o.showSourceOperator),
                 Flag(o.showSourcePosition), Flag(o.showPreset), Flag(o.showDate), Flag(o.showTime),
                 Flag(o.showUserText), Flag(o.singleLine));
}

// Made at the first call and shared by reference, so a change made through one caller, such as the
// settings dialog, is seen by the others.
SSettingsValues& SettingsValues()
{
    static SSettingsValues values;
    return values;
}

void LoadSettingsValues(CDBLink* link, const std::string& programFolder, SSettingsValues& values,
                        SMainSettings& main)
{
    values.introVideoPath = ResolveIntroVideo(link, programFolder);
    // Reset first, so that after a failed load `main` holds defaults and nothing from an earlier
    // load. The fields of `values` copied below keep what they had in that case.
    main = SMainSettings();
    if (LoadMainSettings(link, main))
    {
        values.lastLoopLocation = main.lastLoopLocation;
        values.audioSamplingRate = main.audioSamplingRate;
    }
    // The result is not needed: without a stored row the overlay settings stay as they were.
    LoadOverlaySettings(link, values.overlay);
    values.aviClusterCount = LoadNamedInt(link, "avi_cluster_count", -1);
    values.aviTimeReset = LoadNamedInt(link, "avi_time_reset", 2000);
}

// Only builds the path and, unlike ResolveFilePath, does not check that the file exists. With the
// program in "/opt/app", a setting of "lib/a.so" gives "/opt/app/lib/a.so", an absolute setting is
// returned unchanged, and a missing or empty one gives the library name in the program's folder.
std::string LibraryPathSetting(CDBLink* link, const char* name, const char* libraryName,
                               const std::string& programFolder)
{
    std::string folder = programFolder;
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    std::string value;
    // The null test must come first, as it keeps LoadNamedText from being called without a
    // database.
    if (link == nullptr || !LoadNamedText(link, name, value) || value.empty())
        return folder + libraryName;
    return value[0] == '/' ? value : folder + value;
}
