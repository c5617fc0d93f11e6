/*
 * Runs a SELECT whose text comes from data on a private read-only connection and returns its rows
 * as text. Select checks the first keyword, opens the connection through Open on first use,
 * compiles the text, makes sure no second statement follows, and then steps it. The authorizer set
 * by Open acts while a text is compiled, the progress handler only while it runs. The connection
 * is kept for later calls until the destructor closes it.
 */
#include "db/CDBReadOnlyQuery.h"

#include <sqlite3.h>

#include <cctype>

namespace
{
// About 2 x 10^7 virtual-machine steps: far beyond any list query, a bound on
// one that loops.
constexpr int kProgressEvery = 1000;
constexpr int kProgressBudget = 20000;
constexpr int kMaxValueBytes = 1 << 20;

// SQLite asks this while it compiles a statement, so a denied action makes sqlite3_prepare_v2 fail
// before anything has run.
int Authorize(void*, int action, const char*, const char*, const char*, const char*)
{
    switch (action)
    {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_FUNCTION:
    // Reached by a recursive WITH nested inside the SELECT; a text that begins with WITH does not
    // pass the keyword check in Select.
    case SQLITE_RECURSIVE:
        return SQLITE_OK;
    default:
        return SQLITE_DENY;
    }
}

int Progress(void* context)
{
    int& calls = *static_cast<int*>(context);
    // A nonzero answer interrupts the running sqlite3_step, which then ends with an error. Call
    // 20001 is the first to give it.
    return ++calls > kProgressBudget ? 1 : 0;
}

// The first keyword of a statement text, upper-case, after spaces and
// comments.
std::string FirstWord(const char* sql)
{
    const char* p = sql;
    for (;;)
    {
        while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p)))
            ++p;
        if (p[0] == '-' && p[1] == '-')
        {
            while (*p != '\0' && *p != '\n')
                ++p;
            continue;
        }
        if (p[0] == '/' && p[1] == '*')
        {
            p += 2;
            while (*p != '\0' && !(p[0] == '*' && p[1] == '/'))
                ++p;
            // An unclosed comment stops at the terminating NUL, and p must not move past that.
            if (*p != '\0')
                p += 2;
            continue;
        }
        break;
    }
    std::string word;
    while (std::isalpha(static_cast<unsigned char>(*p)))
        word.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(*p++))));
    return word;
}

struct Statement
{
    sqlite3_stmt* handle = nullptr;
    ~Statement() { sqlite3_finalize(handle); }
};
} // namespace

const char* DBReadOnlyResultText(int result)
{
    switch (result)
    {
    case kReadOnlyOk:
        return "ok";
    case kReadOnlyNotOpen:
        return "the database cannot be opened for reading";
    case kReadOnlyRefused:
        return "the query is not one SELECT statement";
    case kReadOnlyFailed:
        return "the query failed";
    default:
        return "unknown result";
    }
}

CDBReadOnlyQuery::CDBReadOnlyQuery(std::string path) : m_path(std::move(path)) {}

CDBReadOnlyQuery::~CDBReadOnlyQuery()
{
    sqlite3_close_v2(m_db);
}

int CDBReadOnlyQuery::Open()
{
    if (m_db != nullptr)
        return kReadOnlyOk;
    if (m_path.empty())
        return kReadOnlyNotOpen;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(m_path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK)
    {
        // SQLite can hand out a handle even when opening fails, and that handle still has to be
        // closed.
        sqlite3_close_v2(db);
        return kReadOnlyNotOpen;
    }
    sqlite3_busy_timeout(db, 3000);
    // A choice is a short text: no value or statement needs more.
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kMaxValueBytes);
    sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, kMaxValueBytes);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_set_authorizer(db, Authorize, nullptr);
    // Stored last, so a non-null m_db means that the setup above has been gone through and need
    // not be repeated.
    m_db = db;
    return kReadOnlyOk;
}

int CDBReadOnlyQuery::Select(const std::string& sql, std::vector<std::vector<std::string>>& rows)
{
    rows.clear();
    if (FirstWord(sql.c_str()) != "SELECT")
        return kReadOnlyRefused;
    if (int opened = Open(); opened != kReadOnlyOk)
        return opened;
    Statement statement;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement.handle, &tail) != SQLITE_OK ||
        statement.handle == nullptr)
        return kReadOnlyFailed;
    {
        // Whatever follows must be no statement at all.
        Statement next;
        // For "SELECT 1; -- note" the tail compiles to a null handle and passes; "SELECT 1; SELECT
        // 2" yields a second handle and is refused.
        if (tail != nullptr && *tail != '\0')
        {
            if (sqlite3_prepare_v2(m_db, tail, -1, &next.handle, nullptr) != SQLITE_OK ||
                next.handle != nullptr)
                return kReadOnlyRefused;
        }
    }
    if (!sqlite3_stmt_readonly(statement.handle))
        return kReadOnlyRefused;
    int calls = 0;
    sqlite3_progress_handler(m_db, kProgressEvery, Progress, &calls);
    int rc;
    while ((rc = sqlite3_step(statement.handle)) == SQLITE_ROW)
    {
        // Leaving here keeps rc at SQLITE_ROW, which counts as success below: a longer result is
        // cut at kMaxRows and still gives kReadOnlyOk.
        if (rows.size() >= kMaxRows)
            break;
        const int columns = sqlite3_column_count(statement.handle);
        std::vector<std::string> row;
        row.reserve(static_cast<size_t>(columns));
        for (int i = 0; i < columns; ++i)
        {
            const unsigned char* text = sqlite3_column_text(statement.handle, i);
            // The text pointer lasts only until the next step, so the row takes a copy.
            row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
        }
        rows.push_back(std::move(row));
    }
    // The handler holds the address of the local calls, so it must be removed before this function
    // returns.
    sqlite3_progress_handler(m_db, 0, nullptr, nullptr);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
    {
        rows.clear();
        return kReadOnlyFailed;
    }
    return kReadOnlyOk;
}
