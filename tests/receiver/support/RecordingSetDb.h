// A recording-set database as the program writes it, made with sqlite3:
// the recorder's file table and one row per recording.
#pragma once

#include "tests/support/TempDir.h"

#include <cstdint>
#include <string>
#include <vector>

struct RecordingSetEntry
{
    std::string name; // file or "loop\recording"
    int64_t beginUt;  // whole seconds, as the table keeps them
    int64_t endUt;
};

// Writes `entries` into a new database at `db`, in this order; false when
// sqlite3 fails.
inline bool WriteRecordingSetDb(const std::string& db, const std::vector<RecordingSetEntry>& entries)
{
    std::string sql = "CREATE TABLE T_FILE_DATA (FD_ID INTEGER PRIMARY KEY,FD_NAME TEXT NOT NULL,FD_OWNER TEXT,"
                      "FD_CREATION_PLACE TEXT,FD_SYSTEM_USER TEXT,FD_CAMERA_NAME TEXT,FD_CAMERA_ID INTEGER,"
                      "FD_CREATION_TIME INTEGER,FD_V_MATERIAL_BEGIN INTEGER NOT NULL,FD_V_MATERIAL_END INTERGER,"
                      "FD_ORIGIN_FILE TEXT,FD_DESCRIPTION TEXT,FD_TRIGER_ID INTEGER,FD_SENSOR_ID INTEGER,"
                      "FD_ALARM_CODE INTEGER);";
    for (const RecordingSetEntry& e : entries)
        sql += "INSERT INTO T_FILE_DATA (FD_NAME,FD_CAMERA_ID,FD_V_MATERIAL_BEGIN,FD_V_MATERIAL_END) VALUES ('" +
               e.name + "', 0, " + std::to_string(e.beginUt) + ", " + std::to_string(e.endUt) + ");";
    int status = 0;
    RunCommand("sqlite3 '" + db + "' \"" + sql + "\"", &status);
    return status == 0;
}
