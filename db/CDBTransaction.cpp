// Scoped transactions: begun at construction, ended at destruction.
#include "db/CDBTransaction.h"

#include "db/CDBLink.h"
#include "db/CDBRecord.h"

#include <exception>

// Runs a transaction through short-lived CDBRecord objects on the link, and on destruction commits
// or rolls back whatever is still open. Begin sets m_begun; Commit and Rollback share Run, which
// clears it only when the statement succeeds, so a failed commit leaves the transaction open for
// the rollback that follows.
CDBTransaction::CDBTransaction(CDBLink* link, bool beginNow, const char* name, bool exclusive, bool commitAtEnd)
    : m_link(link && link->IsConnected() ? link : nullptr), m_exclusive(exclusive), m_commitAtEnd(commitAtEnd),
      m_uncaught(std::uncaught_exceptions()), m_name(name ? std::string(name).substr(0, 253) : std::string())
{
    if (beginNow)
        Begin();
}

CDBTransaction::~CDBTransaction()
{
    if (!m_link || !m_begun)
        return;
    // Compared with the count taken at construction, so a guard created while an exception is
    // already unwinding can still commit: 1 then and 1 now passes, 0 then and 1 now does not.
    const bool success = m_commitAtEnd && !m_failed && std::uncaught_exceptions() <= m_uncaught;
    if (success && Commit() == kDBOk)
        return;
    Rollback(); // an open transaction never outlives its guard
}

int CDBTransaction::Begin()
{
    if (!m_link)
        return kDBNotConnected;
    if (m_begun)
        return kDBMissing;
    CDBRecord record(m_link);
    int rc = m_name.empty()
                 ? record.Query(m_exclusive ? "BEGIN EXCLUSIVE TRANSACTION;" : "BEGIN TRANSACTION;")
                 : record.Query(m_exclusive ? "BEGIN EXCLUSIVE TRANSACTION %s;" : "BEGIN TRANSACTION %s;",
                                m_name.c_str());
    if (rc != kDBOk)
    {
        // Without the link, later calls return kDBNotConnected and the destructor does nothing.
        m_link = nullptr;
        return rc;
    }
    m_begun = true;
    return kDBOk;
}

int CDBTransaction::Run(const char* withName, const char* withoutName)
{
    if (!m_link)
        return kDBNotConnected;
    if (!m_begun)
        return kDBMissing;
    CDBRecord record(m_link);
    int rc = m_name.empty() ? record.Query("%s", withoutName) : record.Query(withName, m_name.c_str());
    if (rc == kDBOk)
        m_begun = false;
    return rc;
}

int CDBTransaction::Commit()
{
    return Run("END TRANSACTION %s;", "END;");
}

int CDBTransaction::Rollback()
{
    return Run("ROLLBACK TRANSACTION %s;", "ROLLBACK;");
}
