// SQLite 2.1 files answered through SQLite 3, read-only.
//
// The recorders write their catalogues, motion stores and audit databases
// with SQLite 2.8, which is not available here. The file is read by our
// own reader (SQLite2File.h), which checks the whole file when it is
// opened (every tree, overflow chain and the free list; a hot journal
// beside it is rolled back in memory) and keeps only a bounded page cache.
// Each table of the file becomes a virtual table of a private in-memory
// SQLite 3 database; a query reads the rows from the file as it walks
// them, so the link holds no more than the rows the caller asked for, and
// every query of the program runs with SQLite 3's SQL and the program's
// SQL functions. Nothing is ever written: no statement that would write
// is run (SQLITE_READONLY), and the file and its journal are only read.
//
// SQLite 2 keeps every value as text and compares by the declared type: a
// column whose type contains "char", "clob", "blob" or "text" compares as
// text; any other compares numerically when both values look like numbers
// ('007' equals 7 but reads back as '007'), numbers before other text. The
// virtual tables declare every column as TEXT (so values keep their bytes
// and constants compared with them become text) and give the numeric ones
// a collation with SQLite 2's comparison; the INTEGER PRIMARY KEY column
// reads the row number. The schema table shows the file's own statements,
// so introspection and copying see the tables as the file declares them.
#include "db/SQLite2Engine.h"

#include "db/SQLite2File.h"

#include <sqlite3.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

const char kSQLite2NumericCollation[] = "qb_sqlite2_numeric";

namespace sqlite2_engine
{
constexpr char kModuleName[] = "qb_sqlite2";

struct Shared
{
    std::unique_ptr<sqlite2::File> file;
    std::string path;
};

struct OrderIndex
{
    int column;
    uint32_t root;
};

struct Table
{
    sqlite3_vtab base{};
    Shared* shared = nullptr;
    const sqlite2::SchemaObject* object = nullptr;
    // The file's CREATE INDEX indexes by their first column: their key
    // order is SQLite 2's sort order of that column.
    std::vector<OrderIndex> orderIndexes;
};

// idxNum of the plans.
constexpr int kPlanScan = 0;
constexpr int kPlanRowid = 1;
constexpr int kPlanIndex = 2; // + the position in orderIndexes

struct TableCursor
{
    sqlite3_vtab_cursor base{};
    std::unique_ptr<sqlite2::Cursor> cursor;
    std::unique_ptr<sqlite2::Cursor> index; // walked in the index plan
    std::vector<uint8_t> key;
    bool decoded = false;
    int64_t rowid = 0;
    std::vector<uint8_t> payload;
    std::vector<sqlite2::Value> values;
};

std::string Quoted(const std::string& name)
{
    std::string out = "\"";
    for (char c : name)
    {
        out += c;
        if (c == '"')
            out += '"';
    }
    return out + "\"";
}

int Collate(void*, int an, const void* a, int bn, const void* b)
{
    return sqlite2::CompareNumericColumn(static_cast<const char*>(a), static_cast<size_t>(an),
                                         static_cast<const char*>(b), static_cast<size_t>(bn));
}

int Failure(sqlite3_vtab* vtab, Shared* shared)
{
    sqlite3_free(vtab->zErrMsg);
    vtab->zErrMsg = sqlite3_mprintf("'%s': %s", shared->path.c_str(), shared->file->Error().c_str());
    return SQLITE_CORRUPT;
}

int Connect(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** out, char** error)
{
    auto* shared = static_cast<Shared*>(aux);
    const auto& schema = shared->file->Schema();
    const size_t index = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : schema.size();
    if (index >= schema.size() || schema[index].type != "table")
    {
        *error = sqlite3_mprintf("no such SQLite 2 table");
        return SQLITE_ERROR;
    }
    const sqlite2::SchemaObject& object = schema[index];
    std::string declaration = "CREATE TABLE x(";
    for (size_t i = 0; i < object.columns.size(); ++i)
    {
        const sqlite2::Column& column = object.columns[i];
        if (i)
            declaration += ", ";
        declaration += Quoted(column.name);
        if (static_cast<int>(i) == object.integerKey)
            declaration += " INTEGER PRIMARY KEY";
        else if (column.textCollation)
            declaration += " TEXT";
        else
            declaration += std::string(" TEXT COLLATE ") + kSQLite2NumericCollation;
    }
    declaration += ")";
    int rc = sqlite3_declare_vtab(db, declaration.c_str());
    if (rc != SQLITE_OK)
    {
        *error = sqlite3_mprintf("%s", sqlite3_errmsg(db));
        return rc;
    }
    auto* table = new Table;
    table->shared = shared;
    table->object = &object;
    for (const sqlite2::SchemaObject& index : schema)
    {
        if (index.type != "index" || index.indexColumns.empty() ||
            strcasecmp(index.tableName.c_str(), object.name.c_str()) != 0)
            continue;
        for (size_t c = 0; c < object.columns.size(); ++c)
            if (strcasecmp(object.columns[c].name.c_str(), index.indexColumns[0].c_str()) == 0)
                table->orderIndexes.push_back({static_cast<int>(c), static_cast<uint32_t>(index.rootPage)});
    }
    *out = &table->base;
    return SQLITE_OK;
}

int Disconnect(sqlite3_vtab* vtab)
{
    delete reinterpret_cast<Table*>(vtab);
    return SQLITE_OK;
}

// A row number given for the INTEGER PRIMARY KEY (or the rowid) is found
// by a descent of the tree. An order by a column that leads one of the
// file's indexes walks that index and looks each row up, so that a page of
// a sorted listing reads only the rows up to its end. Every other
// constraint is left to SQLite over a walk in row-number order.
int BestIndex(sqlite3_vtab* vtab, sqlite3_index_info* info)
{
    auto* table = reinterpret_cast<Table*>(vtab);
    const int key = table->object->integerKey;
    auto isRowid = [&](int column) { return column == -1 || (key >= 0 && column == key); };
    info->idxNum = kPlanScan;
    info->estimatedCost = 1e6;
    info->estimatedRows = 100000;
    for (int i = 0; i < info->nConstraint; ++i)
    {
        const auto& c = info->aConstraint[i];
        if (c.usable && c.op == SQLITE_INDEX_CONSTRAINT_EQ && isRowid(c.iColumn))
        {
            info->idxNum = kPlanRowid;
            info->aConstraintUsage[i].argvIndex = 1;
            info->aConstraintUsage[i].omit = 0;
            info->estimatedCost = 10;
            info->estimatedRows = 1;
            info->idxFlags = SQLITE_INDEX_SCAN_UNIQUE;
            break;
        }
    }
    if (info->nOrderBy != 1 || info->aOrderBy[0].desc)
        return SQLITE_OK;
    const int column = info->aOrderBy[0].iColumn;
    if (isRowid(column))
    {
        info->orderByConsumed = 1;
        return SQLITE_OK;
    }
    if (info->idxNum != kPlanScan)
        return SQLITE_OK;
    for (size_t k = 0; k < table->orderIndexes.size(); ++k)
        if (table->orderIndexes[k].column == column)
        {
            info->idxNum = kPlanIndex + static_cast<int>(k);
            info->orderByConsumed = 1;
            info->estimatedCost = 9e5; // a lookup per row, but no sort and it can stop early
            return SQLITE_OK;
        }
    return SQLITE_OK;
}

int OpenCursor(sqlite3_vtab* vtab, sqlite3_vtab_cursor** out)
{
    auto* table = reinterpret_cast<Table*>(vtab);
    auto* cursor = new TableCursor;
    cursor->cursor = std::make_unique<sqlite2::Cursor>(*table->shared->file,
                                                       static_cast<uint32_t>(table->object->rootPage));
    *out = &cursor->base;
    return SQLITE_OK;
}

int CloseCursor(sqlite3_vtab_cursor* cursor)
{
    delete reinterpret_cast<TableCursor*>(cursor);
    return SQLITE_OK;
}

Table* TableOf(sqlite3_vtab_cursor* cursor)
{
    return reinterpret_cast<Table*>(cursor->pVtab);
}

// Positions the table on the row the index entry names; an entry without
// its row is damage.
bool FollowIndex(TableCursor* cursor)
{
    if (cursor->index->Eof())
        return true;
    sqlite2::File& file = *TableOf(&cursor->base)->shared->file;
    uint32_t keySize = 0, dataSize = 0;
    int64_t rowid = 0;
    const uint8_t* key = cursor->index->LocalPayload(keySize, dataSize);
    if (!key)
    {
        if (!cursor->index->Payload(cursor->key, keySize, dataSize))
            return false;
        key = cursor->key.data();
    }
    if (!sqlite2::IndexKeyRowid(key, keySize, rowid))
        return file.Fail("the database file is damaged: an index entry has no row number");
    if (!cursor->cursor->SeekRowid(rowid))
        return false;
    if (cursor->cursor->Eof())
        return file.Fail("the database file is damaged: an index names a row that does not exist");
    return true;
}

int Filter(sqlite3_vtab_cursor* base, int idxNum, const char*, int argc, sqlite3_value** argv)
{
    auto* cursor = reinterpret_cast<TableCursor*>(base);
    Table* table = TableOf(base);
    table->shared->file->ClearError();
    cursor->decoded = false;
    bool ok = true;
    cursor->index.reset();
    if (idxNum >= kPlanIndex && static_cast<size_t>(idxNum - kPlanIndex) < table->orderIndexes.size())
    {
        cursor->index = std::make_unique<sqlite2::Cursor>(
            *table->shared->file, table->orderIndexes[static_cast<size_t>(idxNum - kPlanIndex)].root);
        cursor->index->SetTable(false);
        ok = cursor->index->First() && FollowIndex(cursor);
    }
    else if (idxNum == kPlanRowid && argc == 1)
    {
        sqlite3_value* value = argv[0];
        const int type = sqlite3_value_numeric_type(value);
        int64_t rowid = 0;
        bool exact = false;
        if (type == SQLITE_INTEGER)
        {
            rowid = sqlite3_value_int64(value);
            exact = true;
        }
        else if (type == SQLITE_FLOAT)
        {
            const double d = sqlite3_value_double(value);
            exact =
                d >= -2147483648.0 && d <= 2147483647.0 && d == static_cast<double>(static_cast<int64_t>(d));
            rowid = exact ? static_cast<int64_t>(d) : 0;
        }
        ok = exact ? cursor->cursor->SeekRowid(rowid) : cursor->cursor->SeekRowid(int64_t(1) << 40);
    }
    else
        ok = cursor->cursor->First();
    return ok ? SQLITE_OK : Failure(base->pVtab, table->shared);
}

int Next(sqlite3_vtab_cursor* base)
{
    auto* cursor = reinterpret_cast<TableCursor*>(base);
    cursor->decoded = false;
    if (cursor->index ? cursor->index->Next() && FollowIndex(cursor) : cursor->cursor->Next())
        return SQLITE_OK;
    return Failure(base->pVtab, TableOf(base)->shared);
}

int Eof(sqlite3_vtab_cursor* base)
{
    auto* cursor = reinterpret_cast<TableCursor*>(base);
    return cursor->index ? cursor->index->Eof() : cursor->cursor->Eof();
}

bool Decode(TableCursor* cursor, Table* table)
{
    if (cursor->decoded)
        return true;
    uint32_t keySize = 0, dataSize = 0;
    if (!cursor->cursor->Rowid(cursor->rowid))
        return false;
    const uint8_t* payload = cursor->cursor->LocalPayload(keySize, dataSize);
    if (!payload)
    {
        if (!cursor->cursor->Payload(cursor->payload, keySize, dataSize))
            return false;
        payload = cursor->payload.data();
    }
    if (!table->shared->file->DecodeRow(payload + keySize, dataSize, table->object->columns.size(),
                                        cursor->values))
        return false;
    cursor->decoded = true;
    return true;
}

int Column(sqlite3_vtab_cursor* base, sqlite3_context* context, int column)
{
    auto* cursor = reinterpret_cast<TableCursor*>(base);
    Table* table = TableOf(base);
    if (!Decode(cursor, table))
    {
        Failure(base->pVtab, table->shared);
        sqlite3_result_error(context, base->pVtab->zErrMsg, -1);
        return SQLITE_CORRUPT;
    }
    if (column == table->object->integerKey)
    {
        sqlite3_result_int64(context, cursor->rowid);
        return SQLITE_OK;
    }
    const sqlite2::Value& value = cursor->values[static_cast<size_t>(column)];
    if (value.null)
        sqlite3_result_null(context);
    else
        sqlite3_result_text(context, value.data, static_cast<int>(value.size), SQLITE_TRANSIENT);
    return SQLITE_OK;
}

int Rowid(sqlite3_vtab_cursor* base, sqlite3_int64* rowid)
{
    auto* cursor = reinterpret_cast<TableCursor*>(base);
    int64_t value = 0;
    if (!cursor->cursor->Rowid(value))
        return Failure(base->pVtab, TableOf(base)->shared);
    *rowid = value;
    return SQLITE_OK;
}

sqlite3_module MakeModule()
{
    sqlite3_module m{};
    m.iVersion = 1;
    m.xCreate = Connect;
    m.xConnect = Connect;
    m.xBestIndex = BestIndex;
    m.xDisconnect = Disconnect;
    m.xDestroy = Disconnect;
    m.xOpen = OpenCursor;
    m.xClose = CloseCursor;
    m.xFilter = Filter;
    m.xNext = Next;
    m.xEof = Eof;
    m.xColumn = Column;
    m.xRowid = Rowid;
    return m;
}

const sqlite3_module kModule = MakeModule();

void DestroyShared(void* shared)
{
    delete static_cast<Shared*>(shared);
}

bool Run(sqlite3* db, const std::string& sql, std::string& error)
{
    char* text = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &text) == SQLITE_OK)
        return true;
    error = text ? text : sqlite3_errmsg(db);
    sqlite3_free(text);
    return false;
}

// The schema table of the in-memory database is made to hold the file's
// own rows, in the file's order; the parsed schema the connection keeps is
// that of the virtual tables.
bool MirrorSchema(sqlite3* db, const sqlite2::File& file, std::string& error)
{
    if (!Run(db, "PRAGMA writable_schema = ON; DELETE FROM sqlite_master;", error))
        return false;
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(
            db, "INSERT INTO sqlite_master(type, name, tbl_name, rootpage, sql) VALUES(?,?,?,?,?);", -1,
            &insert, nullptr) != SQLITE_OK)
    {
        error = sqlite3_errmsg(db);
        return false;
    }
    bool ok = true;
    for (const sqlite2::SchemaObject& object : file.Schema())
    {
        sqlite3_bind_text(insert, 1, object.type.data(), static_cast<int>(object.type.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert, 2, object.name.data(), static_cast<int>(object.name.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert, 3, object.tableName.data(), static_cast<int>(object.tableName.size()),
                          SQLITE_STATIC);
        sqlite3_bind_int64(insert, 4, object.rootPage);
        if (object.sqlNull)
            sqlite3_bind_null(insert, 5);
        else
            sqlite3_bind_text(insert, 5, object.sql.data(), static_cast<int>(object.sql.size()),
                              SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE)
        {
            error = sqlite3_errmsg(db);
            ok = false;
        }
        sqlite3_reset(insert);
        if (!ok)
            break;
    }
    sqlite3_finalize(insert);
    return Run(db, "PRAGMA writable_schema = OFF;", error) && ok;
}

bool BuildDatabase(sqlite3* db, Shared* shared, std::string& error)
{
    if (sqlite3_create_collation(db, kSQLite2NumericCollation, SQLITE_UTF8, nullptr, Collate) != SQLITE_OK ||
        sqlite3_create_module_v2(db, kModuleName, &kModule, shared, DestroyShared) != SQLITE_OK)
    {
        error = sqlite3_errmsg(db);
        return false;
    }
    // The virtual tables are written into the schema table and loaded in
    // one pass, then connected; a CREATE VIRTUAL TABLE statement per table
    // costs several nested statements each.
    const auto& schema = shared->file->Schema();
    std::string tables = "PRAGMA writable_schema = ON; BEGIN;";
    std::string connect;
    for (size_t i = 0; i < schema.size(); ++i)
    {
        if (schema[i].type != "table")
            continue;
        const std::string create = "CREATE VIRTUAL TABLE " + Quoted(schema[i].name) + " USING " +
                                   kModuleName + "(" + std::to_string(i) + ")";
        char* row = sqlite3_mprintf("INSERT INTO sqlite_master(type, name, tbl_name, rootpage, sql) "
                                    "VALUES('table', %Q, %Q, 0, %Q);",
                                    schema[i].name.c_str(), schema[i].name.c_str(), create.c_str());
        tables += row;
        sqlite3_free(row);
        connect += "SELECT 1 FROM " + Quoted(schema[i].name) + " LIMIT 0;";
    }
    tables += "COMMIT; PRAGMA writable_schema = RESET;";
    if (!Run(db, tables, error) || !Run(db, connect + "BEGIN;", error))
        return false;
    // Views read the tables through SQLite 3; one this engine cannot parse
    // is still listed in the schema table, as the file has it.
    for (const sqlite2::SchemaObject& object : schema)
    {
        std::string ignored;
        if (object.type == "view" && !object.sqlNull)
            Run(db, object.sql, ignored);
    }
    return MirrorSchema(db, *shared->file, error) && Run(db, "COMMIT;", error);
}
} // namespace sqlite2_engine

int OpenSQLite2File(DBEngineOps* ops, const char* path, char** errorText)
{
    if (errorText)
        *errorText = nullptr;
    auto shared = std::make_unique<sqlite2_engine::Shared>();
    shared->path = path;
    std::string error;
    shared->file = sqlite2::File::Open(path, error);
    if (!shared->file)
    {
        if (errorText)
            *errorText =
                sqlite3_mprintf("'%s' is an SQLite 2 database that cannot be read: %s", path, error.c_str());
        return 0;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
    {
        if (errorText)
            *errorText = sqlite3_mprintf("%s", db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        return 0;
    }
    // The connection owns the reader from here on: it is freed with the module.
    sqlite2_engine::Shared* owned = shared.release();
    if (!sqlite2_engine::BuildDatabase(db, owned, error))
    {
        if (errorText)
            *errorText =
                sqlite3_mprintf("'%s' is an SQLite 2 database that cannot be read: %s", path, error.c_str());
        sqlite3_close(db);
        return 0;
    }
    ops->handle = db;
    ops->generation = 2;
    return 1;
}

namespace sqlite2_engine
{
// Set by the authorizer while a statement is prepared on this thread.
thread_local bool t_writeSeen = false;

bool IsWriteAction(int action, const char* arg1)
{
    switch (action)
    {
    case SQLITE_PRAGMA:
        // Turning it on would let a later statement reload the schema.
        return arg1 && strcasecmp(arg1, "writable_schema") == 0;
    case SQLITE_READ:
    case SQLITE_SELECT:
    case SQLITE_TRANSACTION:
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
    case SQLITE_FUNCTION:
    case SQLITE_SAVEPOINT:
    case SQLITE_RECURSIVE:
        return false;
    default:
        return true;
    }
}

int AuthorizeReadOnly(void* context, int action, const char* a, const char* b, const char* c, const char* d)
{
    if (IsWriteAction(action, a))
    {
        t_writeSeen = true;
        return SQLITE_DENY;
    }
    auto* ops = static_cast<DBEngineOps*>(context);
    return ops->authorizer ? ops->authorizer(ops->authorizerContext, action, a, b, c, d) : SQLITE_OK;
}

// A statement that starts as a write but does not even prepare (a table
// that does not exist) is refused as a write all the same.
bool StartsAsWrite(const char* statement)
{
    while (*statement && (std::isspace(static_cast<unsigned char>(*statement)) || *statement == ';'))
        ++statement;
    for (const char* word :
         {"INSERT", "UPDATE", "DELETE", "REPLACE", "CREATE", "DROP", "ALTER", "VACUUM", "REINDEX", "ANALYZE"})
    {
        const size_t n = std::strlen(word);
        if (strncasecmp(statement, word, n) == 0 && !std::isalnum(static_cast<unsigned char>(statement[n])) &&
            statement[n] != '_')
            return true;
    }
    return false;
}
} // namespace sqlite2_engine

void InstallSQLite2Authorizer(DBEngineOps* ops)
{
    sqlite3_set_authorizer(ops->handle, sqlite2_engine::AuthorizeReadOnly, ops);
}

int ExecSQLite2(DBEngineOps* ops, const char* statement, DBEngineOps::RowCallback callback, void* context,
                char** errorText)
{
    sqlite3* db = ops->handle;
    if (errorText)
        *errorText = nullptr;
    auto fail = [&](int rc, const char* text)
    {
        if (errorText)
            *errorText = sqlite3_mprintf("%s", text);
        return rc;
    };
    const char* rest = statement;
    while (rest && *rest)
    {
        sqlite3_stmt* stmt = nullptr;
        sqlite2_engine::t_writeSeen = false;
        const char* start = rest;
        const int prepared = sqlite3_prepare_v2(db, rest, -1, &stmt, &rest);
        if (sqlite2_engine::t_writeSeen || (prepared != SQLITE_OK && sqlite2_engine::StartsAsWrite(start)) ||
            (stmt && !sqlite3_stmt_readonly(stmt)))
        {
            sqlite3_finalize(stmt);
            const std::string text = std::string(sqlite3_errstr(SQLITE_READONLY)) + ": '" + ops->enginePath +
                                     "' is an SQLite 2 database, which is read-only here";
            return fail(SQLITE_READONLY, text.c_str());
        }
        if (prepared != SQLITE_OK)
            return fail(sqlite3_errcode(db), sqlite3_errmsg(db));
        if (!stmt)
            continue;
        std::vector<char*> names, values;
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
        {
            if (!callback)
                continue;
            const int columns = sqlite3_column_count(stmt);
            if (names.empty())
                for (int i = 0; i < columns; ++i)
                    names.push_back(const_cast<char*>(sqlite3_column_name(stmt, i)));
            values.assign(static_cast<size_t>(columns), nullptr);
            for (int i = 0; i < columns; ++i)
                values[static_cast<size_t>(i)] =
                    reinterpret_cast<char*>(const_cast<unsigned char*>(sqlite3_column_text(stmt, i)));
            if (callback(context, columns, values.data(), names.data()) != 0)
            {
                sqlite3_finalize(stmt);
                return fail(SQLITE_ABORT, sqlite3_errstr(SQLITE_ABORT));
            }
        }
        if (rc != SQLITE_DONE)
        {
            const std::string text = sqlite3_errmsg(db);
            sqlite3_finalize(stmt);
            return fail(rc, text.c_str());
        }
        sqlite3_finalize(stmt);
    }
    return SQLITE_OK;
}
