// A read-only reader of SQLite 2.1 database files: pages through a bounded
// cache, B-tree cursors in key order, rows decoded into their text values,
// the schema table, and a hot journal rolled back in memory. Every
// structure the file gives is checked as it is read; a fault makes the
// reader answer false with a text, never made-up data.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace sqlite2
{
constexpr uint32_t kPageSize = 1024;
constexpr int kMaxDepth = 40;

// One column of a table as its CREATE TABLE statement declares it.
struct Column
{
    std::string name;
    std::string type;
    bool textCollation = false; // compares as text (type has char, clob, blob or text)
};

// One object of the schema table, in the file's order.
struct SchemaObject
{
    std::string type, name, tableName, sql;
    bool sqlNull = false;
    int64_t rootPage = 0;
    std::string rootPageText; // as stored
    // Indexes made by CREATE INDEX: the indexed column names.
    std::vector<std::string> indexColumns;
    // Tables only.
    std::vector<Column> columns;
    int integerKey = -1; // column that reads the rowid, or -1
};

// A B-tree page as the tree walk needs it.
struct TreePage
{
    uint32_t number = 0;
    uint32_t rightChild = 0;
    struct Cell
    {
        uint16_t offset;
        uint32_t leftChild;
        uint32_t keySize;
        uint32_t dataSize;
    };
    // Key order; empty for a page not read as a tree page. A page holds at
    // most (1024 - 8) / 16 cells.
    struct CellList
    {
        Cell items[(kPageSize - 8) / 16];
        size_t count = 0;
        size_t size() const { return count; }
        bool empty() const { return count == 0; }
        const Cell& operator[](size_t i) const { return items[i]; }
        void push_back(const Cell& cell) { items[count++] = cell; }
    } cells;
    uint8_t bytes[kPageSize];
    bool Leaf() const { return rightChild == 0; }
};

// One value of a row: null, or text bytes (no terminating zero).
struct Value
{
    bool null = true;
    const char* data = nullptr;
    uint32_t size = 0;
};

class File;

// Walks one tree in key order. Pages reached twice in one walk, trees
// deeper than kMaxDepth and keys out of order are faults.
class Cursor
{
public:
    Cursor(File& file, uint32_t root) : m_file(file), m_root(root) {}
    bool First();
    bool Next();
    // Positions on the table entry with this rowid; Eof when there is none.
    bool SeekRowid(int64_t rowid);
    bool Eof() const { return m_stack.empty(); }
    // The payload (key then data) of the current entry.
    bool Payload(std::vector<uint8_t>& out, uint32_t& keySize, uint32_t& dataSize);
    // The payload of the current entry when the cell holds all of it (it
    // stays valid until the cursor moves), else null.
    const uint8_t* LocalPayload(uint32_t& keySize, uint32_t& dataSize) const;
    // The rowid of the current table entry.
    bool Rowid(int64_t& rowid);
    // Table trees: 4-byte keys in strictly increasing order.
    void SetTable(bool table) { m_table = table; }

private:
    struct Frame
    {
        std::shared_ptr<const TreePage> page;
        size_t index;
    };
    bool Descend(uint32_t page);
    bool Settle();
    bool Visit(uint32_t page);

    File& m_file;
    uint32_t m_root;
    std::vector<Frame> m_stack;
    std::vector<uint8_t> m_seen; // bit per page
    int m_leafDepth = -1;
    bool m_table = true;
    bool m_seeking = false; // positioned by SeekRowid
    bool m_haveLast = false;
    int64_t m_last = 0;
};

class File
{
public:
    // Opens the file read-only, rolls a hot journal back in memory and
    // checks every tree, overflow chain and the free list. Null with a
    // text on failure.
    static std::unique_ptr<File> Open(const std::string& path, std::string& error);
    // The same over bytes in memory (journal none); for the fuzz target.
    static std::unique_ptr<File> FromBytes(std::vector<uint8_t> bytes, std::string& error);
    ~File();

    const std::vector<SchemaObject>& Schema() const { return m_schema; }
    uint32_t PageCount() const { return m_pageCount; }
    bool RolledBack() const { return m_rolledBack; }

    std::shared_ptr<const TreePage> LoadTreePage(uint32_t number, bool root);
    // 1020 payload bytes and the next page of an overflow page.
    bool LoadOverflow(uint32_t number, const uint8_t*& payload, uint32_t& next,
                      std::shared_ptr<const TreePage>& hold);
    uint32_t Get32(const uint8_t* p) const;
    uint16_t Get16(const uint8_t* p) const;

    // Set while checking the whole file: every page reached, in any walk.
    std::vector<uint8_t>* checkUsed = nullptr;

    // Splits the data of a row of `columns` columns into its values;
    // false for a record the format does not allow.
    bool DecodeRow(const uint8_t* data, uint32_t size, size_t columns, std::vector<Value>& out);
    // The same check without keeping the values (out may be null).
    bool CheckRow(const uint8_t* data, uint32_t size, size_t columns, Value* out);

    const std::string& Error() const { return m_error; }
    void ClearError() { m_error.clear(); }
    bool Fail(const std::string& text);
    // Marks a page as reached; false when it is outside the file or was reached before.
    bool MarkPage(std::vector<uint8_t>& used, uint32_t page, const char* what);

private:
    File() = default;
    bool ReadPage(uint32_t number, uint8_t* out);
    bool OpenCommon();
    bool ReadHeader();
    bool ReadJournal(const std::string& path);
    bool ReadSchema();
    bool CheckAll();

    int m_fd = -1;
    std::vector<uint8_t> m_memory; // FromBytes
    bool m_inMemory = false;
    uint32_t m_pageCount = 0;
    bool m_bigEndian = false;
    bool m_rolledBack = false;
    std::unordered_map<uint32_t, std::vector<uint8_t>> m_journalPages;
    std::vector<SchemaObject> m_schema;
    std::string m_error;

    // Bounded page cache, most recent first.
    static constexpr size_t kCachePages = 256;
    // Keys are page number * 2, + 1 for a page read as a tree page.
    std::shared_ptr<TreePage> Cached(uint64_t key);
    void Remember(uint64_t key, std::shared_ptr<TreePage> page);
    std::list<std::pair<uint64_t, std::shared_ptr<TreePage>>> m_lru;
    std::unordered_map<uint64_t, std::list<std::pair<uint64_t, std::shared_ptr<TreePage>>>::iterator>
        m_cached;
    uint32_t m_filePages = 0;
    // The run of pages read last.
    static constexpr uint32_t kReadAheadPages = 32;
    std::vector<uint8_t> m_ahead;
    uint32_t m_aheadFirst = 0;
    uint32_t m_aheadPages = 0;
};

// Column names, types and the INTEGER PRIMARY KEY of a CREATE TABLE text;
// false when it does not parse.
bool ParseCreateTable(const std::string& sql, std::vector<Column>& columns, int& integerKey);
// The column names of a CREATE INDEX text; false when it does not parse.
bool ParseCreateIndex(const std::string& sql, std::vector<std::string>& columns);
// The row number at the end of an index entry's key.
bool IndexKeyRowid(const uint8_t* key, uint32_t keySize, int64_t& rowid);
// SQLite 2's test of a text for a number: optional sign, digits, optional
// fraction and exponent.
bool LooksNumeric(const char* text, size_t size);
// SQLite 2's comparison of two values of a numeric column.
int CompareNumericColumn(const char* a, size_t aSize, const char* b, size_t bSize);
} // namespace sqlite2
