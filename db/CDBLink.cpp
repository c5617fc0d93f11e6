// The link's lock, its schema questions (primary keys, tables, columns,
// the table of a result column), the SQL texts it builds, and the upkeep
// of stored schema objects against their CREATE texts.
#include "db/CDBLink.h"

#include "base/StringUtils.h"
#include "db/CDBRecord.h"
#include "db/DBSchema.h"

#include <chrono>
#include <cstring>
#include <set>
#include <strings.h>

namespace
{
// Characters that end an object name inside a statement.
constexpr char kNameDelimiters[] = " (){};:\t\n\r.*-+/,<>?|=$`~\\";
// EnsureObject tries these words in this order and takes the first one the statement contains. The
// same word then goes into its sqlite_master lookup and its DROP, so each entry must be both a
// type name and a DROP keyword.
const char* const kObjectKinds[] = {"table", "index", "view", "trigger"};
// SAVEPOINT, ROLLBACK TO and RELEASE in UpgradeTable must name the same savepoint, so they share
// this constant.
constexpr char kUpgradeSavepoint[] = "qb_upgrade_table";

// Lower case, optionally trimmed, doubled blanks, tabs and carriage
// returns folded; line feeds stay.
std::string NormaliseSql(const std::string& text, bool trim)
{
    std::string out = text;
    ToLower(out);
    if (trim)
        out = TrimRight(TrimLeft(out));
    // Blanks are folded before tabs are turned into blanks, so "a \tb" ends up with two blanks.
    // Both texts of a comparison go through the same steps, so what counts is that they match, not
    // that the result is tidy.
    StringReplaceAll(out, "  ", " ");
    StringReplaceAll(out, "\t", " ");
    StringReplaceAll(out, "\r", " ");
    return out;
}

// The statement's final ";" does not count against a stored text without it.
bool SameSql(std::string stored, std::string statement)
{
    // SQLite stores a CREATE text without its closing semicolon. Stored "create table t(a)" has 17
    // characters and the statement "create table t(a);" has 18, so the last one is dropped and the
    // two match. A larger difference in length is left to the comparison.
    if (statement.size() == stored.size() + 1 && !statement.empty() && statement.back() == ';')
        statement.pop_back();
    return stored == statement;
}

bool IsTriggerStatement(const std::string& lower)
{
    // "drop" is looked for when there is no "create"; the word "trigger" must then follow
    // whichever of the two was found.
    size_t at = lower.find("create");
    if (at == std::string::npos)
        at = lower.find("drop");
    if (at == std::string::npos)
        return false;
    return lower.find("trigger", at) != std::string::npos;
}

std::string CreateTableName(const std::string& lower)
{
    size_t create = lower.find("create");
    if (create == std::string::npos)
        return "";
    // In "create table t1 (a)" the word "table" is at 7, so the name is read from 13 up to the
    // parenthesis at 16 and loses its blank: "t1". A text that ends right after "table" gives "",
    // which UpgradeTable takes as a refusal.
    size_t table = lower.find("table", create);
    if (table == std::string::npos || table + 6 > lower.size())
        return "";
    size_t paren = lower.find('(', table + 6);
    if (paren == std::string::npos)
        return "";
    std::string name;
    for (size_t i = table + 6; i < paren; ++i)
        if (lower[i] != ' ')
            name += lower[i];
    return name;
}
} // namespace

CDBLink::CDBLink() = default;
CDBLink::~CDBLink() = default;

bool CDBLink::LockLink(int ms)
{
    // A true result must be paired with one UnlockLink on every way out; after false the caller
    // does not hold the lock and must not unlock.
    return m_linkLock.TryLockFor(ms);
}

void CDBLink::UnlockLink()
{
    m_linkLock.Unlock();
}

std::string CDBLink::FindColumnTable(const char* query, const char* column)
{
    if (!IsConnected() || !query || !column)
        return "";
    CDBRecord plan(this);
    // EXPLAIN lists the bytecode of the query without running it. The opcodes that open a table
    // carry its root page in p2, and sqlite_master maps that page back to a table name.
    if (plan.Query("EXPLAIN %s;", query) != kDBOk)
        return "";
    std::string wanted = column;
    ToLower(wanted);
    std::set<std::string> candidates;
    for (; !plan.IsEmpty(); plan.Next())
    {
        std::string opcode = plan.GetField("opcode").AsString();
        if (opcode.rfind("Open", 0) != 0)
            continue;
        CDBRecord table(this);
        // An index has a root page too; the type condition drops those, so an index the query
        // walks does not become a candidate.
        if (table.Query("SELECT name FROM SQLITE_MASTER WHERE rootpage = %Q AND type = 'table'",
                        plan.GetField("p2").AsString().c_str()) != kDBOk ||
            table.IsEmpty())
            continue;
        std::string name = table.GetField("name").AsString();
        if (ColumnExists(name.c_str(), column))
        {
            ToLower(name);
            // A set, so a table opened twice, as in a self-join, still counts once.
            candidates.insert(name);
        }
    }
    // Two different tables with this column make the answer ambiguous, and "" is returned rather
    // than a guess.
    return candidates.size() == 1 ? *candidates.begin() : std::string();
}

bool CDBLink::LoadPrimaryKeys()
{
    CDBRecord record(this);
    if (record.Query("SELECT TBL_NAME, PK_NAME(TBL_NAME) AS PK FROM SQLITE_MASTER WHERE TYPE='table';") !=
        kDBOk)
        return false;
    // With no tables yet the loaded flag stays false, so the next GetPrimaryKey asks again and
    // finds tables created in the meantime.
    if (record.IsEmpty())
        return true;
    std::map<std::string, std::string> found;
    for (; !record.IsEmpty(); record.Next())
    {
        // A table without a reported key gets no entry, which GetPrimaryKey later answers with "".
        if (record.GetField("TBL_NAME").IsNull() || record.GetField("PK").IsNull())
            continue;
        std::string table = record.GetField("TBL_NAME").AsString();
        std::string key = record.GetField("PK").AsString();
        ToLower(table);
        ToLower(key);
        found[table] = key;
    }
    // The rows are collected before this lock is taken. Connect takes m_keysLock while it holds
    // the link lock, so running a query, which needs the link lock, under m_keysLock would reverse
    // that order and could deadlock.
    std::scoped_lock lock(m_keysLock);
    for (auto& [table, key] : found)
        m_primaryKeys[table] = key;
    m_primaryKeysLoaded = true;
    return true;
}

std::string CDBLink::GetPrimaryKey(const char* table)
{
    if (!table)
        return "";
    bool loaded;
    {
        // The lock is held just for reading the flag: LoadPrimaryKeys takes the same mutex, which
        // is not re-entrant. Two threads may therefore both load; the later one overwrites the
        // entries with what it read.
        std::scoped_lock lock(m_keysLock);
        loaded = m_primaryKeysLoaded;
    }
    if (!loaded && !LoadPrimaryKeys())
        return "";
    std::string name = table;
    ToLower(name);
    std::scoped_lock lock(m_keysLock);
    auto it = m_primaryKeys.find(name);
    return it == m_primaryKeys.end() ? std::string() : it->second;
}

bool CDBLink::TableExists(const char* table)
{
    if (!table)
        return false;
    std::string name = table;
    ToLower(name);
    CDBRecord record(this);
    // A failed query counts as "no such table", so callers cannot tell the two apart.
    return record.Query("SELECT COUNT(*) AS TC FROM SQLITE_MASTER WHERE TYPE='table' AND lower(TBL_NAME)=%Q;",
                        name.c_str()) == kDBOk &&
           record.GetField("TC").AsInt() > 0;
}

bool CDBLink::ColumnExists(const char* table, const char* column)
{
    if (!IsConnected() || !table || !column)
        return false;
    CDBRecord record(this);
    if (record.Query("PRAGMA TABLE_INFO(%Q);", table) != kDBOk)
        return false;
    for (; !record.IsEmpty(); record.Next())
        if (strcasecmp(record.GetField("name").AsString().c_str(), column) == 0)
            return true;
    return false;
}

int CDBLink::CheckIntegrity(std::string* errors)
{
    if (!IsConnected())
        return 1;
    CDBRecord record(this);
    if (record.Query("PRAGMA INTEGRITY_CHECK;") != kDBOk || record.IsEmpty())
        return 2;
    // A sound database answers with the single row "ok"; otherwise the rows are the error
    // messages, gathered below when the caller passed a string. The result is 3 either way.
    if (record.GetField("integrity_check").AsString() == "ok")
        return 0;
    if (errors)
    {
        *errors += "Integrity errors: ";
        for (; !record.IsEmpty(); record.Next())
            *errors += record.GetFieldAt(0).AsString();
    }
    return 3;
}

std::string CDBLink::TablesQueryText()
{
    return "SELECT UPPER(NAME) AS NN FROM SQLITE_MASTER WHERE TYPE='table' ORDER BY NN ASC;";
}

std::string CDBLink::TableCountQueryText()
{
    return "SELECT COUNT(*) AS TC FROM SQLITE_MASTER WHERE TYPE='table';";
}

std::string CDBLink::TableInfoQueryText(const char* table)
{
    return StringFormat("PRAGMA TABLE_INFO(%s);", QuoteIdentifier(table ? table : "").c_str());
}

std::string CDBLink::IndexListQueryText(const char* table)
{
    return StringFormat("PRAGMA INDEX_LIST(%s);", QuoteIdentifier(table ? table : "").c_str());
}

std::string CDBLink::InsertQueryText(const char* table, const char* columns, const char* values)
{
    // The lists go in as given, so callers bring their own parentheses and quoting: "t", "(a,b)"
    // and "(1,2)" give INSERT INTO 't' (a,b) VALUES (1,2);
    return StringFormat("INSERT INTO '%s' %s VALUES %s;", table ? table : "", columns ? columns : "",
                        values ? values : "");
}

std::string CDBLink::UpdateQueryText(const char* table, const char* assignments, const char* condition)
{
    // A null condition leaves "WHERE ;", which the engine rejects as a syntax error, so a
    // forgotten condition does not update the whole table.
    return StringFormat("UPDATE %s SET %s WHERE %s;", table ? table : "", assignments ? assignments : "",
                        condition ? condition : "");
}

bool CDBLink::EnsureObject(const char* statement, bool apply, bool* changed)
{
    if (changed)
        *changed = false;
    if (!statement)
        return false;
    std::string lower = statement;
    ToLower(lower);
    size_t create = lower.find("create");
    if (create == std::string::npos)
        return false;
    const char* kind = nullptr;
    size_t at = std::string::npos;
    for (const char* k : kObjectKinds)
    {
        at = lower.find(k);
        if (at != std::string::npos)
        {
            kind = k;
            break;
        }
    }
    // The kind must stand after "create"; a text where it comes first is refused.
    if (!kind || at <= create)
        return false;
    // In "create index ix on t(a)" the word "index" is at 7 and ends before 12; the first
    // character that is no delimiter is at 13 and the next delimiter at 15, giving the name "ix".
    size_t begin = lower.find_first_not_of(kNameDelimiters, at + std::strlen(kind));
    if (begin == std::string::npos)
        return false;
    size_t end = lower.find_first_of(kNameDelimiters, begin);
    std::string name = lower.substr(begin, end == std::string::npos ? std::string::npos : end - begin);

    CDBRecord record(this);
    if (record.Query("select sql from sqlite_master where upper(type)=upper(%Q) and upper(name)=upper(%Q);",
                     kind, name.c_str()) != kDBOk)
        return false;
    // SQLite keeps a NULL text for the indexes it makes itself, so such an entry is treated as
    // missing.
    const bool exists = !record.IsEmpty() && !record.GetField("sql").IsNull();
    if (exists && SameSql(NormaliseSql(record.GetField("sql").AsString(), true), NormaliseSql(statement, true)))
        return true;
    // Without `apply` the call is a pure check: false means the object is missing or differs, and
    // nothing has been changed.
    if (!apply)
        return false;
    if (exists && record.Query("DROP %s %Q;", kind, name.c_str()) != kDBOk)
        return false;
    // The text may come from another database: it is run, never formatted.
    if (record.Query("%s", statement) != kDBOk)
        return false;
    if (changed)
        *changed = true;
    return true;
}

bool CDBLink::UpgradeTable(const char* statement, bool apply, bool* changed)
{
    if (changed)
        *changed = false;
    if (!statement)
        return false;
    std::string lower = statement;
    ToLower(lower);
    CDBRecord record(this);
    // This returns before `apply` is looked at, so a trigger statement runs even in a check, and
    // *changed stays false.
    if (IsTriggerStatement(lower))
        return record.Query("%s", statement) == kDBOk;
    std::string table = CreateTableName(lower);
    if (table.empty())
        return false;
    if (record.Query(
            "select sql from sqlite_master where upper(type)=upper('table') and upper(name)=upper(%Q);",
            table.c_str()) != kDBOk)
        return false;
    const bool exists = !record.IsEmpty() && !record.GetField("sql").IsNull();
    // Unlike EnsureObject, this comparison does not trim, so a leading or trailing blank in the
    // statement makes the table count as changed.
    if (exists && SameSql(NormaliseSql(record.GetField("sql").AsString(), false), NormaliseSql(statement, false)))
        return true;
    if (!apply)
        return false;

    // The rebuild is one unit: any failure puts the old table and its rows back.
    if (record.Query("SAVEPOINT %s;", kUpgradeSavepoint) != kDBOk)
        return false;
    // ROLLBACK TO undoes the work but leaves the savepoint open; the RELEASE after it removes it,
    // so that no transaction stays behind.
    auto fail = [&]() {
        CDBRecord undo(this);
        undo.Query("ROLLBACK TO %s;", kUpgradeSavepoint);
        undo.Query("RELEASE %s;", kUpgradeSavepoint);
        return false;
    };
    CDBRecord oldRows(this);
    if (exists)
    {
        // The old rows must be held in oldRows before the drop, because the new table takes the
        // same name and the two cannot exist side by side.
        if (oldRows.Query("select * from %Q;", table.c_str()) != kDBOk ||
            record.Query("drop table %Q;", table.c_str()) != kDBOk)
            return fail();
    }
    if (record.Query("%s", statement) != kDBOk)
        return fail();
    if (exists && !oldRows.IsEmpty())
    {
        CDBRecord shape(this);
        // An aggregate without GROUP BY returns one row even from an empty table, so the freshly
        // created table still reports its column names. For columns a and b the result is a, b and
        // max(1); the last, at index 2, is removed again below.
        if (shape.Query("select *, max(1) from %Q limit 1;", table.c_str()) != kDBOk || shape.IsEmpty())
            return fail();
        shape.RemoveColumn(shape.GetColumnCount() - 1);
        std::vector<std::string> columns;
        for (int i = 0; i < shape.GetColumnCount(); ++i)
            columns.emplace_back(shape.GetColumnName(i));
        CDBRecord rows(this);
        if (rows.CopyRows(columns, oldRows) > 0)
        {
            rows.SetTableName(table.c_str());
            CDBRecord insert(this);
            std::string replace;
            // The text is passed through "%s" because stored values may contain percent signs. One
            // row that fails abandons the whole rebuild.
            for (; !rows.IsEmpty(); rows.Next())
                if (rows.BuildReplaceStatement(replace, true) != kDBOk ||
                    insert.Query("%s", replace.c_str()) != kDBOk)
                    return fail();
        }
    }
    // Until this succeeds the rebuild can still be undone, so *changed is set after it.
    if (record.Query("RELEASE %s;", kUpgradeSavepoint) != kDBOk)
        return fail();
    if (changed)
        *changed = true;
    return true;
}
