// The choice lists of the settings grids are SQL texts read from
// "config.dat": any text is given to the read-only query over a small
// database, which must refuse or run it without changing the file.
#include "db/CDBReadOnlyQuery.h"
#include "fuzz/FuzzSupport.h"

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
std::string Database()
{
    static const std::string path = []
    {
        const std::string name = ScratchPath("roquery.db");
        sqlite3* db = nullptr;
        sqlite3_open(name.c_str(), &db);
        sqlite3_exec(db,
                     "CREATE TABLE t_common_dict (DICT_ID INTEGER, DICT_VALUE INTEGER, DICT_DESCR TEXT);"
                     "INSERT INTO t_common_dict VALUES (9,1,'UDP'),(9,2,'RTP');",
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return name;
    }();
    return path;
}

int Rows(const std::string& path)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    int count = -1;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM t_common_dict", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        count = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return count;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = Database();
    static CDBReadOnlyQuery query(path);
    std::vector<std::vector<std::string>> rows;
    query.Select(std::string(reinterpret_cast<const char*>(data), size), rows);
    if (Rows(path) != 2)
        std::abort();
    return 0;
}
