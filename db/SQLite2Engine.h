// The engine-generation-2 reader of a link: an SQLite 2.1 file answered
// read-only through SQLite 3 (see SQLite2Engine.cpp).
#pragma once

#include "db/DBEngineOps.h"

// Opens the SQLite 2 file at path for ops: 1 on success, 0 with an
// engine-allocated text in *errorText. Sets the handle and generation 2.
int OpenSQLite2File(DBEngineOps* ops, const char* path, char** errorText);

// Makes the handle refuse, already when a statement is prepared, every
// action that would write; ops' own authorizer, when set, decides the rest.
void InstallSQLite2Authorizer(DBEngineOps* ops);

// Runs statements on an SQLite 2 file's handle as sqlite3_exec does, but
// refuses every statement that would write with SQLITE_READONLY.
int ExecSQLite2(DBEngineOps* ops, const char* statement, DBEngineOps::RowCallback callback, void* context,
                char** errorText);

// The collation of an SQLite 2 column that is not declared as text: values
// that look like numbers compare as numbers and sort before other text.
extern const char kSQLite2NumericCollation[];
