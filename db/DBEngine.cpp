// Engine adapters over SQLite 3. Version 2 keeps the SQLite 2.8
// generation's behaviour that callers see -- its SQL function set and its
// change count (rows changed by the last exec, 0 for a query) -- on the
// SQLite 3 engine, and opens an SQLite 2 file read-only through the reader
// of SQLite2Engine.cpp. Version 31 opens through the cancellable file layer.
#include "db/DBEngine.h"

#include "db/DBDefs.h"
#include "db/DBFunctions.h"
#include "db/OverlappedFileLayer.h"
#include "db/SQLite2Engine.h"
#include "platform/CEvent.h"

#include <sqlite3.h>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// File headers of the two engine generations.
constexpr char kSQLite2Header[] = "** This file contains an SQLite 2.1 database **"; // 47 + NUL = 48 bytes
constexpr char kSQLite3Header[] = "SQLite format 3";                                 // 15 + NUL = 16 bytes
// The sizes include the terminating NUL, which is part of both headers on disk, so
// DetectDatabaseFile compares it too.
static_assert(sizeof kSQLite2Header == 48);
static_assert(sizeof kSQLite3Header == 16);

char* EngineText(const std::string& text)
{
    // The text must come from SQLite's allocator, because FreeErrorText releases it with
    // sqlite3_free. The "%s" keeps percent signs in a path or message literal.
    return sqlite3_mprintf("%s", text.c_str());
}

bool FileExistsReadable(const char* path)
{
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

int ForwardBusy(void* context, int count)
{
    auto* ops = static_cast<DBEngineOps*>(context);
    // Without a hook, 0 tells SQLite to stop retrying and report the database as busy.
    return ops->busyHook ? ops->busyHook(ops->busyContext, count) : 0;
}

int ForwardAuthorizer(void* context, int action, const char* a, const char* b, const char* c, const char* d)
{
    auto* ops = static_cast<DBEngineOps*>(context);
    return ops->authorizer ? ops->authorizer(ops->authorizerContext, action, a, b, c, d) : SQLITE_OK;
}

// The open path shared by all three versions. SQLite keeps ops as the context of its callbacks, so
// ops must stay at the same address while the handle is open. The authorizer and busy hook have to
// be set beforehand, since a null one is not installed on the SQLite 3 handle.
int OpenV3(DBEngineOps* ops, const char* path, int flags, char** errorText, CEvent* cancel, int journalCode,
           int version)
{
    if (errorText)
        *errorText = nullptr;
    const bool readOnly = (flags & SQLITE_OPEN_READONLY) != 0;
    const bool memory = strcasecmp(path, ":memory:") == 0;
    // This failure leaves *errorText null, so a caller cannot count on a text after a 0.
    if (readOnly && !memory && !FileExistsReadable(path))
        return 0;
    // A missing or empty file is not taken for SQLite 2 and goes on to the SQLite 3 open below,
    // which may create it when writing is allowed.
    if (!memory && DetectDatabaseFile(path) == DBFileKind::SQLite2)
    {
        if (version != kDBEngineV2)
        {
            if (errorText)
                *errorText = EngineText(std::string("'") + path +
                                        "' is an SQLite 2 database: only engine version 2 reads it");
            return 0;
        }
        ops->enginePath = std::string(path).substr(0, 511);
        if (!OpenSQLite2File(ops, path, errorText))
        {
            ops->enginePath.clear();
            return 0;
        }
        // This branch returns without installing the busy handler or applying the journal mode.
        RegisterDBFunctions(ops->handle, ops);
        InstallSQLite2Authorizer(ops);
        return 1;
    }
    ops->enginePath = std::string(path).substr(0, 511);
    const char* vfs = nullptr;
    // If the layer cannot be registered, vfs stays null and SQLite opens the file through its
    // default file layer.
    if (version == kDBEngineV3Overlapped && RegisterOverlappedFileLayer() == SQLITE_OK)
        vfs = GetOverlappedFileLayerName();
    sqlite3* db = nullptr;
    int openFlags = readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    int rc = sqlite3_open_v2(path, &db, openFlags, vfs);
    if (rc != SQLITE_OK)
    {
        // The message belongs to the handle, so it is copied before the close. SQLite usually
        // returns a handle even when the open fails, and that handle must be closed too; closing
        // null does nothing.
        if (errorText)
            *errorText = EngineText(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close(db);
        ops->enginePath.clear();
        return 0;
    }
    ops->handle = db;
    ops->generation = 3;
    RegisterDBFunctions(db, ops);
    if (ops->authorizer)
        sqlite3_set_authorizer(db, ForwardAuthorizer, ops);
    // Installed before the journal statement, so that waiting on a lock there can already go
    // through the hook.
    if (ops->busyHook)
        sqlite3_busy_handler(db, ForwardBusy, ops);
    if (const char* journal = JournalModeStatement(journalCode))
        sqlite3_exec(db, journal, nullptr, nullptr, nullptr); // the mode is a wish, not a condition
    if (version == kDBEngineV3Overlapped && cancel)
        SetOverlappedCancelEvent(db, cancel);
    return ops->handle ? 1 : 0;
}

int OpenFunctionSet2(DBEngineOps* ops, const char* path, int flags, char** errorText, CEvent* cancel,
                     int journalCode)
{
    // Set before opening, because OpenV3 passes ops on to RegisterDBFunctions.
    ops->functionSet = 2;
    return OpenV3(ops, path, flags, errorText, cancel, journalCode, kDBEngineV2);
}

int OpenFunctionSet3(DBEngineOps* ops, const char* path, int flags, char** errorText, CEvent* cancel,
                     int journalCode)
{
    ops->functionSet = 3;
    return OpenV3(ops, path, flags, errorText, cancel, journalCode, kDBEngineV3);
}

int OpenOverlapped(DBEngineOps* ops, const char* path, int flags, char** errorText, CEvent* cancel,
                   int journalCode)
{
    ops->functionSet = 3;
    return OpenV3(ops, path, flags, errorText, cancel, journalCode, kDBEngineV3Overlapped);
}

int IsOpen(const DBEngineOps* ops)
{
    return ops->handle != nullptr;
}

void CloseEngine(DBEngineOps* ops)
{
    // With statements still unfinalized, sqlite3_close_v2 puts off the real close until they are
    // gone, so the handle can be forgotten at once. A null handle is accepted.
    sqlite3_close_v2(ops->handle);
    ops->handle = nullptr;
    ops->generation = 0;
    ops->enginePath.clear();
}

int Exec(DBEngineOps* ops, const char* statement, DBEngineOps::RowCallback callback, void* context,
         char** errorText)
{
    // Stored before the run, so the text is already current while the statement executes. An empty
    // statement keeps the previous text.
    if (*statement)
        ops->lastStatement = statement;
    if (ops->generation == 2)
    {
        // An SQLite 2 file is open read-only, so there are no changed rows to count.
        ops->lastChanges = 0;
        return ExecSQLite2(ops, statement, callback, context, errorText);
    }
    // The difference of the running totals covers every statement in the text, including rows
    // changed by triggers: 10 before and 13 after gives 3, and a query gives 0.
    sqlite3_int64 before = sqlite3_total_changes64(ops->handle);
    int rc = sqlite3_exec(ops->handle, statement, callback, context, errorText);
    ops->lastChanges = static_cast<int>(sqlite3_total_changes64(ops->handle) - before);
    return rc;
}

// Generation 2 counted the rows changed by the last exec: 0 for a query.
int ChangesV2(DBEngineOps* ops)
{
    return ops->lastChanges;
}

int ChangesV3(DBEngineOps* ops)
{
    // SQLite keeps the count of the latest INSERT, UPDATE or DELETE, so after a query this still
    // gives the earlier number, unlike ChangesV2.
    return sqlite3_changes(ops->handle);
}

void FreeErrorText(char* text)
{
    sqlite3_free(text);
}

bool InTransaction(DBEngineOps* ops)
{
    // SQLite turns autocommit off at BEGIN and on again once the transaction ends, including when
    // an error makes the engine roll back by itself.
    return ops->handle && !sqlite3_get_autocommit(ops->handle);
}
} // namespace

// Touches only the function slots, leaving the handle and the hooks as they are. An unknown
// version returns before any slot is changed.
bool FillEngineOps(DBEngineOps& ops, int engineVersion)
{
    switch (engineVersion)
    {
    case kDBEngineV2:
        ops.open = OpenFunctionSet2;
        ops.changes = ChangesV2;
        break;
    case kDBEngineV3:
        ops.open = OpenFunctionSet3;
        ops.changes = ChangesV3;
        break;
    case kDBEngineV3Overlapped:
        ops.open = OpenOverlapped;
        ops.changes = ChangesV3;
        break;
    default:
        return false;
    }
    ops.isOpen = IsOpen;
    ops.close = CloseEngine;
    ops.exec = Exec;
    ops.freeErrorText = FreeErrorText;
    ops.inTransaction = InTransaction;
    return true;
}

DBFileKind DetectDatabaseFile(const std::string& path)
{
    if (path.empty())
        return DBFileKind::Unreadable;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return DBFileKind::Unreadable;
    char head[255];
    ssize_t n = ::read(fd, head, sizeof head);
    ::close(fd);
    // The sizes are cast to signed so that a failed read, -1, compares as too short; unsigned, it
    // would become a huge length and the comparison would use unfilled bytes. A failed or short
    // read thus ends as Unknown.
    if (n >= static_cast<ssize_t>(sizeof kSQLite2Header) &&
        std::memcmp(head, kSQLite2Header, sizeof kSQLite2Header) == 0)
        return DBFileKind::SQLite2;
    if (n >= static_cast<ssize_t>(sizeof kSQLite3Header) &&
        std::memcmp(head, kSQLite3Header, sizeof kSQLite3Header) == 0)
        return DBFileKind::SQLite3;
    return DBFileKind::Unknown;
}

const char* JournalModeStatement(int journalCode)
{
    switch (journalCode)
    {
    case kDBJournalDelete:
        return "PRAGMA journal_mode = DELETE;";
    case kDBJournalTruncate:
        return "PRAGMA journal_mode = TRUNCATE;";
    case kDBJournalMemory:
        return "PRAGMA journal_mode = MEMORY;";
    case kDBJournalWal:
        return "PRAGMA journal_mode = WAL;";
    case kDBJournalOff:
        return "PRAGMA journal_mode = OFF;";
    // OpenV3 runs no statement when it gets null.
    case kDBJournalNone:
        return nullptr;
    default:
        return "PRAGMA journal_mode = PERSIST;";
    }
}
