// The link to one local SQLite database file (or ":memory:"). Every
// database of the program is opened through Open with engine version 2
// and a busy time-out of 3000 ms; the link then waits out the engine's
// busy answers for up to busy time-out + 3000 ms inside a statement.
#pragma once

#include "db/CDBLink.h"
#include "db/DBEngineOps.h"

#include <memory>
#include <string>

class CEvent;

struct DBConnectParams
{
    const char* path = nullptr; // UTF-8; null is taken as ""
    bool readOnly = false;
    int busyTimeoutMs = kDBDefaultBusyTimeoutMs;
    int engineVersion = kDBEngineV2;
    int journalCode = kDBJournalPersist;
};

class CDBLocalLink : public CDBLink
{
public:
    CDBLocalLink();
    ~CDBLocalLink() override;

    // Opens a database file: a writable path is created when missing; a
    // read-only open of a missing file fails. `journalCode` is not
    // consulted: the persist journal is always used, as everywhere.
    bool Open(const std::wstring& path, bool readOnly, int busyTimeoutMs, int engineVersion,
              int journalCode = kDBJournalPersist);
    bool Open(const std::string& utf8Path, bool readOnly, int busyTimeoutMs, int engineVersion,
              int journalCode = kDBJournalPersist);
    bool Open(const char* utf8Path, bool readOnly, int busyTimeoutMs, int engineVersion,
              int journalCode = kDBJournalPersist)
    {
        return Open(std::string(utf8Path ? utf8Path : ""), readOnly, busyTimeoutMs, engineVersion, journalCode);
    }
    // Connects without creating the file first; false on a connected link.
    bool Connect(const DBConnectParams& params);

    bool IsConnected() const override;
    void Close() override;
    bool Reconnect() override;
    int SQLExec(CDBRecord* record, const char* statement, int& changes) override;
    std::string GetPath() const override;
    // Asks the engine where each result column comes from, then falls back
    // to the tables the statement opens.
    std::string FindColumnTable(const char* query, const char* column) override;
    int GetLinkType() const override { return 1; }
    const char* GetEngineName() const override { return "SQLite"; }

    // The text of the last failed open (for example a damaged SQLite 2
    // file); "" after a successful one.
    std::string GetOpenErrorText() const;
    // The engine version the link was last connected with (-1 before).
    int GetEngineVersion() const { return m_engineVersion; }
    // Version 31 only: signalling it makes file I/O of the link fail and
    // the link refuse statements until it connects again. Null otherwise.
    CEvent* GetCancelEvent() const { return m_cancelEvent.get(); }

    // Makes `destination` a page-by-page copy of this database: tables,
    // rows, indexes, triggers and counters in one pass of the engine's
    // backup. Both links must be SQLite 3 and connected; false, with the
    // destination unchanged, when the engine refuses. Takes this link's
    // lock, then the destination's.
    bool CopyWholeInto(CDBLocalLink& destination);

    // How long users wait for the link's lock (busy time-out + 3000 after Open).
    int GetLockWait() const { return m_lockWaitMs; }

private:
    void SetOpenError(const std::string& text);
    static int RowCallback(void* context, int columns, char** values, char** names);
    static int BusyHandler(void* context, int count);

    DBEngineOps m_ops;             // guarded by the link lock
    uint64_t m_busyStart = 0;      // guarded by the link lock
    int m_lockWaitMs = 7000;
    int m_engineVersion = kDBEngineDetect;
    bool m_readOnly = false;
    std::string m_path;            // guarded by the link lock
    mutable std::mutex m_openErrorLock;
    std::string m_openError; // guarded by m_openErrorLock
    std::unique_ptr<CEvent> m_cancelEvent;
};
