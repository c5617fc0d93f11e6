// Record sets: statement formatting with SQLite's printf, the busy retry,
// buffered rows, field accessors and the INSERT / UPDATE / REPLACE builders.
#include "db/CDBRecord.h"

#include "db/CDBLink.h"
#include "db/DBDefs.h"
#include "db/DBSchema.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <algorithm>
#include <new>
#include <thread>
#include <type_traits>

namespace
{
// Only logs; control goes on in the caller, which has to handle the bad case itself.
void InternalCheck(const char* text, int line)
{
    DBLog(3, "%s failed in %s line %d\n", text, "DBRecord", line);
}

// Uses the steady clock, so setting the system time does not stretch or shorten the retry period
// in Query.
uint64_t NowMs()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace

// ---- DBRow ----

int DBRow::FindColumn(const char* name) const
{
    if (!name || !names)
        return -1;
    // With duplicate column names the first one wins; the later ones can be reached only by index.
    for (size_t i = 0; i < names->size(); ++i)
        if (strcasecmp((*names)[i].c_str(), name) == 0)
            return static_cast<int>(i);
    return -1;
}

// ---- CDBRowStore ----

namespace
{
constexpr size_t kChunk = 64 * 1024;
constexpr size_t kPooledChunks = 512; // 32 MiB kept for the next results

// Chunks of finished results wait here for the next record, so a large
// result does not fault fresh pages in every time.
struct ChunkPool
{
    std::mutex lock;
    std::vector<std::unique_ptr<char[]>> chunks; // guarded by lock
};

ChunkPool& ThePool()
{
    static ChunkPool* pool = new ChunkPool; // outlives every record, also static ones
    return *pool;
}

// The chunk's bytes are not initialised, and a pooled one still holds old data, so whoever places
// objects in it has to construct them.
std::unique_ptr<char[]> TakeChunk()
{
    ChunkPool& pool = ThePool();
    {
        std::scoped_lock lock(pool.lock);
        if (!pool.chunks.empty())
        {
            std::unique_ptr<char[]> chunk = std::move(pool.chunks.back());
            pool.chunks.pop_back();
            return chunk;
        }
    }
    // Allocated after the pool's lock is released, so other records do not wait for it.
    return std::unique_ptr<char[]>(new char[kChunk]);
}
} // namespace

CDBRowStore::~CDBRowStore()
{
    Clear();
}

void* CDBRowStore::Allocate(size_t size)
{
    // Rounds up to a multiple of 8, so each piece starts on an 8-byte step within its chunk: 13
    // becomes 16, and 16 stays 16.
    size = (size + 7) & ~static_cast<size_t>(7);
    // A piece never spans two chunks. With 65000 bytes used, a request for 1000 would end at
    // 66000, past 65536, so a new chunk starts and the rest of the old one stays unused.
    if (m_chunks.empty() || m_used + size > m_size)
    {
        if (size > kChunk)
        {
            // A value larger than a chunk gets its own, placed before the
            // current one so that filling goes on where it was.
            m_large.emplace_back(new char[size]);
            return m_large.back().get();
        }
        m_size = kChunk;
        m_chunks.push_back(TakeChunk());
        m_used = 0;
    }
    void* at = m_chunks.back().get() + m_used;
    m_used += size;
    return at;
}

const char* CDBRowStore::Copy(const char* text, size_t length)
{
    // The extra byte holds the terminator. It also gives an empty text a real address, which keeps
    // it apart from SQL NULL, whose text pointer is null.
    char* out = static_cast<char*>(Allocate(length + 1));
    std::memcpy(out, text, length);
    out[length] = '\0';
    return out;
}

// Ends the life of every pointer that Allocate and Copy have handed out, so the rows that refer to
// the store have to be dropped along with it.
void CDBRowStore::Clear()
{
    m_large.clear();
    if (!m_chunks.empty())
    {
        ChunkPool& pool = ThePool();
        std::scoped_lock lock(pool.lock);
        // Chunks that find the pool full stay in m_chunks and are freed by the clear below.
        // Oversized blocks are never pooled, as TakeChunk hands out one fixed size.
        for (auto& chunk : m_chunks)
            if (pool.chunks.size() < kPooledChunks)
                pool.chunks.push_back(std::move(chunk));
    }
    m_chunks.clear();
    m_used = 0;
    m_size = 0;
}

// ---- CDBField ----

CDBField::CDBField(CDBRecord* record, DBRow* row, int column) : m_record(record), m_row(row), m_column(column)
{
    // The lock is recursive, so GetField can build the accessor while holding it. This second hold
    // remains when GetField returns and keeps the row in place for the accessor.
    if (m_record)
        m_record->m_lock.lock();
}

CDBField::CDBField(CDBField&& other) noexcept
    : m_record(other.m_record), m_row(other.m_row), m_column(other.m_column)
{
    // The moved-from accessor gives up its record, so its destructor does not unlock and each lock
    // is released once.
    other.m_record = nullptr;
    other.m_row = nullptr;
}

CDBField::~CDBField()
{
    // A recursive mutex must be released by the thread that took it, so an accessor must not be
    // handed to another thread.
    if (m_record)
        m_record->m_lock.unlock();
}

// Shared test behind the readers: no row, a column out of range and SQL NULL all give null, which
// they turn into an empty string, 0 or false. The value is looked up anew on each call, so it is
// found even after the row's array has moved.
const DBValue* CDBField::Value() const
{
    if (!m_row || m_column < 0 || m_column >= m_row->ColumnCount())
        return nullptr;
    const DBValue& v = m_row->values[m_column];
    return v.text ? &v : nullptr;
}

std::string CDBField::AsString() const
{
    const DBValue* v = Value();
    return v ? std::string(v->text, v->length) : std::string();
}

int CDBField::AsInt() const
{
    const DBValue* v = Value();
    // Reads the leading number only: "12abc" gives 12, and text without one gives 0, the same as
    // NULL.
    return v ? std::atoi(v->text) : 0;
}

int64_t CDBField::AsInt64() const
{
    const DBValue* v = Value();
    return v ? std::atoll(v->text) : 0;
}

long CDBField::AsLong() const
{
    const DBValue* v = Value();
    // Stored values are 32-bit on the program's original platform.
    return v ? static_cast<long>(static_cast<int32_t>(std::atol(v->text))) : 0;
}

double CDBField::AsDouble() const
{
    const DBValue* v = Value();
    return v ? std::atof(v->text) : 0.0;
}

// The four words are compared without regard to case before the number is tried. "2" is true,
// while "0", an empty text and any other word are false.
bool CDBField::AsBool() const
{
    const DBValue* v = Value();
    if (!v)
        return false;
    const char* t = v->text;
    if (strcasecmp(t, "no") == 0 || strcasecmp(t, "false") == 0)
        return false;
    if (strcasecmp(t, "yes") == 0 || strcasecmp(t, "true") == 0)
        return true;
    return std::atoi(t) != 0;
}

bool CDBField::IsNull() const
{
    return Value() == nullptr;
}

void CDBField::SetValue(const char* text)
{
    // Without a row or a valid column the new value is dropped silently.
    if (!m_row || m_column < 0 || m_column >= m_row->ColumnCount())
        return;
    DBValue& v = m_row->values[m_column];
    size_t length = text ? std::strlen(text) : 0;
    // The store cannot free single values, so the former text stays in it until the next Reset.
    // Setting a column many times on one row therefore keeps adding memory.
    v.text = text ? m_record->m_store.Copy(text, length) : nullptr;
    v.length = static_cast<uint32_t>(length);
    // Update writes only columns with this mark; Insert ignores it.
    v.modified = true;
}

// ---- CDBRecord ----

struct CDBRecord::StoredRow
{
    StoredRow* next;
    int count;
    int nameSet; // index into m_nameSets

    // The values follow the header in the same allocation.
    DBValue* Values() { return count ? reinterpret_cast<DBValue*>(this + 1) : nullptr; }
};

CDBRecord::CDBRecord(CDBLink* link, bool throwOnError, const char* table, const char* primaryKey)
    : m_throwOnError(throwOnError), m_link(link), m_primaryKey(primaryKey ? primaryKey : ""),
      m_table(table ? table : "")
{
}

CDBRecord::~CDBRecord() = default;

// Returns the record to its state before a statement. The table name and primary key stay, as they
// describe the record rather than a result.
void CDBRecord::Reset()
{
    std::scoped_lock lock(m_lock);
    m_error.reset();
    m_queryText.clear();
    m_changes = 0;
    // The current and the buffered rows both point into m_store, so they go before the store gives
    // its memory back.
    m_current.reset();
    DropBufferedRows();
    m_store.Clear();
}

// Forgets the rows but not their memory, which stays in m_store until Reset. The current row is
// left alone.
void CDBRecord::DropBufferedRows()
{
    std::scoped_lock lock(m_lock);
    m_firstRow = nullptr;
    m_lastRow = nullptr;
    m_nameSets.clear();
    m_resultNameSet = -1;
}

CDBRecord::StoredRow* CDBRecord::BufferRow(int nameSet, int count)
{
    // The store hands memory back without running destructors.
    static_assert(sizeof(StoredRow) % alignof(DBValue) == 0);
    static_assert(std::is_trivially_destructible_v<DBValue> && std::is_trivially_destructible_v<StoredRow>);
    // Header and values share one block, so a row costs a single step in the store. With 16-byte
    // headers and values, a row of three columns takes 16 + 3 * 16 = 64 bytes.
    void* at = m_store.Allocate(sizeof(StoredRow) + sizeof(DBValue) * static_cast<size_t>(count));
    auto* row = new (at) StoredRow{nullptr, count, nameSet};
    DBValue* values = row->Values();
    for (int i = 0; i < count; ++i)
        new (&values[i]) DBValue();
    // Appending at the tail keeps the rows in the order in which they arrived.
    if (m_lastRow)
        m_lastRow->next = row;
    else
        m_firstRow = row;
    m_lastRow = row;
    return row;
}

int CDBRecord::Fail(const char* message, int code, int line)
{
    ErrorReport error;
    error.message = message ? message : "";
    error.code = code;
    error.statementCount = -1;
    error.sourceFile = __FILE__;
    error.line = line;
    // In throwing mode the report travels with the exception and m_error is not touched. Otherwise
    // it is kept in the record and the code is returned, so that callers can write "return
    // Fail(...)".
    if (m_throwOnError)
        throw error;
    std::scoped_lock lock(m_lock);
    m_error = std::make_unique<ErrorReport>(std::move(error));
    return code;
}

void CDBRecord::SetError(std::unique_ptr<ErrorReport> error)
{
    std::scoped_lock lock(m_lock);
    m_error = std::move(error);
}

const ErrorReport* CDBRecord::GetError() const
{
    std::scoped_lock lock(m_lock);
    return m_error.get();
}

int CDBRecord::GetErrorCode() const
{
    std::scoped_lock lock(m_lock);
    return m_error ? m_error->code : 0;
}

std::string CDBRecord::GetErrorMessage() const
{
    std::scoped_lock lock(m_lock);
    return m_error ? m_error->message : std::string();
}

int CDBRecord::LinkFailure(int rc) const
{
    int code = GetErrorCode();
    // A report whose code is kDBOk would read as success to the caller, so rc takes its place.
    return code != kDBOk ? code : rc;
}

int CDBRecord::CheckLink(int line)
{
    // A lost connection gets one attempt to reconnect before the statement is given up.
    if (!m_link || (!m_link->IsConnected() && !m_link->Reconnect()))
        return Fail("Missing connection", kDBNotConnected, line);
    return kDBOk;
}

int CDBRecord::FormatStatement(const char* format, va_list args, int line)
{
    char* text = format ? sqlite3_vmprintf(format, args) : nullptr;
    if (!text)
    {
        InternalCheck("buffer", line);
        Reset();
        return Fail("Buffer too small", kDBFormatFailed, line);
    }
    // Must come after the formatting: the arguments may point into this record's own rows, for
    // example a result of GetValue, and Reset gives that memory back.
    Reset();
    m_queryText = text;
    sqlite3_free(text);
    return kDBOk;
}

// Makes the oldest buffered row the current one. No memory is freed, as the values stay where they
// are in the store. With nothing left the current row is cleared as well, so IsEmpty turns true.
bool CDBRecord::TakeFirstRow()
{
    std::scoped_lock lock(m_lock);
    StoredRow* row = m_firstRow;
    if (!row)
    {
        m_current.reset();
        return false;
    }
    m_firstRow = row->next;
    // Without this, BufferRow would link the next row behind one that has already been taken, and
    // it would never be found.
    if (!m_firstRow)
        m_lastRow = nullptr;
    const std::shared_ptr<std::vector<std::string>>& names = m_nameSets[static_cast<size_t>(row->nameSet)];
    // Compares the pointers, not the names. A row whose names were copied by AddColumn or
    // RemoveColumn has a list of its own and is replaced as a whole below.
    if (m_current && m_current->names == names)
    {
        // The next row of the same result: only the values change hands.
        m_current->values = row->Values();
        m_current->count = row->count;
        // The block has no spare places behind the values, so capacity equals count and AddColumn
        // has to move them before it can add one.
        m_current->capacity = row->count;
        return true;
    }
    m_current.reset();
    DBRow next;
    next.names = names;
    next.values = row->Values();
    next.count = row->count;
    next.capacity = row->count;
    m_current.emplace(std::move(next));
    return true;
}

int CDBRecord::Query(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int formatted = FormatStatement(format, args, __LINE__);
    va_end(args);
    if (formatted != kDBOk)
        return formatted;
    // Comes after the formatting, so the former result is gone and GetQueryText gives the new text
    // even when the link is missing.
    if (int linked = CheckLink(__LINE__); linked != kDBOk)
        return linked;
    const uint64_t start = NowMs();
    const uint64_t deadline = start + static_cast<uint64_t>(m_link->GetBusyTimeout());
    // The link gets the record itself and delivers the rows through AppendResultRow while the
    // statement runs.
    int rc = m_link->SQLExec(this, m_queryText.c_str(), m_changes);
    while (rc == kDBBusy || rc == kDBLocked)
    {
        uint64_t now = NowMs();
        // The time is checked before the pause, so the last attempt can start after the deadline.
        // With a time-out of 250 ms and attempts that take no time, they start at about 0, 100,
        // 200 and 300 ms.
        if (now < start || now > deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        DropBufferedRows(); // rows of the refused attempt do not survive it
        rc = m_link->SQLExec(this, m_queryText.c_str(), m_changes);
    }
    m_changes = m_link->GetLastChanges();
    if (rc == kDBOk)
    {
        std::scoped_lock lock(m_lock);
        // A refused attempt may have left a report, which must not outlive the success of a later
        // one.
        m_error.reset();
        // The first row becomes current at once, so callers can read fields or ask IsEmpty before
        // they call Next.
        TakeFirstRow();
        return kDBOk;
    }
    if (GetError())
    {
        if (m_throwOnError)
        {
            // Copied first because SetError frees the stored report; after the throw the record
            // holds no error.
            ErrorReport error = *GetError();
            SetError(nullptr);
            throw error;
        }
        return LinkFailure(rc);
    }
    return Fail("Query failed", rc, __LINE__);
}

int CDBRecord::QueryInt(int& out, const char* format, ...)
{
    out = 0;
    // Checked before the formatting here, so without a connection the former rows and query text
    // stay as they were.
    if (int linked = CheckLink(__LINE__); linked != kDBOk)
        return linked;
    va_list args;
    va_start(args, format);
    int formatted = FormatStatement(format, args, __LINE__);
    va_end(args);
    if (formatted != kDBOk)
        return formatted;
    int rc = m_link->SQLExec(this, m_queryText.c_str(), m_changes);
    m_changes = m_link->GetLastChanges();
    if (rc != kDBOk)
    {
        if (GetError())
            return LinkFailure(rc);
        return Fail("Query failed", rc, __LINE__);
    }
    // Held to the end, so that no other thread can replace the current row between taking it and
    // reading its value.
    std::scoped_lock lock(m_lock);
    if (!TakeFirstRow())
        return kDBOk;
    if (m_current->count == 0 || !m_current->values[0].text)
        return kDBMissing;
    out = std::atoi(m_current->values[0].text);
    return kDBOk;
}

bool CDBRecord::Next()
{
    // Stepping past the last row also clears the current one, so a loop may test either this
    // result or IsEmpty.
    return TakeFirstRow();
}

bool CDBRecord::IsEmpty() const
{
    std::scoped_lock lock(m_lock);
    return !m_current.has_value();
}

DBRow CDBRecord::NewRow(std::shared_ptr<std::vector<std::string>> names, int count)
{
    DBRow row;
    row.names = std::move(names);
    row.count = count;
    row.capacity = count;
    // A row without columns gets no memory; the first AddColumn provides it.
    row.values = count ? static_cast<DBValue*>(m_store.Allocate(sizeof(DBValue) * static_cast<size_t>(count)))
                       : nullptr;
    for (int i = 0; i < row.capacity; ++i)
        new (&row.values[i]) DBValue();
    return row;
}

void CDBRecord::AddColumn(DBRow& row, const std::string& name)
{
    // The list may be shared with m_nameSets and other rows of the result, so it is copied before
    // it changes. Otherwise the new name would appear in rows that have no value for it.
    if (!row.names)
        row.names = std::make_shared<std::vector<std::string>>();
    else if (row.names.use_count() > 1)
        row.names = std::make_shared<std::vector<std::string>>(*row.names);
    row.names->push_back(name);
    if (row.count == row.capacity)
    {
        // Doubles the room, with four places at least: an empty row grows to 4, 8, 16, and a
        // result row of three columns to 6. The old array stays in the store until Reset.
        int capacity = std::max(row.capacity * 2, 4);
        auto* grown = static_cast<DBValue*>(m_store.Allocate(sizeof(DBValue) * static_cast<size_t>(capacity)));
        // Spare places are constructed too, as the store's memory holds arbitrary bytes.
        for (int i = 0; i < capacity; ++i)
            new (&grown[i]) DBValue(i < row.count ? row.values[i] : DBValue());
        row.values = grown;
        row.capacity = capacity;
    }
    row.values[row.count++] = DBValue();
}

void CDBRecord::AppendResultRow(int columns, char** values, char** names)
{
    std::scoped_lock lock(m_lock);
    const std::vector<std::string>* known =
        m_resultNameSet >= 0 ? m_nameSets[static_cast<size_t>(m_resultNameSet)].get() : nullptr;
    // Rows with the same names as the one before share a single list. That saves memory, and
    // TakeFirstRow can then recognise them by pointer.
    bool same = known && known->size() == static_cast<size_t>(columns);
    for (int i = 0; same && i < columns; ++i)
        same = names[i] && std::strcmp((*known)[static_cast<size_t>(i)].c_str(), names[i]) == 0;
    if (!same)
    {
        auto fresh = std::make_shared<std::vector<std::string>>();
        fresh->reserve(static_cast<size_t>(columns));
        for (int i = 0; i < columns; ++i)
            fresh->emplace_back(names[i] ? names[i] : "");
        m_nameSets.push_back(std::move(fresh));
        m_resultNameSet = static_cast<int>(m_nameSets.size()) - 1;
    }
    // The pointer stays good while the texts are copied below, because the store adds chunks but
    // never moves what it has given out.
    DBValue* row = BufferRow(m_resultNameSet, columns)->Values();
    for (int i = 0; i < columns; ++i)
    {
        // The value was constructed with null text, which already means SQL NULL.
        if (!values[i])
            continue;
        size_t length = std::strlen(values[i]);
        row[i].text = m_store.Copy(values[i], length);
        row[i].length = static_cast<uint32_t>(length);
    }
}

CDBField CDBRecord::GetField(const char* name)
{
    std::scoped_lock lock(m_lock);
    if (!m_current)
        m_current.emplace(NewRow(nullptr, 0));
    if (!name)
    {
        InternalCheck("Missing column name", __LINE__);
        // Column -1 fails the range check in each accessor, so reads give the defaults and
        // SetValue does nothing.
        return CDBField(this, &*m_current, -1);
    }
    int index = m_current->FindColumn(name);
    // An unknown name adds a NULL column to the current row, even if the caller only wants to
    // read, and a later Insert writes it too. GetColumnIndex looks a name up without this effect.
    if (index < 0)
    {
        AddColumn(*m_current, name);
        index = m_current->ColumnCount() - 1;
    }
    return CDBField(this, &*m_current, index);
}

CDBField CDBRecord::GetFieldAt(int index)
{
    std::scoped_lock lock(m_lock);
    // Nothing is added here: a missing row or a bad index goes into the accessor, which then reads
    // as NULL.
    return CDBField(this, m_current ? &*m_current : nullptr, index);
}

int CDBRecord::GetColumnCount() const
{
    std::scoped_lock lock(m_lock);
    if (!m_current)
    {
        InternalCheck("Current row is mising", __LINE__);
        return 0;
    }
    return m_current->ColumnCount();
}

const char* CDBRecord::GetColumnName(int index) const
{
    std::scoped_lock lock(m_lock);
    if (!m_current)
    {
        InternalCheck("Current row is mising", __LINE__);
        return nullptr;
    }
    // Also protects the access to names below, which may be null as long as the row has no
    // columns.
    if (index < 0 || index >= m_current->ColumnCount())
    {
        InternalCheck("Incorrect column index", __LINE__);
        return nullptr;
    }
    return (*m_current->names)[static_cast<size_t>(index)].c_str();
}

const char* CDBRecord::GetValue(int index) const
{
    std::scoped_lock lock(m_lock);
    if (!m_current)
    {
        InternalCheck("Current row is mising", __LINE__);
        return nullptr;
    }
    if (index < 0 || index >= m_current->ColumnCount())
    {
        InternalCheck("Incorrect column index", __LINE__);
        return nullptr;
    }
    // Null stands for SQL NULL as well as for the failures above. The text lies in the store, so
    // it outlives Next but not the next Reset.
    return m_current->values[index].text;
}

int CDBRecord::GetColumnIndex(const char* name) const
{
    std::scoped_lock lock(m_lock);
    if (!name)
    {
        InternalCheck("Missing column name", __LINE__);
        return -1;
    }
    int index = m_current ? m_current->FindColumn(name) : -1;
    if (index < 0)
        InternalCheck("No such column", __LINE__);
    return index;
}

int CDBRecord::RemoveColumn(int index)
{
    std::scoped_lock lock(m_lock);
    if (!m_current || index < 0 || index >= m_current->ColumnCount())
        return -1;
    DBRow& row = *m_current;
    // As in AddColumn, a shared list is copied first, so the column vanishes from the current row
    // only and rows still buffered keep theirs.
    if (row.names.use_count() > 1)
        row.names = std::make_shared<std::vector<std::string>>(*row.names);
    row.names->erase(row.names->begin() + index);
    // Closes the gap: removing index 1 of four values moves those at 2 and 3 to 1 and 2. Capacity
    // is unchanged, so a later AddColumn can use the freed place.
    std::copy(row.values + index + 1, row.values + row.count, row.values + index);
    --row.count;
    return row.ColumnCount();
}

int CDBRecord::Insert(bool replace)
{
    if (int linked = CheckLink(__LINE__); linked != kDBOk)
        return linked;
    // The text is put together under the lock, so it describes one state of the row, and is run
    // after the lock's release.
    std::string statement;
    {
        std::scoped_lock lock(m_lock);
        if (!m_current)
            return Fail("Missing current record", kDBMissing, __LINE__);
        if (m_table.empty())
            return Fail("Missing table specification", kDBMissing, __LINE__);
        std::string names, values;
        for (int i = 0; i < m_current->ColumnCount(); ++i)
        {
            if (i)
            {
                names += ',';
                values += ',';
            }
            names += QuoteIdentifier((*m_current->names)[static_cast<size_t>(i)]);
            // %Q adds the quotes and doubles those inside, so O'Brien becomes 'O''Brien'; null
            // text becomes a bare NULL. Columns are written whether or not they are marked
            // modified.
            char* quoted = sqlite3_mprintf("%Q", m_current->values[i].text);
            values += quoted ? quoted : "NULL";
            sqlite3_free(quoted);
        }
        statement = std::string(replace ? "REPLACE" : "INSERT") + " INTO " + QuoteIdentifier(m_table) + " (" +
                    names + ") VALUES (" + values + ");";
    }
    int rc = m_link->SQLExec(this, statement.c_str(), m_changes);
    if (rc == kDBOk)
        return kDBOk;
    if (GetError())
        return LinkFailure(rc);
    return Fail("Unknown 'Insert' error", rc, __LINE__);
}

int CDBRecord::Update()
{
    if (int linked = CheckLink(__LINE__); linked != kDBOk)
        return linked;
    std::string statement;
    {
        std::scoped_lock lock(m_lock);
        if (!m_current)
            return Fail("Missing current record", kDBMissing, __LINE__);
        // One column can only be the key, which leaves nothing to set.
        if (m_current->ColumnCount() <= 1)
            return Fail("Incorrect column count (only index to update?)", kDBMissing, __LINE__);
        if (m_table.empty())
            return Fail("Missing table specification", kDBMissing, __LINE__);
        if (m_primaryKey.empty())
        {
            // Asked from the link on the first Update without a key and then kept, so later calls
            // skip the lookup until SetPrimaryKey changes it.
            m_primaryKey = m_link->GetPrimaryKey(m_table.c_str());
            if (m_primaryKey.empty())
                return Fail("Cannot set primary key", kDBNoPrimaryKey, __LINE__);
        }
        int key = m_current->FindColumn(m_primaryKey.c_str());
        if (key < 0)
            return Fail("Primary key specification is incorrect", kDBNoPrimaryKey, __LINE__);
        statement = "UPDATE " + QuoteIdentifier(m_table) + " SET ";
        bool first = true;
        for (int i = 0; i < m_current->ColumnCount(); ++i)
        {
            // The key serves in the WHERE clause instead, and unmarked columns keep what the table
            // holds.
            if (i == key || !m_current->values[i].modified)
                continue;
            // Tested with a flag rather than i, because the first column written need not be the
            // one at index 0.
            if (!first)
                statement += ", ";
            first = false;
            char* piece = sqlite3_mprintf("%s=%Q", QuoteIdentifier((*m_current->names)[static_cast<size_t>(i)]).c_str(),
                                          m_current->values[i].text);
            statement += piece ? piece : "";
            sqlite3_free(piece);
        }
        // The key's present text picks the row, so a key changed through SetValue aims at another
        // row instead of renaming this one. A NULL key matches nothing, as "= NULL" is never true
        // in SQL.
        char* where = sqlite3_mprintf(" WHERE %s=%Q;", QuoteIdentifier((*m_current->names)[static_cast<size_t>(key)]).c_str(),
                                      m_current->values[key].text);
        statement += where ? where : "";
        sqlite3_free(where);
    }
    int rc = m_link->SQLExec(this, statement.c_str(), m_changes);
    if (rc == kDBOk)
        return kDBOk;
    if (GetError())
        return LinkFailure(rc);
    return Fail("Unknown 'Update' error", rc, __LINE__);
}

int CDBRecord::BuildReplaceStatement(std::string& out, bool withColumns)
{
    if (m_table.empty())
    {
        // Failures here are logged and returned but leave no ErrorReport, and out keeps its former
        // content.
        InternalCheck("Missing table name", __LINE__);
        return kDBMissing;
    }
    std::scoped_lock lock(m_lock);
    if (!m_current)
    {
        InternalCheck("Current row is mising", __LINE__);
        return kDBMissing;
    }
    out = "REPLACE INTO " + QuoteIdentifier(m_table);
    // Without the column list SQLite assigns the values by position, so the row's columns must
    // match the table's in number and order.
    if (withColumns)
    {
        out += " (";
        for (int i = 0; i < m_current->ColumnCount(); ++i)
        {
            if (i)
                out += ',';
            out += QuoteIdentifier((*m_current->names)[static_cast<size_t>(i)]);
        }
        out += ")";
    }
    out += " VALUES(";
    for (int i = 0; i < m_current->ColumnCount(); ++i)
    {
        if (i)
            out += ',';
        const DBValue& v = m_current->values[i];
        if (!v.text)
        {
            out += "NULL";
            continue;
        }
        out += '\'';
        // Runs over the stored length and doubles each quote, so it's becomes 'it''s'. Percent
        // signs stay single, which is why this text must not serve as a format itself.
        for (const char* p = v.text; p < v.text + v.length; ++p)
        {
            char c = *p;
            out += c;
            if (c == '\'')
                out += c;
        }
        out += '\'';
    }
    out += ");";
    return kDBOk;
}

int CDBRecord::BuildReplace(std::string& out, bool withColumns)
{
    std::string plain;
    // Built in a local string, so out is changed only after success.
    if (BuildReplaceStatement(plain, withColumns) != kDBOk)
        return kDBMissing;
    out.clear();
    out.reserve(plain.size());
    // The value 50% leaves here as 50%%, and the formatting in Query turns it back into 50%.
    for (char c : plain)
    {
        out += c;
        if (c == '%')
            out += c;
    }
    return kDBOk;
}

int CDBRecord::CopyRows(const std::vector<std::string>& columns, CDBRecord& source)
{
    // Comes before the check of the source, so this record loses its rows even when there is
    // nothing to copy.
    Reset();
    if (source.IsEmpty())
    {
        Fail("Cant copy data from empty row", kDBMissing, __LINE__);
        return 0;
    }
    int copied = 0;
    std::scoped_lock lock(m_lock);
    // One list serves all copied rows. They refer to it by index, which stays valid when
    // m_nameSets grows.
    m_nameSets.push_back(std::make_shared<std::vector<std::string>>(columns));
    const int nameSet = static_cast<int>(m_nameSets.size()) - 1;
    do
    {
        // The source is read from its current row onward and used up by Next, so it is empty
        // afterwards.
        std::scoped_lock sourceLock(source.m_lock);
        DBValue* row = BufferRow(nameSet, static_cast<int>(columns.size()))->Values();
        for (size_t i = 0; i < columns.size(); ++i)
        {
            // Looked up again for each row, since a changed current row can have names of its own.
            int from = source.m_current->FindColumn(columns[i].c_str());
            // A column the source lacks stays in the new row as NULL and is not counted.
            if (from < 0)
                continue;
            const DBValue& v = source.m_current->values[from];
            if (v.text)
            {
                row[i].text = m_store.Copy(v.text, v.length);
                row[i].length = v.length;
                // Marks the value so that a later Update of the copied row writes it.
                row[i].modified = true;
            }
            // NULL values count as well: two rows with three matching columns give 6.
            ++copied;
        }
    } while (source.Next());
    TakeFirstRow();
    return copied;
}

void CDBRecord::SetTableName(const char* name)
{
    // Null is ignored and the former table stays, unlike in SetPrimaryKey.
    if (name)
        m_table = name;
}

void CDBRecord::SetPrimaryKey(const char* name)
{
    // Null clears the key, which makes the next Update ask the link for it again.
    m_primaryKey = name ? name : "";
}
