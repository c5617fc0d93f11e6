// The settings records come from "config.dat", which any user can edit: the
// rows of T_SETTINGS, T_OVERLAY and T_SETTINGS2 are filled with values made
// from the input, read as the start-up reads them, written back as the
// shut-down writes them, and read again; what was written must read back
// the same.
//
// Input: fields separated by zero bytes, given to the columns of T_SETTINGS,
// then T_OVERLAY, then as values of the named T_SETTINGS2 rows. A field's
// first byte picks its type: 'i' integer, 'r' real, 'b' blob of the rest,
// 'n' NULL; anything else makes the whole field a text.
#include "app/CSettingsDatabase.h"
#include "app/CShellNotifier.h"
#include "app/SettingsRecords.h"
#include "app/SettingsSchemaScript.h"
#include "fuzz/FuzzSupport.h"
#include "db/CDBLocalLink.h"
#include "db/CDBRecord.h"

#include <sqlite3.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
class CQuietNotifier : public CShellNotifier
{
public:
    void ShowMessage(const std::string&, const std::string&) override {}
};

// Built once and kept for the whole process, so the schema script runs a single time. Rows, unlike
// the schema, are reset for each input. The column names are read from the finished tables, so a
// column added to the schema takes part without a change here.
struct Database
{
    CDBLocalLink link;
    std::vector<std::string> settingsColumns;
    std::vector<std::string> overlayColumns;

    Database()
    {
        link.Open(std::string(":memory:"), false, 3000, 2);
        CQuietNotifier notifier;
        CSettingsDatabase settings(link, notifier);
        // The notifier and the settings object live only for this call; the link and the two name
        // lists outlast it. The columns can be listed only after this step has made the tables.
        settings.UpdateSchema(IDR_SETTINGS_SCRIPT, &link, kSettingsScriptSubject, kSettingsScriptVersion);
        settingsColumns = Columns("T_SETTINGS");
        overlayColumns = Columns("T_OVERLAY");
    }

    // Gives the names in table order, which fixes the field each column receives. ID is left out
    // so that the row inserted with ID 1 keeps its key. A failed query aborts, since an empty list
    // would quietly leave the table unfuzzed.
    std::vector<std::string> Columns(const char* table)
    {
        std::vector<std::string> names;
        CDBRecord record(&link);
        if (record.Query("PRAGMA table_info(%Q);", table) != kDBOk)
            std::abort();
        for (; !record.IsEmpty(); record.Next())
            if (record.GetField("name").AsString() != "ID")
                names.push_back(record.GetField("name").AsString());
        return names;
    }
};

Database& TheDatabase()
{
    static Database database;
    return database;
}

// The SQL literal of one field.
std::string Literal(const std::string& field)
{
    // Two zero bytes in a row give an empty field; without this test substr(1) would throw on it.
    if (field.empty())
        return "''";
    const std::string rest = field.substr(1);
    switch (field[0])
    {
    case 'i':
        // Base 0 also takes hex and octal: "i0x10" gives 16, "i010" gives 8, and "i" alone gives
        // 0. Values out of range are clamped to the 64-bit limits.
        return std::to_string(std::strtoll(rest.c_str(), nullptr, 0));
    case 'r': {
        double value = std::strtod(rest.c_str(), nullptr);
        if (std::isnan(value))
            return "NULL";
        // SQL has no word for infinity; a literal too large for a double is read as one.
        if (std::isinf(value))
            return value > 0 ? "9e999" : "-9e999";
        char text[64];
        // Seventeen digits carry a double through text unchanged. A whole value such as "r5" comes
        // out as 5, which SQLite reads as an integer literal.
        std::snprintf(text, sizeof text, "%.17g", value);
        return text;
    }
    case 'b': {
        std::string hex = "X'";
        static const char kDigits[] = "0123456789abcdef";
        // Unsigned, so that bytes above 0x7F still index within kDigits: "bAz" becomes X'417a'.
        for (unsigned char c : rest)
        {
            hex += kDigits[c >> 4];
            hex += kDigits[c & 15];
        }
        return hex + "'";
    }
    case 'n':
        return "NULL";
    default: {
        // Quotes are doubled, so "don't" becomes 'don''t' and cannot end the literal early. The
        // result is null when memory runs out and must be released with sqlite3_free.
        char* quoted = sqlite3_mprintf("%Q", field.c_str());
        std::string out = quoted ? quoted : "NULL";
        sqlite3_free(quoted);
        return out;
    }
    }
}

void Check(bool condition)
{
    if (!condition)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InstallSilentLog();
    Database& db = TheDatabase();
    std::vector<std::string> fields;
    const std::string input(reinterpret_cast<const char*>(data), size);
    // The "<=" keeps the empty field after a closing zero byte: "a" and a zero give two fields,
    // and an empty input gives one. The cap bounds the work for each input.
    for (size_t start = 0; start <= input.size() && fields.size() < 256;)
    {
        size_t end = input.find('\0', start);
        if (end == std::string::npos)
            end = input.size();
        fields.push_back(input.substr(start, end - start));
        start = end + 1;
    }

    CDBRecord record(&db.link);
    // The database outlives the input, so old rows must go first. The UPDATEs below need the two
    // fresh rows; columns that get no field keep their defaults.
    record.Query("DELETE FROM T_SETTINGS; DELETE FROM T_OVERLAY; DELETE FROM T_SETTINGS2;"
                 "INSERT INTO T_SETTINGS(ID) VALUES(1); INSERT INTO T_OVERLAY(ID) VALUES(1);");
    size_t next = 0;
    // The index runs on through all three loops, so a short input leaves the later columns and
    // rows untouched. Literal already returns SQL, hence %s and not %Q.
    for (const std::string& column : db.settingsColumns)
        if (next < fields.size())
            record.Query("UPDATE T_SETTINGS SET \"%w\" = %s;", column.c_str(), Literal(fields[next++]).c_str());
    for (const std::string& column : db.overlayColumns)
        if (next < fields.size())
            record.Query("UPDATE T_OVERLAY SET \"%w\" = %s;", column.c_str(), Literal(fields[next++]).c_str());
    for (const char* name : {"player_intro", "avi_cluster_count", "avi_time_reset"})
        if (next < fields.size())
            record.Query("INSERT INTO T_SETTINGS2(ST2_NAME, ST2_VALUE) VALUES(%Q, %s);", name,
                         Literal(fields[next++]).c_str());

    SSettingsValues values;
    SMainSettings main;
    LoadSettingsValues(&db.link, "/nonexistent/", values, main);
    ReadLanguage(&db.link);
    int layout = 0, lastLayout = 0;
    ResolveStoredLayouts(main.layoutType, main.lastLayoutType, layout, lastLayout);
    // Holds for any stored layout numbers, however far out of range.
    Check(layout >= 0 && layout <= kMaxLayoutWithSixDisplays && lastLayout >= 0 &&
          lastLayout <= kMaxLayoutWithSixDisplays);
    PaintThemeToSetting(PaintThemeFromSetting(main.paintTheme));

    SaveMainSettings(&db.link, main);
    SaveOverlaySettings(&db.link, values.overlay);
    SMainSettings again;
    OverlaySettings overlay{};
    // Loaded into fresh objects and compared with the first load, not with the raw fields.
    Check(LoadMainSettings(&db.link, again));
    Check(LoadOverlaySettings(&db.link, overlay));
    Check(OverlaySettingsEqual(overlay, values.overlay));
    // The aspect flag is compared only as zero or non-zero, so 2 read back as 1 passes.
    Check(again.enableListener == main.enableListener && (again.keepAspectRatio != 0) == (main.keepAspectRatio != 0));
    Check(again.audioSamplingRate == main.audioSamplingRate && again.layoutType == main.layoutType &&
          again.lastLayoutType == main.lastLayoutType && again.topDisplay == main.topDisplay &&
          again.paintTheme == main.paintTheme);
    for (int i = 0; i < kSettingsDisplays; ++i)
        Check(again.displayFlags[i] == main.displayFlags[i] && again.displaySource[i] == main.displaySource[i]);
    Check(again.language == main.language && again.lastLoopLocation == main.lastLoopLocation &&
          again.recentDirectory == main.recentDirectory);
    return 0;
}
