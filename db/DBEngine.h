// Engine adapters of the link: fills a DBEngineOps for an engine version,
// and tells the engine generation of a database file from its header.
#pragma once

#include "db/DBEngineOps.h"

#include <string>

// Fills the function slots for version 2, 3 or 31; false for any other.
bool FillEngineOps(DBEngineOps& ops, int engineVersion);

enum class DBFileKind
{
    Unreadable, // missing, not readable, or no path
    SQLite2,
    SQLite3,
    Unknown, // empty, failed read, or another format
};
DBFileKind DetectDatabaseFile(const std::string& path);

// The journal-mode statement of a journal code, or null for none.
const char* JournalModeStatement(int journalCode);
