// Which device library the analog-output command loads: never one found
// by a search path.
#include "app/AnalogOutCommand.h"

#include "app/CSettingsDatabase.h"
#include "db/CDBLocalLink.h"
#include "tests/app/SettingsDbTestUtil.h"
#include "tests/support/Oracle.h"

#include <gtest/gtest.h>

TEST(AnalogOutCommand, LibraryPathFromTheSetting)
{
    QB_REQUIRE_TOOLS("sqlite3");
    TempDir dir;
    const std::string path = dir.File("config.dat");
    CRecordingNotifier notifier;
    CDBLocalLink link;
    CSettingsDatabase db(link, notifier);
    ASSERT_TRUE(db.OpenSettingsDatabase(path));
    struct Row
    {
        const char* name;
        const char* value; // null: no row
        std::string expected;
    };
    const Row rows[] = {
        {"no setting", nullptr, "/opt/qb/liborvane2klib.so"},
        {"empty setting", "", "/opt/qb/liborvane2klib.so"},
        {"absolute path", "/usr/lib/orvane/liborvane2klib.so", "/usr/lib/orvane/liborvane2klib.so"},
        {"relative name", "dev/liborvane.so", "/opt/qb/dev/liborvane.so"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Sqlite(path, "DELETE FROM T_SETTINGS2 WHERE ST2_NAME='analog_out_library';");
        if (row.value != nullptr)
            Sqlite(path, std::string("INSERT INTO T_SETTINGS2 VALUES('analog_out_library','") + row.value + "');");
        EXPECT_EQ(row.expected, AnalogOutLibraryPath(&link, "/opt/qb"));
    }
    EXPECT_EQ("/opt/qb/liborvane2klib.so", AnalogOutLibraryPath(nullptr, "/opt/qb"));
    EXPECT_EQ("/opt/qb/liborvane2klib.so", AnalogOutLibraryPath(nullptr, "/opt/qb/")) << "one separator";
}
