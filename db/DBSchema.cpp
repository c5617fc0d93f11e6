// Copies of tables and whole databases between two links, and the text
// helpers of the schema upkeep. Names, CREATE texts and row values read
// from a source database are data: names are quoted, texts and the REPLACE
// statements built from rows are run as they are, as the argument of a
// "%s", and never used as printf formats.
#include "db/DBSchema.h"

#include "db/CDBLink.h"
#include "db/CDBLocalLink.h"
#include "db/CDBRecord.h"
#include "db/CDBTransaction.h"

#include <sqlite3.h>

#include <cstring>

namespace
{
bool IsPlainIdentifier(const std::string& name)
{
    if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_'))
        return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
            return false;
    return !sqlite3_keyword_check(name.c_str(), static_cast<int>(name.size()));
}

// A row condition must stay one expression: balanced parentheses and no
// statement end outside quotes or comments, so it cannot close the SELECT
// it is put into and start another statement.
bool IsSingleExpression(const char* text)
{
    int depth = 0;
    for (const char* p = text; *p; ++p)
    {
        char c = *p;
        if (c == '\'' || c == '"' || c == '`' || c == '[')
        {
            char close = c == '[' ? ']' : c;
            for (++p; *p && *p != close; ++p)
            {
            }
            if (!*p)
                return false;
            continue;
        }
        if (c == '-' && p[1] == '-')
            return false; // would comment out the rest of the statement
        if (c == '/' && p[1] == '*')
            return false;
        if (c == '(')
            ++depth;
        else if (c == ')' && --depth < 0)
            return false;
        else if (c == ';')
            return false;
    }
    return depth == 0;
}
} // namespace

void ToLower(std::string& text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
}

std::string TrimLeft(const std::string& text, const char* set)
{
    size_t at = text.find_first_not_of(set ? set : "");
    return at == std::string::npos ? std::string() : text.substr(at);
}

std::string TrimRight(const std::string& text, const char* set)
{
    size_t at = text.find_last_not_of(set ? set : "");
    return at == std::string::npos ? std::string() : text.substr(0, at + 1);
}

std::string QuoteIdentifier(const std::string& name)
{
    if (IsPlainIdentifier(name))
        return name;
    std::string out = "\"";
    for (char c : name)
    {
        out += c;
        if (c == '"')
            out += '"';
    }
    return out + "\"";
}

bool HasTable(CDBLink* link, const char* table)
{
    if (!link || !link->IsConnected() || !table)
        return false;
    CDBRecord record(link);
    return record.Query("PRAGMA TABLE_INFO(%Q);", table) == kDBOk && !record.IsEmpty();
}

bool CopyTable(CDBLink* source, CDBLink* destination, const char* table, const char* condition, bool withTriggers)
{
    if (!source || !destination || !source->IsConnected() || !destination->IsConnected() || !table || !*table)
        return false;
    if (condition && !IsSingleExpression(condition))
        return false;
    if (!HasTable(source, table))
        return false;
    CDBRecord definition(source);
    if (definition.Query("SELECT SQL FROM SQLITE_MASTER WHERE upper(name) = upper(%Q);", table) != kDBOk ||
        definition.IsEmpty())
        return false;
    const std::string createText = definition.GetFieldAt(0).AsString();
    const std::string quoted = QuoteIdentifier(table);

    // The destination keeps its old table unless the whole copy succeeds.
    CDBTransaction transaction(destination);
    auto fail = [&transaction]() {
        transaction.SetFailed();
        return false;
    };
    CDBRecord out(destination);
    if (HasTable(destination, table) && out.Query("DROP TABLE %s;", quoted.c_str()) != kDBOk)
        return fail();
    if (out.Query("%s", createText.c_str()) != kDBOk)
        return fail();
    CDBRecord rows(source, false, table);
    bool selected = condition ? rows.Query("SELECT * FROM %s WHERE (%s);", quoted.c_str(), condition) == kDBOk
                              : rows.Query("SELECT * FROM %s;", quoted.c_str()) == kDBOk;
    if (!selected)
        return fail();
    std::string replace;
    for (; !rows.IsEmpty(); rows.Next())
        if (rows.BuildReplaceStatement(replace, true) != kDBOk || out.Query("%s", replace.c_str()) != kDBOk)
            return fail();
    if (withTriggers)
    {
        CDBRecord triggers(source);
        if (triggers.Query(
                "SELECT name, sql FROM SQLITE_MASTER WHERE type = 'trigger' AND upper(tbl_name)=upper(%Q);",
                table) != kDBOk)
            return fail();
        for (; !triggers.IsEmpty(); triggers.Next())
        {
            const std::string name = triggers.GetField("name").AsString();
            const std::string text = triggers.GetField("sql").AsString();
            int count = 0;
            CDBRecord check(destination);
            if (check.Query("SELECT count(*) AS CNT FROM SQLITE_MASTER WHERE type='trigger' AND "
                            "upper(name)=upper(%Q);",
                            name.c_str()) != kDBOk)
                return fail();
            count = check.GetField("CNT").AsInt();
            if (count > 0 && out.Query("DROP TRIGGER %s;", QuoteIdentifier(name).c_str()) != kDBOk)
                return fail();
            if (out.Query("%s", text.c_str()) != kDBOk)
                return fail();
        }
    }
    return transaction.Commit() == kDBOk || fail();
}

bool CopyDatabase(CDBLink* source, CDBLink* destination)
{
    if (!source || !destination || !source->IsConnected() || !destination->IsConnected())
        return false;
    // Into a database that holds nothing yet, two local links copy page by
    // page: a statement per row made copying a loop's catalogue slower
    // than everything else its opening does.
    {
        auto* from = dynamic_cast<CDBLocalLink*>(source);
        auto* to = dynamic_cast<CDBLocalLink*>(destination);
        // The count is read into a local first: a field holds its record's
        // lock while it lives, and the copy takes the connections' locks,
        // which a query's rows take the other way round.
        CDBRecord objects(destination);
        bool empty = false;
        if (from && to && objects.Query("SELECT count(*) FROM SQLITE_MASTER;") == kDBOk && !objects.IsEmpty())
            empty = objects.GetFieldAt(0).AsInt() == 0;
        if (empty && from->CopyWholeInto(*to))
            return true;
    }
    CDBRecord tables(source);
    if (tables.Query("SELECT NAME FROM SQLITE_MASTER WHERE TYPE='table'") != kDBOk)
        return false;
    bool hasSequence = false;
    for (; !tables.IsEmpty(); tables.Next())
    {
        const std::string name = tables.GetFieldAt(0).AsString();
        if (name.rfind("sqlite_", 0) == 0)
        {
            // The engine's own tables cannot be created; the AUTOINCREMENT
            // counters are carried over below.
            hasSequence = hasSequence || name == "sqlite_sequence";
            continue;
        }
        if (name.empty() || !CopyTable(source, destination, name.c_str(), nullptr, false))
            return false;
    }
    if (hasSequence && HasTable(destination, "sqlite_sequence"))
    {
        CDBRecord rows(source, false, "sqlite_sequence");
        CDBRecord out(destination);
        if (rows.Query("SELECT * FROM sqlite_sequence;") != kDBOk)
            return false;
        std::string replace;
        for (; !rows.IsEmpty(); rows.Next())
            if (rows.BuildReplaceStatement(replace, true) != kDBOk ||
                out.Query("%s", replace.c_str()) != kDBOk)
                return false;
    }
    CDBRecord others(source);
    if (others.Query("SELECT SQL FROM SQLITE_MASTER WHERE TYPE<>'table'") != kDBOk)
        return false;
    for (; !others.IsEmpty(); others.Next())
    {
        const std::string text = others.GetFieldAt(0).AsString();
        if (text.empty())
            continue; // the engine's own automatic indexes
        if (!destination->EnsureObject(text.c_str(), true, nullptr))
            return false;
    }
    return true;
}
