// Queries whose text comes from data rather than from the program (the
// choice lists of the database-driven grids): each runs on a connection of
// its own that opens the link's file read-only, and only when the text is
// one SELECT statement. An authorizer lets the statement read and call the
// engine's built-in functions, nothing else, and a step budget ends a query
// that would run away. Nothing such a text says can change the database.
//
// Threads: one owner thread.
#pragma once

#include <string>
#include <vector>

struct sqlite3;

enum DBReadOnlyResult : int
{
    kReadOnlyOk = 0,
    kReadOnlyNotOpen = -1, // the file could not be opened read-only
    kReadOnlyRefused = -2, // not exactly one SELECT statement
    kReadOnlyFailed = -3,  // the engine refused or stopped the query
};
const char* DBReadOnlyResultText(int result);

class CDBReadOnlyQuery
{
public:
    // `path`: the database file (UTF-8), as the link reports it.
    explicit CDBReadOnlyQuery(std::string path);
    ~CDBReadOnlyQuery();
    CDBReadOnlyQuery(const CDBReadOnlyQuery&) = delete;
    CDBReadOnlyQuery& operator=(const CDBReadOnlyQuery&) = delete;

    // Runs `sql` and puts every row's values as text (NULL as "") into
    // `rows`; rows stays empty on failure.
    int Select(const std::string& sql, std::vector<std::vector<std::string>>& rows);

    // At most this many rows are kept.
    static constexpr size_t kMaxRows = 100000;

private:
    int Open();

    std::string m_path;
    sqlite3* m_db = nullptr;
};
