// Result codes, engine versions and journal modes of the database layer,
// and the layer's own log hook. The layer logs only through the hook; the
// application installs none, so its lines go nowhere unless a tool or a
// test asks for them.
#pragma once

#include <cstdarg>

#define QB_DB_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

// Results of links and record sets, the one convention of this folder:
// an action at the folder's boundary (a statement, a row written, a
// statement built) returns int, kDBOk (0) for success and a DBResult for
// a failure; DBResultText gives its text. The failure codes are positive,
// unlike the negative codes of the other folders: below 1000 they are
// SQLite's own result codes, passed through unchanged, and the layer's
// codes from 1002 on appear in its log lines and error reports, which
// readers of those logs rely on. A function that answers a question (is
// there a next row, does the table exist, is the link connected) returns
// bool instead and says so at its declaration. Opening a link and the
// schema upkeep (CDBLocalLink::Open and Connect, CDBLink::EnsureObject and
// UpgradeTable, CopyTable, CopyDatabase) answer bool too: every caller
// only branches on success, and a failed statement is logged by the link.
enum DBResult : int
{
    kDBOk = 0,
    kDBBusy = 5,              // SQLITE_BUSY
    kDBLocked = 6,            // SQLITE_LOCKED
    kDBIoError = 10,          // SQLITE_IOERR, also a statement refused after a cancel
    kDBNotConnected = 1002,   // "Missing connection"
    kDBLockTimeout = 1003,    // the link's lock was not obtained in time
    kDBMissing = 1004,        // statement, current row, table or columns missing
    kDBFormatFailed = 1005,   // "Buffer too small": the statement could not be formatted
    kDBNoPrimaryKey = 1006,   // the primary key cannot be determined
    kDBUnsupported = 1008,    // CDBLink::UnsupportedCommand
};

// Engine versions a link can be asked for. Version 2 names the SQLite 2.8
// generation every caller asks for; it runs on SQLite 3 with the SQL
// functions and change counting of that generation, and reads an SQLite 2
// file read-only through the layer's own reader of that format.
constexpr int kDBEngineDetect = -1;
constexpr int kDBEngineV2 = 2;
constexpr int kDBEngineV3 = 3;
constexpr int kDBEngineV3Overlapped = 31; // SQLite 3 over the cancellable file layer

// Journal-mode codes of Connect.
enum DBJournalMode : int
{
    kDBJournalDelete = 1,
    kDBJournalTruncate = 2,
    kDBJournalPersist = 3, // also every code not listed here
    kDBJournalMemory = 4,
    kDBJournalWal = 5,
    kDBJournalOff = 6,
    kDBJournalNone = 100, // leave the engine's mode alone
};

// The busy time-out every owner opens its database with.
constexpr int kDBDefaultBusyTimeoutMs = 3000;

// The layer's log hook: level 0 debug detail .. 4 failure. Process-wide.
using DBLogHook = void (*)(int level, const char* text);
void SetDBLogHook(DBLogHook hook);
DBLogHook GetDBLogHook();
// Formats into 1023 characters (longer messages are dropped), turns every
// '%' into '@' and hands the line to the hook, if one is installed.
void DBLog(int level, const char* format, ...) QB_DB_PRINTF(2, 3);

// Statements that take at least this many ms are logged at level 1; -1
// (the start value) switches the timing off. Process-wide.
void SetDBSlowStatementThreshold(int ms);
int GetDBSlowStatementThreshold();

// A short text for a result code of this layer or of the engine.
const char* DBResultText(int code);
