// The local database link: connect and close under the link lock, the
// statement path with its row callback, and the busy handler that waits
// out another connection's lock for up to the lock wait.
#include "db/CDBLocalLink.h"

#include "base/CLCLogger.h"
#include "base/StringUtils.h"
#include "db/CDBRecord.h"
#include "db/CValueCipher.h"
#include "db/DBEngine.h"
#include "db/DBFunctions.h"
#include "platform/CEvent.h"

#include <sqlite3.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <thread>
#include <unistd.h>

namespace
{
// Close uses this fixed wait instead of m_lockWaitMs, so the time-out given to Open does not
// lengthen or shorten it.
constexpr int kCloseLockWaitMs = 7000;
// RowCallback drops a result row with more columns than this and lets the statement go on.
constexpr int kMaxColumns = 1024;

uint64_t NowMs()
{
    using namespace std::chrono;
    // The steady clock does not jump when the system time is set, so the differences taken in
    // SQLExec and BusyHandler stay meaningful.
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A statement as the layer's log may show it: the arguments of
// encrypt_aes are secrets, so such a statement is not shown at all.
std::string Loggable(const char* statement)
{
    if (!statement)
        return "";
    // The search ignores case because SQL function names do; "Encrypt_AES(...)" is hidden as well.
    if (strcasestr(statement, "encrypt_aes"))
        return "<statement with protected values>";
    return statement;
}

char* EncodeValue(void* /*link*/, const char* text, int format, int encoderId)
{
    // Fits ValueEncoder to the signature of the engine's hook; the link pointer is not needed.
    return ValueEncoder(text, format, encoderId);
}
} // namespace

CDBLocalLink::CDBLocalLink() = default;

CDBLocalLink::~CDBLocalLink()
{
    // Must happen here: in the base destructor this class's Close and m_ops would already be gone.
    Close();
}

bool CDBLocalLink::Open(const std::wstring& path, bool readOnly, int busyTimeoutMs, int engineVersion,
                        int journalCode)
{
    return Open(WStringToUtf8String(path), readOnly, busyTimeoutMs, engineVersion, journalCode);
}

bool CDBLocalLink::Open(const std::string& path, bool readOnly, int busyTimeoutMs, int engineVersion,
                        int /*journalCode*/)
{
    m_busyTimeoutMs = busyTimeoutMs;
    // The wait outlasts the busy time-out by 3 seconds: 3000 gives 6000 ms. It bounds both the
    // wait for the link lock and the retries of BusyHandler, and it is set before Connect because
    // Connect already uses it.
    m_lockWaitMs = busyTimeoutMs + 3000;
    if (strcasecmp(path.c_str(), ":memory:") != 0)
    {
        if (!readOnly)
        {
            // There is no O_TRUNC, so an existing database keeps its content; the call just makes
            // sure the file exists.
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0)
                ::close(fd); // a failure shows at the engine's open
        }
        if (::access(path.c_str(), F_OK) != 0)
        {
            // The file has no name the engine could open (a missing file).
            DBLog(3, "Conversion to short file path failed errno(%u).", static_cast<unsigned>(errno));
            SetOpenError("Cannot open database file '" + path + "': " + std::strerror(errno));
            return false;
        }
    }
    DBConnectParams params;
    // The pointer borrows from `path`, which outlives the Connect call below.
    params.path = path.c_str();
    params.readOnly = readOnly;
    params.busyTimeoutMs = busyTimeoutMs;
    params.engineVersion = engineVersion;
    params.journalCode = kDBJournalPersist;
    return Connect(params);
}

bool CDBLocalLink::Connect(const DBConnectParams& params)
{
    if (!LockLink(m_lockWaitMs))
    {
        DBLog(3, "Connect: Cannot lock link object on %s", GetPath().c_str());
        return false;
    }
    m_busyTimeoutMs = params.busyTimeoutMs;
    m_engineVersion = params.engineVersion;
    m_readOnly = params.readOnly;
    m_path = params.path ? params.path : "";
    // Before the first connect and after Close the function pointers in m_ops are null, so the
    // pointer is tested before it is called.
    if (m_ops.isOpen && m_ops.isOpen(&m_ops))
    {
        UnlockLink(); // a connected link must be closed first
        return false;
    }
    int version = m_engineVersion;
    if (version == kDBEngineDetect)
    {
        // ":memory:" has no file to inspect and takes the same route as an unreadable file, ending
        // with the default version below.
        DBFileKind kind = strcasecmp(m_path.c_str(), ":memory:") == 0 ? DBFileKind::Unreadable
                                                                         : DetectDatabaseFile(m_path);
        if (kind == DBFileKind::Unreadable)
        {
            version = kDBEngineV2;
            DBLog(2, "Database version auto detect set to default - file not exists");
        }
        else if (kind == DBFileKind::Unknown)
        {
            DBLog(3, "Database version auto detect failed - unknown file format");
            SetOpenError("Unknown database file format: " + m_path);
            UnlockLink();
            return false;
        }
        else
            version = kind == DBFileKind::SQLite2 ? kDBEngineV2 : kDBEngineV3;
    }
    // m_ops is filled for the chosen version first; the hooks below are added to it afterwards,
    // and then open receives the complete set.
    if (!FillEngineOps(m_ops, version))
    {
        UnlockLink();
        return false;
    }
    if (version == kDBEngineV3Overlapped)
    {
        // The event survives between connections. It is reset here because SQLExec refuses
        // statements as long as it is set, and an old signal would block the new connection.
        if (!m_cancelEvent)
            m_cancelEvent = std::make_unique<CEvent>(false);
        else
            m_cancelEvent->Reset();
    }
    m_ops.regexpMatcher = RegexpMatcher;
    // The contexts are raw pointers to this link; they stay valid because a link cannot be copied
    // and its destructor closes the engine.
    m_ops.regexpContext = this;
    m_ops.busyHook = BusyHandler;
    m_ops.busyContext = this;
    m_ops.valueEncoder = EncodeValue;
    m_ops.valueEncoderContext = this;
    {
        // The new file may hold other tables, so the next GetPrimaryKey has to load the keys
        // again. This nests m_keysLock inside the link lock; other code must keep that order.
        std::scoped_lock keys(m_keysLock);
        m_primaryKeysLoaded = false;
    }
    char* errorText = nullptr;
    int ok = m_ops.open(&m_ops, m_path.c_str(), m_readOnly ? 1 : 6, &errorText,
                        version == kDBEngineV3Overlapped ? m_cancelEvent.get() : nullptr, params.journalCode);
    // The engine's open reports success as 1, not as SQLITE_OK, which is 0.
    if (ok != 1)
    {
        if (errorText)
        {
            DBLog(4, "%s: %s", m_path.empty() ? "n/a" : m_path.c_str(), errorText);
            SetOpenError(errorText);
        }
        else
        {
            DBLog(4, "Failed to open local database file (%s)", m_path.c_str());
            SetOpenError("Failed to open local database file (" + m_path + ")");
        }
        if (errorText && std::strstr(errorText, "SQLite 2") && HasAppLog())
            AppLog().Log(LogLevel::Error, "%s", errorText); // the operator learns why the recorder's file did not open
        // The engine allocated this text, so its own function frees it, after the log and
        // SetOpenError have used it.
        if (errorText)
            m_ops.freeErrorText(errorText);
    }
    else
        SetOpenError("");
    UnlockLink();
    return ok == 1;
}

bool CDBLocalLink::CopyWholeInto(CDBLocalLink& destination)
{
    // The lock is re-entrant, so copying a link onto itself would get past both locks; it is
    // refused up front.
    if (&destination == this || !LockLink(m_lockWaitMs))
        return false;
    // Both waits are timed, so two links copying into each other at the same moment end with a
    // time-out instead of a lasting deadlock.
    if (!destination.LockLink(destination.m_lockWaitMs))
    {
        UnlockLink();
        return false;
    }
    bool copied = false;
    if (IsConnected() && destination.IsConnected() && m_ops.generation == 3 && destination.m_ops.generation == 3 &&
        m_ops.handle != nullptr && destination.m_ops.handle != nullptr)
    {
        if (sqlite3_backup* backup = sqlite3_backup_init(destination.m_ops.handle, "main", m_ops.handle, "main"))
        {
            // -1 asks for all remaining pages in this one call.
            const int step = sqlite3_backup_step(backup, -1);
            // The finish call comes first because it must run whatever the step returned, to free
            // the backup object. Its result alone is not enough: a step that ended busy or locked
            // still lets finish return SQLITE_OK, so SQLITE_DONE is required too.
            copied = sqlite3_backup_finish(backup) == SQLITE_OK && step == SQLITE_DONE;
        }
    }
    destination.UnlockLink();
    UnlockLink();
    return copied;
}

bool CDBLocalLink::IsConnected() const
{
    return m_ops.isOpen && m_ops.isOpen(&m_ops);
}

void CDBLocalLink::Close()
{
    if (!LockLink(kCloseLockWaitMs))
    {
        DBLog(3, "Close [timeout: %d ms]: Cannot lock link object: %s", kCloseLockWaitMs, GetPath().c_str());
        return;
    }
    if (m_ops.close && m_ops.isOpen && m_ops.isOpen(&m_ops))
        m_ops.close(&m_ops);
    // Clearing the function pointers makes IsConnected false and lets a later Connect start from
    // an empty set.
    m_ops = DBEngineOps{};
    m_path.clear();
    UnlockLink();
}

bool CDBLocalLink::Reconnect()
{
    std::string path;
    {
        if (!LockLink(m_lockWaitMs))
            return false;
        // Copied because Close clears m_path, and the parameters for Connect point into the text.
        path = m_path;
        UnlockLink();
    }
    // The path is empty after Close or before the first connect, so there is nothing to reconnect
    // to.
    if (path.empty())
        return false;
    Close();
    DBConnectParams params;
    params.path = path.c_str();
    // These settings survive Close, so the new connection is opened with the same ones as the
    // last.
    params.readOnly = m_readOnly;
    params.busyTimeoutMs = m_busyTimeoutMs;
    params.engineVersion = m_engineVersion;
    params.journalCode = kDBJournalPersist;
    return Connect(params);
}

std::string CDBLocalLink::GetPath() const
{
    if (!IsConnected())
        return "";
    // This is the path the engine holds, not the text passed to Open; an unconnected link answers
    // "".
    return m_ops.enginePath;
}

std::string CDBLocalLink::GetOpenErrorText() const
{
    // The error text has its own lock, so it can be read while a long statement holds the link
    // lock.
    std::scoped_lock lock(m_openErrorLock);
    return m_openError;
}

void CDBLocalLink::SetOpenError(const std::string& text)
{
    std::scoped_lock lock(m_openErrorLock);
    m_openError = text;
}

int CDBLocalLink::SQLExec(CDBRecord* record, const char* statement, int& changes)
{
    const int threshold = GetDBSlowStatementThreshold();
    // Taken before the lock, so the time reported for a slow statement includes the wait for other
    // threads. A negative threshold turns the measuring off.
    const uint64_t start = threshold >= 0 ? NowMs() : 0;
    if (!statement)
    {
        DBLog(3, "QueryMsg filed with code %d", kDBMissing);
        return kDBMissing;
    }
    if (!LockLink(m_lockWaitMs))
    {
        DBLog(3, "QueryMsg: Cannot lock link object: %s", GetPath().c_str());
        return kDBLockTimeout;
    }
    if (!IsConnected())
    {
        UnlockLink();
        return kDBNotConnected;
    }
    // Counted before the statement runs, so failed and cancelled ones are included; null
    // statements, lock time-outs and unconnected calls return earlier and are not.
    ++m_statementCount;
    changes = 0;
    // A statement run from inside a callback of this link keeps the outer
    // statement's record for when it returns.
    CDBRecord* outerRecord = m_currentRecord;
    m_currentRecord = record;
    if (m_cancelEvent && m_cancelEvent->IsSet())
    {
        DBLog(2, "SQLExec: Canceled due IO error (%s) on file: %s", Loggable(statement).c_str(), GetPath().c_str());
        m_currentRecord = outerRecord;
        UnlockLink();
        return kDBIoError;
    }
    char* errorText = nullptr;
    // The engine calls RowCallback for the result rows while this call runs, and the callback
    // finds its target through m_currentRecord. That is why the pointer is set before and put back
    // on each way out, before the unlock.
    int rc = m_ops.exec(&m_ops, statement, RowCallback, this, &errorText);
    if (rc == SQLITE_OK && !errorText)
    {
        changes = m_ops.changes(&m_ops);
        m_lastChanges = changes;
        m_currentRecord = outerRecord;
        if (threshold >= 0)
        {
            int elapsed = static_cast<int>(NowMs() - start);
            if (elapsed >= threshold)
                DBLog(1, "Q> %s [r:%d t:%d %03dms]", Loggable(statement).c_str(), changes, m_statementCount.load(),
                      elapsed);
        }
        UnlockLink();
        return kDBOk;
    }
    // An error text together with SQLITE_OK still counts as a failure; without this the caller
    // would receive a success code.
    if (rc == SQLITE_OK)
        rc = SQLITE_ERROR;
    const char* text = errorText ? errorText : sqlite3_errstr(rc);
    // Busy and locked answers are logged one level lower, as they come from contention rather than
    // from a broken statement.
    DBLog(rc == SQLITE_BUSY || rc == SQLITE_LOCKED ? 2 : 3, "SQLExec: %s(%d) (%s) on file: %s", text, rc,
          Loggable(statement).c_str(), GetPath().c_str());
    if (record)
    {
        auto error = std::make_unique<ErrorReport>();
        error->message = text;
        error->code = rc;
        error->statementCount = m_statementCount;
        error->sourceFile = __FILE__;
        error->line = __LINE__;
        record->SetError(std::move(error));
    }
    // Freed last, because `text` may point into it and is used by the log line and the error
    // report above.
    if (errorText)
        m_ops.freeErrorText(errorText);
    m_currentRecord = outerRecord;
    UnlockLink();
    return rc;
}

int CDBLocalLink::RowCallback(void* context, int columns, char** values, char** names)
{
    auto* link = static_cast<CDBLocalLink*>(context);
    if (columns == 0)
        return 0;
    if (columns < 0 || columns > kMaxColumns)
    {
        DBLog(3, "Incorrect column count: %d", columns);
        return 0;
    }
    // Read without locking, since the callback runs inside SQLExec, which holds the link lock.
    CDBRecord* record = link->m_currentRecord;
    if (!record)
    {
        DBLog(3, "Missing current record");
        return 0;
    }
    // The callback returns 0 on each path, also for rows it drops; another value would make the
    // engine abort the statement.
    record->AppendResultRow(columns, values, names);
    return 0;
}

int CDBLocalLink::BusyHandler(void* context, int count)
{
    auto* link = static_cast<CDBLocalLink*>(context);
    // `count` is the number of earlier calls for the same wait, so 0 is the first one: a short
    // pause that often suffices, with no log entry.
    if (count < 1)
    {
        SleepMs(100);
        return 1;
    }
    if (count == 1)
    {
        // The clock starts at the second call, so the first pause is not part of the elapsed time.
        link->m_busyStart = NowMs();
        DBLog(1, "Local client 0x%lX BUSY (%s, %s)", reinterpret_cast<unsigned long>(link),
              link->m_ops.enginePath.c_str(), Loggable(link->m_ops.lastStatement.c_str()).c_str());
        SleepMs(100);
        return 1;
    }
    uint64_t elapsed = NowMs() - link->m_busyStart;
    // With a lock wait of 6000 ms the elapsed time is about 100 at count 2 and grows by 300 per
    // call. At count 21 it is about 5800 and the handler sleeps again; at count 22 it is about
    // 6100 and it gives up.
    if (elapsed < static_cast<uint64_t>(link->m_lockWaitMs))
    {
        SleepMs(300);
        return 1;
    }
    DBLog(1, "Local client 0x%lX BUSY TIMEOUT (%s, %s) after %d ms", reinterpret_cast<unsigned long>(link),
          link->m_ops.enginePath.c_str(), Loggable(link->m_ops.lastStatement.c_str()).c_str(), static_cast<int>(elapsed));
    // 0 tells the engine to stop waiting, and the statement then fails as busy in SQLExec.
    return 0;
}

std::string CDBLocalLink::FindColumnTable(const char* query, const char* column)
{
    if (!IsConnected() || !query || !column)
        return "";
    std::string wanted = column;
    for (char& c : wanted)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string found;
    if (LockLink(m_lockWaitMs))
    {
        sqlite3_stmt* stmt = nullptr;
        // The query is only prepared, never stepped, so asking has no effect on the data.
        if (m_ops.handle && sqlite3_prepare_v2(m_ops.handle, query, -1, &stmt, nullptr) == SQLITE_OK && stmt)
        {
            for (int i = 0; i < sqlite3_column_count(stmt) && found.empty(); ++i)
            {
                std::string name = sqlite3_column_name(stmt, i) ? sqlite3_column_name(stmt, i) : "";
                for (char& c : name)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                size_t dot = name.find('.');
                // A result column may be named with its table: "Users.Name" is lowered to
                // "users.name", the dot is at 5, and "name" after it is compared with the wanted
                // column.
                bool match = name == wanted || (dot != std::string::npos && name.substr(dot + 1) == wanted);
                // This is null for a computed column; the part before the dot, if there is one,
                // then serves as the table name.
                const char* table = sqlite3_column_table_name(stmt, i);
                if (match && table)
                    found = table;
                else if (match && dot != std::string::npos)
                    found = name.substr(0, dot);
            }
        }
        // Also reached when preparing failed; finalizing a null statement does nothing.
        sqlite3_finalize(stmt);
        UnlockLink();
    }
    for (char& c : found)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The base method runs after the unlock and works through record queries, which take the link
    // lock for themselves.
    return found.empty() ? CDBLink::FindColumnTable(query, column) : found;
}
