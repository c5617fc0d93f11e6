// The abstract database link: one open database file behind one interface.
// Besides running statements for record sets it answers questions about
// the schema, builds a few SQL texts and keeps stored tables, indexes,
// views and triggers in line with the CREATE texts their owners hand in.
//
// Threads: any thread; statements are serialised by the link's lock, which
// its owner thread may take again (a statement run from a row callback or
// an SQL function of the same link does not deadlock).
#pragma once

#include "base/CLCTimedLock.h"

#include "db/DBDefs.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

class CDBRecord;

class CDBLink
{
public:
    CDBLink();
    virtual ~CDBLink();
    CDBLink(const CDBLink&) = delete;
    CDBLink& operator=(const CDBLink&) = delete;

    // The table a result column of `query` comes from, lower-case, or "".
    virtual std::string FindColumnTable(const char* query, const char* column);
    // The table's INTEGER PRIMARY KEY column, lower-case, or "" for none.
    virtual std::string GetPrimaryKey(const char* table);
    virtual bool LoadPrimaryKeys();
    virtual bool TableExists(const char* table);
    virtual int GetStatementCount() const { return m_statementCount.load(); }
    virtual bool IsConnected() const = 0;
    virtual void Close() = 0;
    virtual bool Reconnect() = 0;
    // Runs one statement text for `record` (which receives rows and, on
    // failure, the error object); `changes` gets the rows changed.
    // Returns a DBResult or the engine's code.
    virtual int SQLExec(CDBRecord* record, const char* statement, int& changes) = 0;
    virtual int UnsupportedCommand(int, int) { return kDBUnsupported; }
    virtual bool IsLocal() const { return true; }
    virtual std::string GetPath() const = 0;
    virtual std::string TablesQueryText();
    virtual std::string TableCountQueryText();
    virtual std::string TableInfoQueryText(const char* table);
    virtual std::string IndexListQueryText(const char* table);
    virtual std::string InsertQueryText(const char* table, const char* columns, const char* values);
    virtual std::string UpdateQueryText(const char* table, const char* assignments, const char* condition);
    virtual int GetLinkType() const = 0;
    virtual const char* GetEngineName() const = 0;

    bool ColumnExists(const char* table, const char* column);
    // 0 sound, 1 not connected, 2 the check could not run, 3 errors found
    // (appended to *errors after "Integrity errors: ").
    int CheckIntegrity(std::string* errors);
    // Brings an index, view or trigger in line with its CREATE text: equal
    // (after normalising) leaves it alone; different or missing, with
    // `apply`, drops and creates it. True when the object is now as the
    // text says; *changed tells whether the text was run.
    bool EnsureObject(const char* statement, bool apply, bool* changed);
    // The same for a table: a changed table is rebuilt inside one
    // savepoint, keeping the values (NULLs as NULL) of the columns both
    // definitions share; any failure leaves the old table and its rows.
    // A trigger statement is simply run.
    bool UpgradeTable(const char* statement, bool apply, bool* changed);

    int GetBusyTimeout() const { return m_busyTimeoutMs.load(); }
    int GetLastChanges() const { return m_lastChanges.load(); }

protected:
    // Takes the link lock within `ms`; re-entrant for the owning thread.
    bool LockLink(int ms);
    void UnlockLink();

    std::atomic<int> m_lastChanges{0};
    std::atomic<int> m_busyTimeoutMs{10000};
    std::atomic<int> m_statementCount{0};
    CDBRecord* m_currentRecord = nullptr; // guarded by m_linkLock

    std::mutex m_keysLock;
    bool m_primaryKeysLoaded = false;                 // guarded by m_keysLock
    std::map<std::string, std::string> m_primaryKeys; // guarded by m_keysLock

private:
    CLCTimedLock m_linkLock; // serialises Connect, Close and SQLExec
};
