// A scoped transaction on a link. The destructor ends a transaction that
// is still open: it commits only when `commitAtEnd` was given, the work
// was not marked failed (SetFailed) and no exception is unwinding;
// otherwise it rolls back. A transaction whose Begin failed does nothing.
// Begin, Commit and Rollback return kDBOk or the failure's DBResult:
// kDBNotConnected without a usable link, kDBMissing when there is no open
// transaction to end (or one is open already for Begin), otherwise the
// statement's code.
#pragma once

#include <string>

class CDBLink;

class CDBTransaction
{
public:
    CDBTransaction(CDBLink* link, bool beginNow = true, const char* name = nullptr, bool exclusive = false,
                   bool commitAtEnd = true);
    ~CDBTransaction();
    CDBTransaction(const CDBTransaction&) = delete;
    CDBTransaction& operator=(const CDBTransaction&) = delete;

    int Begin();
    int Commit();
    int Rollback();
    // The guarded work failed: the destructor rolls back.
    void SetFailed() { m_failed = true; }
    bool IsBegun() const { return m_begun; }

private:
    int Run(const char* withName, const char* withoutName);

    CDBLink* m_link; // null when the transaction is not usable
    bool m_begun = false;
    bool m_exclusive;
    bool m_commitAtEnd;
    bool m_failed = false;
    int m_uncaught;
    std::string m_name; // at most 253 characters
};
