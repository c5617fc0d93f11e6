// Helpers of the database tests: the sqlite3 tool as an outside reader and
// writer of the files the layer opens.
#pragma once

#include "tests/support/TempDir.h"

#include <string>

// Runs SQL on a file through the sqlite3 tool; returns its output with the
// final line feed removed.
inline std::string Sqlite3(const std::string& file, const std::string& sql, int* status = nullptr)
{
    TempDir scratch;
    WriteFileText(scratch.File("in.sql"), sql);
    std::string out = RunCommand("sqlite3 -batch '" + file + "' < '" + scratch.File("in.sql") + "' 2>&1", status);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}
