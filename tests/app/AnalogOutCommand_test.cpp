// Which device library the analog-output command loads: never one found
// by a search path.
#include "app/AnalogOutCommand.h"

#include "app/CSettingsDatabase.h"
#include "app/SettingsRecords.h"
#include "db/CDBLocalLink.h"
#include "tests/app/SettingsDbTestUtil.h"
#include "tests/support/Oracle.h"

#include <gtest/gtest.h>

// Checks how a library setting becomes the path to load, on a settings database that the tests
// edit between calls. An absolute value is kept, a relative one goes under the program folder, and
// a missing or empty one gives the default name in that folder. AnalogOutLibraryPath has its key
// and default built in, while LibraryPathSetting takes both from the caller.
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
        // Removing the row of the case before makes a null value a truly missing setting and
        // leaves no case with two rows.
        Sqlite(path, "DELETE FROM T_SETTINGS2 WHERE ST2_NAME='analog_out_library';");
        if (row.value != nullptr)
            Sqlite(path, std::string("INSERT INTO T_SETTINGS2 VALUES('analog_out_library','") + row.value + "');");
        EXPECT_EQ(row.expected, AnalogOutLibraryPath(&link, "/opt/qb"));
    }
    // Without a link there is no setting to read, so the default applies.
    EXPECT_EQ("/opt/qb/liborvane2klib.so", AnalogOutLibraryPath(nullptr, "/opt/qb"));
    EXPECT_EQ("/opt/qb/liborvane2klib.so", AnalogOutLibraryPath(nullptr, "/opt/qb/")) << "one separator";
}

// The picture-database client library comes from its own setting the same
// way.
TEST(LibraryPathSetting, PictureDatabaseClient)
{
    QB_REQUIRE_TOOLS("sqlite3");
    TempDir dir;
    const std::string path = dir.File("config.dat");
    CRecordingNotifier notifier;
    CDBLocalLink link;
    CSettingsDatabase db(link, notifier);
    ASSERT_TRUE(db.OpenSettingsDatabase(path));
    // No row exists yet, so the default name is used. The insert and the update below must each
    // show in the next call, so an answer kept from an earlier call would fail here.
    EXPECT_EQ(LibraryPathSetting(&link, "picture_db_library", "libKDWrapper.so", "/opt/qb"),
              "/opt/qb/libKDWrapper.so");
    Sqlite(path, "INSERT INTO T_SETTINGS2 VALUES('picture_db_library','kd/libKDWrapper.so');");
    EXPECT_EQ(LibraryPathSetting(&link, "picture_db_library", "libKDWrapper.so", "/opt/qb"),
              "/opt/qb/kd/libKDWrapper.so");
    Sqlite(path, "UPDATE T_SETTINGS2 SET ST2_VALUE='/srv/libKD.so' WHERE ST2_NAME='picture_db_library';");
    EXPECT_EQ(LibraryPathSetting(&link, "picture_db_library", "libKDWrapper.so", "/opt/qb"), "/srv/libKD.so");
}
