// A settings database for the camera-control tests, made by the sqlite3
// tool from the program's own schema script, and the tool as the reader
// of what the code under test wrote.
#pragma once

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// Output of sqlite3 for one SQL text on a file, without the last line break;
// a failing statement fails the test.
inline std::string Sqlite(const std::string& file, const std::string& sql)
{
    int status = -1;
    std::string out = RunCommand("sqlite3 '" + file + "' \"" + sql + "\" 2>&1", &status);
    EXPECT_EQ(status, 0) << sql << ": " << out;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// Runs the schema script on a new file at `path` in one transaction (the
// script's hundreds of statements in one write); false with the tool's
// output in `error` when it fails.
inline bool MakeSettingsDatabase(const std::string& path, std::string& error)
{
    const char* root = std::getenv("QB_SOURCE_DIR");
    if (!root)
    {
        error = "QB_SOURCE_DIR is not set";
        return false;
    }
    int status = -1;
    error = RunCommand("(echo 'BEGIN;'; cat '" + std::string(root) +
                           "/app/resources/settings_schema.sql'; echo 'COMMIT;') | sqlite3 '" + path + "' 2>&1",
                       &status);
    return status == 0;
}
