// A statement's result set and row builder. Query formats its statement
// printf-style with SQLite's quoting conversions (%q doubles quotes, %Q
// quotes or writes NULL, %w doubles double quotes for identifiers), runs it
// on a link and buffers every row as text; Next walks them. GetField on a
// record without a current row starts a new row that Insert writes.
// The statements and row builders return a DBResult (0 success, the code
// of the failure otherwise) and leave an ErrorReport in the record; Next
// and IsEmpty answer a question and stay bool.
//
// Threads: the record's lock guards its rows and error; an accessor holds
// it for its lifetime (re-entrant for its thread), so keep CDBField to one
// expression.
#pragma once

#include "db/DBDefs.h"
#include "db/ErrorReport.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class CDBLink;
class CDBRecord;

// One value of a row: NUL-terminated text in the record's row store, or
// SQL NULL (null text).
struct DBValue
{
    const char* text = nullptr;
    uint32_t length = 0;
    bool modified = false; // set by CDBField::SetValue or copied by CopyRows
};

// One result row, or a row being built. Values live in the record's row
// store; column names are shared by the rows of one result and copied
// before a row changes them.
struct DBRow
{
    std::shared_ptr<std::vector<std::string>> names;
    DBValue* values = nullptr;
    int count = 0;
    int capacity = 0;

    int ColumnCount() const { return count; }
    int FindColumn(const char* name) const; // without regard to case, -1 when absent
};

// Memory of a record's rows, given back all at once when the record is
// reset: a result of many rows costs a few large allocations, not one per
// value.
class CDBRowStore
{
public:
    CDBRowStore() = default;
    ~CDBRowStore();
    CDBRowStore(const CDBRowStore&) = delete;
    CDBRowStore& operator=(const CDBRowStore&) = delete;

    void* Allocate(size_t size);
    const char* Copy(const char* text, size_t length); // NUL-terminated copy
    void Clear();

private:
    std::vector<std::unique_ptr<char[]>> m_chunks; // 64 KiB each
    std::vector<std::unique_ptr<char[]>> m_large;  // one oversized value each
    size_t m_used = 0;
    size_t m_size = 0;
};

class CDBField
{
public:
    CDBField(CDBRecord* record, DBRow* row, int column);
    CDBField(CDBField&& other) noexcept;
    CDBField(const CDBField&) = delete;
    CDBField& operator=(const CDBField&) = delete;
    CDBField& operator=(CDBField&&) = delete;
    ~CDBField();

    std::string AsString() const;
    int AsInt() const;
    int64_t AsInt64() const;
    long AsLong() const;
    double AsDouble() const;
    bool AsBool() const;
    // True when there is no current row or column, or the value is NULL.
    bool IsNull() const;
    // Stores a copy of the text (null stores NULL) and marks the column modified.
    void SetValue(const char* text);
    void SetValue(const std::string& text) { SetValue(text.c_str()); }

private:
    const DBValue* Value() const;

    CDBRecord* m_record; // holds m_record->m_lock while set
    DBRow* m_row;
    int m_column;
};

class CDBRecord
{
public:
    CDBRecord(CDBLink* link, bool throwOnError = false, const char* table = nullptr,
              const char* primaryKey = nullptr);
    ~CDBRecord();
    CDBRecord(const CDBRecord&) = delete;
    CDBRecord& operator=(const CDBRecord&) = delete;

    // Runs the statement, retrying busy and locked answers until the link's
    // busy time-out; kDBOk also when it returned no rows.
    int Query(const char* format, ...);
    // Runs the statement once and reads the first column of the first row
    // with atoi; kDBMissing for a NULL value (out 0, no ErrorReport); kDBOk
    // with 0 for no rows.
    int QueryInt(int& out, const char* format, ...);
    bool Next();
    bool IsEmpty() const;

    CDBField GetField(const char* name);
    CDBField GetField(const std::string& name) { return GetField(name.c_str()); }
    CDBField GetFieldAt(int index);
    int GetColumnCount() const;
    // Name or raw value of column i of the current row; null when missing.
    const char* GetColumnName(int index) const;
    const char* GetValue(int index) const;
    int GetColumnIndex(const char* name) const;
    int RemoveColumn(int index);

    // INSERT (or REPLACE) of the current row into the record's table.
    int Insert(bool replace = false);
    // UPDATE of the current row's modified columns by its primary key.
    int Update();
    // A REPLACE statement copying the current row, to be run through Query
    // (which formats it once more: '%' is doubled). NULL stays NULL.
    // kDBMissing without a table or a current row.
    int BuildReplace(std::string& out, bool withColumns);
    // The same statement as plain SQL, for Query("%s", out): the row's
    // values stay data and never reach a format.
    int BuildReplaceStatement(std::string& out, bool withColumns);
    // Fills this record with the source's rows reduced to `columns`;
    // returns the number of values copied.
    int CopyRows(const std::vector<std::string>& columns, CDBRecord& source);

    void SetTableName(const char* name);
    void SetPrimaryKey(const char* name);
    const std::string& GetTableName() const { return m_table; }
    const std::string& GetPrimaryKeyName() const { return m_primaryKey; }
    const std::string& GetQueryText() const { return m_queryText; }
    int GetChanges() const { return m_changes; }
    CDBLink* GetLink() const { return m_link; }

    // The error of the last failed operation, or null.
    const ErrorReport* GetError() const;
    int GetErrorCode() const;
    std::string GetErrorMessage() const;

    // Used by the link while a statement runs: appends one result row.
    void AppendResultRow(int columns, char** values, char** names);
    void SetError(std::unique_ptr<ErrorReport> error);

private:
    friend class CDBField;

    void Reset();
    int Fail(const char* message, int code, int line);
    int CheckLink(int line);
    // The code of a statement the link refused with rc after leaving its
    // own ErrorReport: the report's code, which callers read back.
    int LinkFailure(int rc) const;
    int FormatStatement(const char* format, va_list args, int line);
    bool TakeFirstRow();
    DBRow NewRow(std::shared_ptr<std::vector<std::string>> names, int count);
    void AddColumn(DBRow& row, const std::string& name);

    struct StoredRow; // a buffered row, kept in m_store

    StoredRow* BufferRow(int nameSet, int count);
    void DropBufferedRows();

    mutable std::recursive_mutex m_lock;
    // Buffered rows not taken yet, oldest first; they live in m_store, so
    // a large result needs no allocation of its own per row.
    StoredRow* m_firstRow = nullptr; // guarded by m_lock
    StoredRow* m_lastRow = nullptr;  // guarded by m_lock
    // Column names of the buffered rows; a row names its set by index.
    std::vector<std::shared_ptr<std::vector<std::string>>> m_nameSets; // guarded by m_lock
    int m_resultNameSet = -1;           // guarded by m_lock; set of the rows now arriving
    std::optional<DBRow> m_current;     // guarded by m_lock
    std::unique_ptr<ErrorReport> m_error; // guarded by m_lock
    CDBRowStore m_store;                // guarded by m_lock
    int m_changes = 0;
    bool m_throwOnError;
    CDBLink* m_link; // not owned
    std::string m_primaryKey;
    std::string m_table;
    std::string m_queryText;
};
