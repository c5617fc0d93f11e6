// The SQLite 2.1 file reader. Integers of page 1, page headers, cells,
// free blocks, overflow and free-list pages follow the byte order of the
// machine that wrote the file (the magic integer tells it); row keys are
// big-endian with the sign bit flipped; offsets inside a row are
// little-endian. Entries live on interior pages as well as leaves, and a
// page's key order is its cell chain, never the order of its bytes.
#include "db/SQLite2File.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sqlite2
{
namespace
{
// The text takes 47 characters and sizeof adds the closing zero, so ReadHeader compares 48 bytes
// and the magic integer follows directly at offset 48.
constexpr char kHeaderText[] = "** This file contains an SQLite 2.1 database **";
constexpr uint32_t kMagic = 0xdae37528u;
// CellSize, LocalPayload and Payload must agree on this limit: at 236 bytes an entry still lies
// wholly in its cell, at 237 it needs an overflow chain.
constexpr uint32_t kMaxLocalPayload = 236; // key and data bytes kept in a cell
// The first 4 bytes of an overflow page hold the number of the next one; the rest is payload.
constexpr uint32_t kOverflowPayload = kPageSize - 4;
// In order: left child (4 bytes), low half of the key size (2), offset of the next cell (2), high
// byte of the key size (1), high byte of the data size (1), low half of the data size (2).
constexpr uint32_t kCellHeader = 12;
// A trunk page starts with the next trunk and its leaf count, then lists leaf page numbers of 4
// bytes each: 8 + 4 * 254 = 1024 bytes.
constexpr uint32_t kMaxFreeTrunkLeaves = 254;
constexpr int kMaxFileFormat = 4;
// A journal larger than this is not read into memory: the file is refused
// as being written.
constexpr off_t kMaxJournalBytes = 64ll << 20;

// The three signatures differ in their last byte, which selects the journal layout that
// ReadJournal calls format 3, 2 or 1.
constexpr uint8_t kJournalMagic3[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd6};
constexpr uint8_t kJournalMagic2[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd5};
constexpr uint8_t kJournalMagic1[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd4};

uint32_t Be32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

uint32_t Le32(const uint8_t* p)
{
    return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

// Bytes a cell occupies on its page. The payload is padded to a multiple of 4: 10 bytes give 12 +
// 12 = 24. A payload of 300 overflows and gives 12 + 236 + 4 = 252, the last 4 being the number of
// the first overflow page.
uint32_t CellSize(uint32_t payload)
{
    return payload > kMaxLocalPayload ? kCellHeader + kMaxLocalPayload + 4
                                      : kCellHeader + ((payload + 3) & ~3u);
}

// Fills the whole buffer or fails. pread may return fewer bytes than asked, so the loop goes on
// from where it stopped; reaching the end of the file early counts as failure.
bool ReadAll(int fd, uint8_t* out, size_t size, off_t at)
{
    while (size > 0)
    {
        ssize_t n = ::pread(fd, out, size, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        out += n;
        size -= static_cast<size_t>(n);
        at += n;
    }
    return true;
}

std::string PageText(uint32_t page)
{
    return "page " + std::to_string(page);
}
} // namespace

// ---- the file ----

File::~File()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Keeps the first error, so the message names the original damage even when callers fail again
// while unwinding. The constant false lets a check end in "return Fail(...)".
bool File::Fail(const std::string& text)
{
    if (m_error.empty())
        m_error = text;
    return false;
}

// Depends on m_bigEndian, so ReadHeader must have recognised the magic integer before any other
// integer of the file is decoded.
uint32_t File::Get32(const uint8_t* p) const
{
    return m_bigEndian ? Be32(p) : Le32(p);
}

uint16_t File::Get16(const uint8_t* p) const
{
    return m_bigEndian ? uint16_t((p[0] << 8) | p[1]) : uint16_t((p[1] << 8) | p[0]);
}

// Returns a file whose header, journal, schema and page structure have all been checked, or null
// with the reason in error. On the early returns the unique_ptr destroys the File, which closes
// the descriptor.
std::unique_ptr<File> File::Open(const std::string& path, std::string& error)
{
    std::unique_ptr<File> file(new File);
    file->m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file->m_fd < 0)
    {
        error = "cannot open the file: " + std::string(std::strerror(errno));
        return nullptr;
    }
    struct stat st
    {
    };
    if (::fstat(file->m_fd, &st) != 0)
    {
        error = "cannot read the file: " + std::string(std::strerror(errno));
        return nullptr;
    }
    if (st.st_size % kPageSize != 0)
    {
        error = "the database file is damaged: its size (" + std::to_string(st.st_size) +
                " bytes) is not a whole number of pages; it was cut short or is still being written";
        return nullptr;
    }
    if (st.st_size / kPageSize > 0x7fffffff)
    {
        error = "the database file is too large";
        return nullptr;
    }
    // The two counts start equal but mean different things: m_filePages is what can be read from
    // disk, m_pageCount is the size of the database, which a rolled-back journal may change.
    file->m_filePages = file->m_pageCount = static_cast<uint32_t>(st.st_size / kPageSize);
    // The order matters: an old journal is decoded in the byte order that ReadHeader finds, and
    // OpenCommon must see the pages as they are after the rollback.
    if (!file->ReadHeader() || !file->ReadJournal(path + "-journal") || !file->OpenCommon())
    {
        error = file->m_error;
        return nullptr;
    }
    return file;
}

// Opens a database held in memory, which the File takes over. It passes the same header, schema
// and structure checks as Open, but no journal is looked for.
std::unique_ptr<File> File::FromBytes(std::vector<uint8_t> bytes, std::string& error)
{
    std::unique_ptr<File> file(new File);
    if (bytes.size() % kPageSize != 0)
    {
        error = "the database file is damaged: its size is not a whole number of pages";
        return nullptr;
    }
    file->m_memory = std::move(bytes);
    file->m_inMemory = true;
    file->m_filePages = file->m_pageCount = static_cast<uint32_t>(file->m_memory.size() / kPageSize);
    if (!file->ReadHeader() || !file->OpenCommon())
    {
        error = file->m_error;
        return nullptr;
    }
    return file;
}

bool File::ReadHeader()
{
    if (m_pageCount == 0)
        return true; // the engine's empty database
    uint8_t page[kPageSize];
    if (!ReadPage(1, page))
        return false;
    if (std::memcmp(page, kHeaderText, sizeof kHeaderText) != 0)
        return Fail("not an SQLite 2.1 database: the header text is missing");
    // The magic integer is tried both ways round; the reading that matches gives the byte order
    // that Get16 and Get32 use from here on.
    if (Le32(page + 48) == kMagic)
        m_bigEndian = false;
    else if (Be32(page + 48) == kMagic)
        m_bigEndian = true;
    else
        return Fail("not an SQLite 2.1 database: the magic number is wrong");
    const uint32_t format = Get32(page + 64);
    if (format > kMaxFileFormat)
        return Fail("the database file format " + std::to_string(format) +
                    " is newer than this reader knows");
    return true;
}

// A journal beside the file means the writer was inside a transaction:
// the saved pages are put back in memory, as the engine would put them
// back on disk, and neither file is written.
bool File::ReadJournal(const std::string& path)
{
    const std::string busy =
        "the recorder was writing this database (a journal is beside it) and the journal cannot be "
        "rolled back here; try again when the recorder has finished";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return true;
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || st.st_size > kMaxJournalBytes)
    {
        ::close(fd);
        return Fail(busy);
    }
    std::vector<uint8_t> journal(static_cast<size_t>(st.st_size));
    const bool read = journal.empty() || ReadAll(fd, journal.data(), journal.size(), 0);
    ::close(fd);
    if (!read)
        return Fail(busy);
    const size_t size = journal.size();
    // Stays 0 when no signature matches. Such a journal of 8 bytes or more is refused further
    // down, because its saved pages cannot be told apart.
    int format = 0;
    if (size >= 8 && std::memcmp(journal.data(), kJournalMagic3, 8) == 0)
        format = 3;
    else if (size >= 8 && std::memcmp(journal.data(), kJournalMagic2, 8) == 0)
        format = 2;
    else if (size >= 8 && std::memcmp(journal.data(), kJournalMagic1, 8) == 0)
        format = 1;
    const size_t headerSize = format == 3 ? 20 : 12;
    if (size < 8 || (format != 0 && size < headerSize))
        return true; // shorter than its header: the engine ignores it
    if (format == 0)
        return Fail(busy);
    // Format 1 stores its integers in the byte order of the database, formats 2 and 3 in
    // big-endian.
    auto get = [&](size_t at)
    { return format == 1 ? Get32(journal.data() + at) : Be32(journal.data() + at); };
    // A record is a page number and the page's saved bytes; format 3 adds a 4-byte checksum.
    const size_t recordSize = format == 3 ? kPageSize + 8 : kPageSize + 4;
    // The division drops an incomplete last record, as a write that was cut short leaves it.
    size_t records = (size - headerSize) / recordSize;
    uint32_t checksumInit = 0;
    uint32_t originalPages = 0;
    if (format == 3)
    {
        const uint32_t valid = Be32(journal.data() + 8);
        // With all bits set the header gives no count, and the journal's size alone decides.
        // Otherwise the smaller of the two counts holds, so no record is read beyond the buffer.
        if (valid != 0xffffffffu)
            records = std::min<size_t>(records, valid);
        checksumInit = Be32(journal.data() + 12);
        originalPages = Be32(journal.data() + 16);
    }
    else
        originalPages = get(8);
    if (originalPages > 0x7fffffff)
        return Fail(busy);
    for (size_t i = 0; i < records; ++i)
    {
        const uint8_t* record = journal.data() + headerSize + i * recordSize;
        const uint32_t page = get(static_cast<size_t>(record - journal.data()));
        // A zero page number or a wrong checksum ends the playback: that record and those after it
        // are not applied. The checksum is the header's start value plus the page number and does
        // not cover the page's bytes.
        if (page == 0)
            break;
        if (format == 3 && Be32(record + 4 + kPageSize) != checksumInit + page)
            break;
        // This page was added by the unfinished transaction and lies beyond the size being
        // restored, so it needs no old content.
        if (page > originalPages)
            continue;
        m_journalPages[page].assign(record + 4, record + 4 + kPageSize);
    }
    // Going back to the size before the transaction hides pages appended since. It can also exceed
    // m_filePages if the file has shrunk, a case ReadPage handles.
    m_pageCount = originalPages;
    m_rolledBack = true;
    if (m_pageCount == 0)
        return true;
    // The restored page 1 decides the byte order again.
    return ReadHeader();
}

// Gives one page as the database sees it. A page saved in the journal comes before the file's own
// bytes, which is how the rollback takes effect without a write.
bool File::ReadPage(uint32_t number, uint8_t* out)
{
    if (number == 0 || number > m_pageCount)
        return Fail("the database file is damaged: " + PageText(number) + " is referenced but the file has " +
                    std::to_string(m_pageCount) + " pages");
    auto saved = m_journalPages.find(number);
    if (saved != m_journalPages.end())
    {
        std::memcpy(out, saved->second.data(), kPageSize);
        return true;
    }
    // After a rollback the database may count more pages than the file holds. A page that is
    // neither saved nor on disk reads as zeros.
    if (number > m_filePages)
    {
        std::memset(out, 0, kPageSize);
        return true;
    }
    const off_t at = static_cast<off_t>(number - 1) * kPageSize;
    if (m_inMemory)
    {
        std::memcpy(out, m_memory.data() + at, kPageSize);
        return true;
    }
    // Pages are read a run at a time: trees are mostly stored in order.
    if (number < m_aheadFirst || number >= m_aheadFirst + m_aheadPages)
    {
        // Runs start at fixed page numbers. With a run of 16, for instance, page 20 gives 19 / 16
        // * 16 + 1 = 17, so pages 17 to 32 are read, or fewer where the file ends.
        const uint32_t first = (number - 1) / kReadAheadPages * kReadAheadPages + 1;
        const uint32_t count = std::min(kReadAheadPages, m_filePages - first + 1);
        m_ahead.resize(size_t(kReadAheadPages) * kPageSize);
        // The buffer counts as empty during the read; after a failed read its mixed content must
        // not be taken for the old run.
        m_aheadPages = 0;
        if (!ReadAll(m_fd, m_ahead.data(), size_t(count) * kPageSize,
                     static_cast<off_t>(first - 1) * kPageSize))
            return Fail("cannot read " + PageText(number) + " of the database file: " + std::strerror(errno));
        m_aheadFirst = first;
        m_aheadPages = count;
    }
    std::memcpy(out, m_ahead.data() + size_t(number - m_aheadFirst) * kPageSize, kPageSize);
    return true;
}

// Looks a page up and makes it the most recently used. splice moves the list node without copying
// it, so the iterators kept in m_cached stay valid.
std::shared_ptr<TreePage> File::Cached(uint64_t key)
{
    auto it = m_cached.find(key);
    if (it == m_cached.end())
        return nullptr;
    m_lru.splice(m_lru.begin(), m_lru, it->second);
    return it->second->second;
}

// Call it only after Cached has missed for this key: a second list node for the same key would
// leave the map and the list out of step.
void File::Remember(uint64_t key, std::shared_ptr<TreePage> page)
{
    m_lru.emplace_front(key, std::move(page));
    m_cached[key] = m_lru.begin();
    if (m_lru.size() > kCachePages)
    {
        // The map entry goes first because its key is read from the list node. Cursors that still
        // hold the evicted page keep it alive through their shared_ptr.
        m_cached.erase(m_lru.back().first);
        m_lru.pop_back();
    }
}

// The checks the engine makes when it loads a tree page: cells and free
// blocks aligned, inside the page, not overlapping, and together with the
// free space accounting for every byte after the header.
std::shared_ptr<const TreePage> File::LoadTreePage(uint32_t number, bool root)
{
    // Tree pages use odd keys and overflow pages even ones. A number loaded in both roles gets two
    // entries, so a raw overflow page is never handed out as a parsed tree page.
    const uint64_t key = uint64_t(number) * 2 + 1;
    if (auto page = Cached(key))
        return page;
    auto page = std::make_shared<TreePage>();
    page->number = number;
    if (!ReadPage(number, page->bytes))
        return nullptr;
    const uint8_t* b = page->bytes;
    auto where = [number] { return "the database file is damaged: " + PageText(number) + " "; };
    page->rightChild = Get32(b);
    // One bit per 4-byte unit of the page: a unit claimed twice is an overlap.
    uint64_t used[kPageSize / 4 / 64] = {};
    // Marks the units that a byte range touches and returns false if one is taken. A cell at 248
    // of 32 bytes covers units 62 to 69: bits 62 and 63 of the first word, then bits 0 to 5 of the
    // second. The range must end inside the page, since the words are not bounds-checked here.
    auto claim = [&](uint32_t start, uint32_t size)
    {
        uint32_t first = start / 4;
        const uint32_t end = (start + size + 3) / 4;
        while (first < end)
        {
            const uint32_t word = first / 64, bit = first % 64;
            const uint32_t count = std::min(64 - bit, end - first);
            // A count of 64 is treated apart because shifting a 64-bit value by 64 is undefined in
            // C++.
            const uint64_t mask = (count == 64 ? ~uint64_t(0) : ((uint64_t(1) << count) - 1)) << bit;
            if (used[word] & mask)
                return false;
            used[word] |= mask;
            first += count;
        }
        return true;
    };
    uint32_t cellBytes = 0;
    uint32_t at = Get16(b + 4);
    while (at != 0)
    {
        // The first 8 bytes are the page header: right child, first cell, first free block. At the
        // other end, 16 bytes leave room for a cell header and one 4-byte unit of payload.
        if (at < 8 || at > kPageSize - 16 || at % 4 != 0)
            return Fail(where() + "has a cell at an impossible offset"), nullptr;
        if (page->cells.size() >= (kPageSize - 8) / 16)
            return Fail(where() + "has more cells than fit (a loop in its cell chain)"), nullptr;
        const uint8_t* c = b + at;
        TreePage::Cell cell{};
        cell.offset = static_cast<uint16_t>(at);
        cell.leftChild = Get32(c);
        // Sizes are 24 bits wide, split into a low half and a high byte: a key of 70000 bytes is
        // stored as 4464 and 1.
        cell.keySize = Get16(c + 4) + 65536u * c[8];
        cell.dataSize = Get16(c + 10) + 65536u * c[9];
        const uint32_t size = CellSize(cell.keySize + cell.dataSize);
        // Must come before claim, which relies on the range lying inside the page.
        if (at + size > kPageSize)
            return Fail(where() + "has a cell that runs past the page end"), nullptr;
        if (!claim(at, size))
            return Fail(where() + "has overlapping cells"), nullptr;
        // A leaf has no children at all, while an interior page has one to the left of each cell
        // and one at the far right. Leaf() and the cursor's descent build on this.
        if ((cell.leftChild == 0) != (page->rightChild == 0))
            return Fail(where() + "mixes leaf and interior cells"), nullptr;
        cellBytes += size;
        page->cells.push_back(cell);
        at = Get16(c + 6);
    }
    uint32_t freeBytes = 0;
    uint32_t last = 0;
    at = Get16(b + 6);
    while (at != 0)
    {
        // Free blocks must be chained in rising offset order, which also rules out a loop.
        if (at < 8 || at > kPageSize - 4 || at % 4 != 0 || at <= last)
            return Fail(where() + "has a free block at an impossible offset"), nullptr;
        const uint32_t size = Get16(b + at);
        if (size < 4 || at + size > kPageSize || !claim(at, size))
            return Fail(where() + "has a free block that overlaps or runs past the page end"), nullptr;
        freeBytes += size;
        last = at;
        at = Get16(b + at + 2);
    }
    // A page with no cells, no free blocks and no right child is taken as an empty tree, although
    // its free space is not recorded.
    const bool blank = page->cells.empty() && freeBytes == 0 && page->rightChild == 0;
    if (!blank && cellBytes + freeBytes != kPageSize - 8)
        return Fail(where() + "does not account for its free space"), nullptr;
    // Only a root may be without cells: either the tree is empty, or the root has just a right
    // child, which Descend then follows.
    if (page->cells.empty() && !root)
        return Fail(where() + "is a tree page without entries"), nullptr;
    Remember(key, page);
    return page;
}

// Gives the content of one overflow page and the number of the page after it. payload points into
// the cached page, so the caller must keep hold for as long as it reads the bytes. number is
// passed by value, so next may be the same variable at the call.
bool File::LoadOverflow(uint32_t number, const uint8_t*& payload, uint32_t& next,
                        std::shared_ptr<const TreePage>& hold)
{
    const uint64_t key = uint64_t(number) * 2;
    auto page = Cached(key);
    if (!page)
    {
        page = std::make_shared<TreePage>();
        page->number = number;
        if (!ReadPage(number, page->bytes))
            return false;
        Remember(key, page);
    }
    next = Get32(page->bytes);
    payload = page->bytes + 4;
    hold = page;
    return true;
}

// The values point into data and are not copies; the buffer has to outlive them.
bool File::DecodeRow(const uint8_t* data, uint32_t size, size_t columns, std::vector<Value>& out)
{
    out.resize(columns);
    return CheckRow(data, size, columns, out.data());
}

// Checks a row's layout and, if out is not null, fills it. A row is columns + 1 offsets followed
// by the values. "ab" and a null make 6 bytes: offsets 3, 6, 6, then a, b and a zero byte.
bool File::CheckRow(const uint8_t* data, uint32_t size, size_t columns, Value* out)
{
    if (size == 0)
    {
        for (size_t i = 0; out && i < columns; ++i)
            out[i] = Value{};
        return true;
    }
    // The size of the row sets the width of each offset: 1 byte below 256, 2 below 65536,
    // otherwise 3.
    const uint32_t width = size < 256 ? 1 : size < 65536 ? 2 : 3;
    const uint64_t headerSize = uint64_t(width) * (columns + 1);
    if (headerSize > size)
        return Fail("the database file is damaged: a row is shorter than its column offsets");
    auto offset = [&](size_t i)
    {
        const uint8_t* p = data + i * width;
        uint32_t v = p[0];
        if (width > 1)
            v |= uint32_t(p[1]) << 8;
        if (width > 2)
            v |= uint32_t(p[2]) << 16;
        return v;
    };
    // The first offset must point just behind the offset table and the last one to the row's end.
    // Together with the check below that offsets do not decrease, this keeps each value inside the
    // row.
    if (offset(0) != headerSize || offset(columns) != size)
        return Fail("the database file is damaged: a row's column offsets do not match its size");
    for (size_t i = 0; i < columns; ++i)
    {
        const uint32_t from = offset(i), to = offset(i + 1);
        if (to < from || to > size)
            return Fail("the database file is damaged: a row's column offsets decrease or run past its end");
        // Equal offsets mean null. An empty string is different: it still has its terminator, so
        // it takes one byte and gets size 0.
        if (to == from)
        {
            if (out)
                out[i] = Value{};
            continue;
        }
        if (data[to - 1] != 0)
            return Fail("the database file is damaged: a value of a row lacks its terminator");
        if (out)
            out[i] = Value{false, reinterpret_cast<const char*>(data + from), to - from - 1};
    }
    return true;
}

// Sets the page's bit and fails if it was set already; this is what stops a walk that runs in a
// circle. used needs m_pageCount / 8 + 1 bytes, since page numbers start at 1 and the last one is
// included.
bool File::MarkPage(std::vector<uint8_t>& used, uint32_t page, const char* what)
{
    if (page == 0 || page > m_pageCount)
        return Fail(std::string("the database file is damaged: ") + what + " refers to " + PageText(page) +
                    ", which is outside the file");
    uint8_t& byte = used[page / 8];
    const uint8_t bit = uint8_t(1u << (page % 8));
    if (byte & bit)
        return Fail("the database file is damaged: " + PageText(page) + " is reached twice (" + what + ")");
    byte |= bit;
    return true;
}

bool File::OpenCommon()
{
    return ReadSchema() && CheckAll();
}

bool File::ReadSchema()
{
    if (m_pageCount < 2)
        return true;
    // The schema table has its root on page 2 and is read like any other tree. checkUsed is not
    // set yet, so this cursor tracks its pages by itself and CheckAll can mark them afresh.
    Cursor cursor(*this, 2);
    std::vector<uint8_t> payload;
    std::vector<Value> values;
    for (bool ok = cursor.First(); ok && !cursor.Eof(); ok = cursor.Next())
    {
        uint32_t keySize = 0, dataSize = 0;
        if (!cursor.Payload(payload, keySize, dataSize) ||
            !DecodeRow(payload.data() + keySize, dataSize, 5, values))
            return false;
        SchemaObject object;
        auto text = [](const Value& v) { return v.null ? std::string() : std::string(v.data, v.size); };
        object.type = text(values[0]);
        object.name = text(values[1]);
        object.tableName = text(values[2]);
        object.rootPageText = text(values[3]);
        object.rootPage = std::strtoll(object.rootPageText.c_str(), nullptr, 10);
        object.sql = text(values[4]);
        object.sqlNull = values[4].null;
        if (object.type == "table" || object.type == "index")
        {
            // Page 2 belongs to the schema itself. Comparing the text with the parsed number
            // rejects forms such as "07" or "7x", which strtoll would accept as 7.
            if (object.rootPage < 1 || object.rootPage > m_pageCount || object.rootPage == 2 ||
                object.rootPageText != std::to_string(object.rootPage))
                return Fail("the database file is damaged: the " + object.type + " '" + object.name +
                            "' has an impossible root page (" + object.rootPageText + ")");
        }
        // An index that SQLite creates for a UNIQUE or PRIMARY KEY constraint has no statement;
        // its indexColumns stay empty.
        if (object.type == "index" && !object.sqlNull && !ParseCreateIndex(object.sql, object.indexColumns))
            return Fail("malformed database schema: the statement of index '" + object.name +
                        "' does not parse");
        if (object.type == "table" && !ParseCreateTable(object.sql, object.columns, object.integerKey))
            return Fail("malformed database schema: the statement of table '" + object.name +
                        "' does not parse");
        m_schema.push_back(std::move(object));
    }
    // A failed First or Next leaves the loop just as the end of the table does; the recorded error
    // tells the two apart.
    return m_error.empty();
}

// Walks every tree, every overflow chain and the free list once: a page
// reached twice, a tree or a row the format does not allow, or free-list
// counts that do not add up make the whole file refused.
bool File::CheckAll()
{
    if (m_pageCount == 0)
        return true;
    std::vector<uint8_t> used(m_pageCount / 8 + 1, 0);
    // With page 1 marked first, a tree, an overflow chain or a free list that leads to the header
    // page is refused.
    if (!MarkPage(used, 1, "the header"))
        return false;
    // While this is set, all cursors of the file share one page map, so a page used by two
    // different trees is noticed too.
    checkUsed = &used;
    // used is a local variable, so the pointer to it has to be cleared on each way out of the
    // function.
    struct Reset
    {
        File* file;
        ~Reset() { file->checkUsed = nullptr; }
    } reset{this};

    // Visits all entries of one tree. The cursor itself checks the shape of the tree and, for
    // tables, the order of the rows; the row layout is checked here.
    auto walk = [&](uint32_t root, bool table, size_t columns)
    {
        Cursor cursor(*this, root);
        cursor.SetTable(table);
        std::vector<uint8_t> payload;
        std::vector<Value> values;
        bool ok = cursor.First();
        for (; ok && !cursor.Eof(); ok = cursor.Next())
        {
            uint32_t keySize = 0, dataSize = 0;
            const uint8_t* local = cursor.LocalPayload(keySize, dataSize);
            // The payload is assembled for index entries as well, although their data is not
            // checked: reading the chain is what marks its overflow pages.
            if (!local)
            {
                if (!cursor.Payload(payload, keySize, dataSize))
                    return false;
                local = payload.data();
            }
            if (table && !CheckRow(local + keySize, dataSize, columns, nullptr))
                return false;
        }
        return ok;
    };
    if (m_pageCount >= 2 && !walk(2, true, 5))
        return false;
    for (const SchemaObject& object : m_schema)
        if (object.type == "table" || object.type == "index")
            if (!walk(static_cast<uint32_t>(object.rootPage), object.type == "table", object.columns.size()))
                return false;

    uint8_t header[kPageSize];
    if (!ReadPage(1, header))
        return false;
    uint32_t trunk = Get32(header + 52);
    const uint32_t expected = Get32(header + 56);
    uint64_t counted = 0;
    while (trunk != 0)
    {
        // Marking each trunk before reading it makes a circular free list fail instead of looping
        // forever.
        if (!MarkPage(used, trunk, "the free list"))
            return false;
        uint8_t page[kPageSize];
        if (!ReadPage(trunk, page))
            return false;
        const uint32_t leaves = Get32(page + 4);
        // Also keeps the loop below from reading past the end of the page buffer.
        if (leaves > kMaxFreeTrunkLeaves)
            return Fail("the database file is damaged: free-list " + PageText(trunk) +
                        " claims too many pages");
        for (uint32_t i = 0; i < leaves; ++i)
            if (!MarkPage(used, Get32(page + 8 + 4 * i), "the free list"))
                return false;
        counted += 1 + leaves;
        trunk = Get32(page);
    }
    if (counted != expected)
        return Fail("the database file is damaged: the free list holds " + std::to_string(counted) +
                    " pages but the header counts " + std::to_string(expected));
    return true;
}

// ---- cursor ----

bool Cursor::Visit(uint32_t page)
{
    // During CheckAll the map is shared by the whole file. Otherwise the cursor has its own,
    // allocated on first use and emptied by First, so that another scan may visit the same pages.
    std::vector<uint8_t>* used = m_file.checkUsed;
    if (!used)
    {
        if (m_seen.empty())
            m_seen.assign(m_file.PageCount() / 8 + 1, 0);
        used = &m_seen;
    }
    return m_file.MarkPage(*used, page, "a tree or an overflow chain");
}

// Goes from the given page down to its leftmost leaf and pushes a frame with index 0 for each
// page. The stack then holds the path from the root, so its size is the depth of the leaf.
bool Cursor::Descend(uint32_t number)
{
    for (;;)
    {
        if (m_stack.size() >= static_cast<size_t>(kMaxDepth))
            return m_file.Fail("the database file is damaged: a tree is deeper than any real file"), false;
        if (!Visit(number))
            return false;
        auto page = m_file.LoadTreePage(number, m_stack.empty());
        if (!page)
            return false;
        const bool leaf = page->Leaf();
        m_stack.push_back({page, 0});
        if (leaf)
        {
            const int depth = static_cast<int>(m_stack.size());
            // An empty root has no entries and sets no leaf depth. The first leaf of any other
            // tree sets it, and the later ones must match.
            if (!page->cells.empty() || depth > 1)
            {
                if (m_leafDepth >= 0 && depth != m_leafDepth)
                    return m_file.Fail(
                        "the database file is damaged: the leaves of a tree lie at different depths");
                m_leafDepth = depth;
            }
            return true;
        }
        number = page->cells.empty() ? page->rightChild : page->cells[0].leftChild;
    }
}

// Moves the cursor from a used-up page to the next entry, or empties the stack at the end of the
// tree. For tables it also requires strictly rising row numbers.
bool Cursor::Settle()
{
    // The frame above a finished child already has the index of the cell that follows that child
    // in key order, so popping is all that is needed.
    while (!m_stack.empty() && m_stack.back().index >= m_stack.back().page->cells.size())
        m_stack.pop_back();
    if (m_stack.empty() || !m_table)
        return true;
    int64_t rowid = 0;
    if (!Rowid(rowid))
        return false;
    // m_haveLast lets the first row have any number, negative ones included.
    if (m_haveLast && rowid <= m_last)
        return m_file.Fail("the database file is damaged: the rows of a table are out of order");
    m_haveLast = true;
    m_last = rowid;
    return true;
}

// Starts a full scan and drops what an earlier scan or seek left behind, including the visited
// pages and the last row number.
bool Cursor::First()
{
    m_stack.clear();
    m_seeking = false;
    m_seen.clear();
    m_leafDepth = -1;
    m_haveLast = false;
    return Descend(m_root) && Settle();
}

bool Cursor::Next()
{
    // A seek pushes just the page where the row was found, not the path to it, so there is nothing
    // to continue from.
    if (m_seeking)
    {
        m_stack.clear(); // a row number names one row at most
        return true;
    }
    if (m_stack.empty())
        return true;
    Frame& top = m_stack.back();
    // In an interior page, the subtree right of the entry just delivered comes next. With cells 10
    // and 20 and leaves 5, 15, 25, the scan gives 5, then 10 by popping, descends for 15, pops to
    // 20, and takes the right child for 25.
    ++top.index;
    if (!top.page->Leaf())
    {
        const TreePage& page = *top.page;
        // The child is looked up before Descend, which may reallocate the stack and so invalidate
        // top.
        const uint32_t child =
            top.index < page.cells.size() ? page.cells[top.index].leftChild : page.rightChild;
        if (!Descend(child))
            return false;
    }
    return Settle();
}

// Needs a current entry, since the top frame is used unchecked. The key is stored so that bytewise
// order is numeric order: 1 is 80 00 00 01 and -1 is 7F FF FF FF; flipping the top bit gives the
// signed number back.
bool Cursor::Rowid(int64_t& rowid)
{
    const Frame& top = m_stack.back();
    const TreePage::Cell& cell = top.page->cells[top.index];
    if (cell.keySize != 4)
        return m_file.Fail("the database file is damaged: a table row has a key that is not a row number");
    const uint32_t u = Be32(top.page->bytes + cell.offset + kCellHeader) ^ 0x80000000u;
    rowid = static_cast<int32_t>(u);
    return true;
}

// Looks up one row from the root. True means that no damage was met, not that the row exists: if
// it is missing, the stack stays empty.
bool Cursor::SeekRowid(int64_t rowid)
{
    m_stack.clear();
    m_seeking = true;
    // Row numbers have 32 bits in this format, so a wider one cannot be present. Without this test
    // the cast below would cut it down to some other row's number.
    if (rowid < INT32_MIN || rowid > INT32_MAX)
        return true;
    const uint32_t wanted = static_cast<uint32_t>(rowid) ^ 0x80000000u; // keys compare unsigned
    uint32_t number = m_root;
    for (int depth = 0;; ++depth)
    {
        // The descent does not mark pages, so this limit is what ends it if child pointers form a
        // circle.
        if (depth >= kMaxDepth)
            return m_file.Fail("the database file is damaged: a tree is deeper than any real file");
        auto page = m_file.LoadTreePage(number, depth == 0);
        if (!page)
            return false;
        // Cells are in key order: the first whose key is not below the one wanted.
        size_t low = 0, high = page->cells.size();
        while (low < high)
        {
            const size_t mid = (low + high) / 2;
            const TreePage::Cell& cell = page->cells[mid];
            if (cell.keySize != 4)
                return m_file.Fail(
                    "the database file is damaged: a table row has a key that is not a row number");
            if (Be32(page->bytes + cell.offset + kCellHeader) < wanted)
                low = mid + 1;
            else
                high = mid;
        }
        // Has to be tested before going down, because an interior page may hold the row itself.
        // The key size of this cell is known to be 4: the search can stop at low only after having
        // looked at that cell.
        if (low < page->cells.size() && Be32(page->bytes + page->cells[low].offset + kCellHeader) == wanted)
        {
            m_stack.push_back({std::move(page), low});
            return true;
        }
        if (page->Leaf())
            return true;
        // For 25 among cells 10, 20 and 30 the search stops at 30, whose left child holds the keys
        // between 20 and 30. Past the last cell the right child is the one to follow.
        number = low < page->cells.size() ? page->cells[low].leftChild : page->rightChild;
    }
}

// Gives the current entry without copying, key first and data behind it, or null if part of it
// lies on overflow pages. The sizes are set in both cases. The pointer is good while the cursor
// stays on the entry.
const uint8_t* Cursor::LocalPayload(uint32_t& keySize, uint32_t& dataSize) const
{
    const Frame& top = m_stack.back();
    const TreePage::Cell& cell = top.page->cells[top.index];
    keySize = cell.keySize;
    dataSize = cell.dataSize;
    if (cell.keySize + cell.dataSize > kMaxLocalPayload)
        return nullptr;
    return top.page->bytes + cell.offset + kCellHeader;
}

// Copies the whole entry into out, key first. With 1024-byte pages, 2000 bytes are put together
// from 236 in the cell, 1020 from the first overflow page and 744 from the second.
bool Cursor::Payload(std::vector<uint8_t>& out, uint32_t& keySize, uint32_t& dataSize)
{
    const Frame& top = m_stack.back();
    const TreePage::Cell& cell = top.page->cells[top.index];
    keySize = cell.keySize;
    dataSize = cell.dataSize;
    const uint32_t total = cell.keySize + cell.dataSize;
    const uint8_t* local = top.page->bytes + cell.offset + kCellHeader;
    out.resize(total);
    const uint32_t inCell = std::min(total, kMaxLocalPayload);
    std::memcpy(out.data(), local, inCell);
    uint32_t done = inCell;
    // The number of the first overflow page stands directly behind the 236 local bytes.
    uint32_t next = total > kMaxLocalPayload ? m_file.Get32(local + kMaxLocalPayload) : 0;
    std::shared_ptr<const TreePage> hold;
    while (done < total)
    {
        if (next == 0)
            return m_file.Fail("the database file is damaged: an overflow chain ends early");
        if (!Visit(next))
            return false;
        const uint8_t* bytes = nullptr;
        if (!m_file.LoadOverflow(next, bytes, next, hold))
            return false;
        const uint32_t part = std::min(total - done, kOverflowPayload);
        std::memcpy(out.data() + done, bytes, part);
        done += part;
    }
    // The last page has to end the chain; a further link would contradict the size given in the
    // cell.
    if (next != 0)
        return m_file.Fail("the database file is damaged: an overflow chain is longer than its entry");
    return true;
}

// ---- text ----

bool LooksNumeric(const char* z, size_t n)
{
    // The whole text must be a number, with digits on both sides of a decimal point: "12", "+7"
    // and "-1.5e3" pass, while "", ".5", "5." and " 12" do not.
    size_t i = 0;
    auto digit = [&](size_t at) { return at < n && std::isdigit(static_cast<unsigned char>(z[at])); };
    if (i < n && (z[i] == '-' || z[i] == '+'))
        ++i;
    if (!digit(i))
        return false;
    while (digit(i))
        ++i;
    if (i < n && z[i] == '.')
    {
        ++i;
        if (!digit(i))
            return false;
        while (digit(i))
            ++i;
    }
    if (i < n && (z[i] == 'e' || z[i] == 'E'))
    {
        ++i;
        if (i < n && (z[i] == '-' || z[i] == '+'))
            ++i;
        if (!digit(i))
            return false;
        while (digit(i))
            ++i;
    }
    return i == n;
}

namespace
{
// strtod needs a closing zero, which row values passed by length need not have, so the text is
// copied. Up to 63 characters fit the local buffer and avoid an allocation.
double ToDouble(const char* z, size_t n)
{
    char small[64];
    std::string large;
    const char* text = small;
    if (n < sizeof small)
    {
        std::memcpy(small, z, n);
        small[n] = 0;
    }
    else
    {
        large.assign(z, n);
        text = large.c_str();
    }
    return std::strtod(text, nullptr);
}
} // namespace

// A whole number of up to 18 digits converts to the same double as
// strtod gives for its text, without strtod's cost.
bool SmallInteger(const char* z, size_t n, double& out)
{
    // An empty text and a lone sign both end at i == n. The limit of 18 digits keeps v below
    // 10^18, well within int64_t.
    size_t i = (n > 0 && (z[0] == '-' || z[0] == '+')) ? 1 : 0;
    if (i == n || n - i > 18)
        return false;
    int64_t v = 0;
    for (size_t k = i; k < n; ++k)
    {
        if (z[k] < '0' || z[k] > '9')
            return false;
        v = v * 10 + (z[k] - '0');
    }
    out = static_cast<double>(z[0] == '-' ? -v : v);
    return true;
}

// Numbers sort before other text and compare by value: "9" comes before "10", and "1" equals
// "1.0". Values become doubles, so whole numbers above 2^53 that round to the same double compare
// equal as well.
int CompareNumericColumn(const char* a, size_t an, const char* b, size_t bn)
{
    double x = 0, y = 0;
    if (SmallInteger(a, an, x) && SmallInteger(b, bn, y))
        return x < y ? -1 : x > y ? 1 : 0;
    const bool numA = LooksNumeric(a, an), numB = LooksNumeric(b, bn);
    if (numA && numB)
    {
        x = ToDouble(a, an);
        y = ToDouble(b, bn);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    if (numA)
        return -1;
    if (numB)
        return 1;
    // Other text compares bytewise; if one text is the beginning of the other, the shorter one
    // sorts first.
    const int c = std::memcmp(a, b, std::min(an, bn));
    if (c != 0)
        return c;
    return an < bn ? -1 : an > bn ? 1 : 0;
}

// ---- CREATE TABLE ----

namespace
{
// One piece of a CREATE statement. A quoted name has neither bare nor punct set, so tests for
// !punct accept names in both forms.
struct Token
{
    std::string text; // unquoted
    // Set for unquoted words. Is requires it, so that a column named "primary" in quotes is not
    // taken for a keyword.
    bool bare = false;
    char punct = 0;
};

bool IdChar(unsigned char c)
{
    // Bytes from 0x80 up count as letters, which keeps UTF-8 names in one piece.
    return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80;
}

// Splits a statement into words, quoted texts and single punctuation characters; blanks and
// comments are dropped. It fails if a quote is left open. A number such as 1.5 comes out as three
// tokens.
bool Tokenize(const std::string& s, std::vector<Token>& out)
{
    size_t i = 0;
    const size_t n = s.size();
    while (i < n)
    {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (std::isspace(c))
        {
            ++i;
            continue;
        }
        if (c == '-' && i + 1 < n && s[i + 1] == '-')
        {
            while (i < n && s[i] != '\n')
                ++i;
            continue;
        }
        if (c == '/' && i + 1 < n && s[i + 1] == '*')
        {
            const size_t end = s.find("*/", i + 2);
            // A comment that is never closed reaches to the end of the statement.
            i = end == std::string::npos ? n : end + 2;
            continue;
        }
        Token t;
        if (c == '"' || c == '\'' || c == '[')
        {
            const char close = c == '[' ? ']' : static_cast<char>(c);
            ++i;
            for (;;)
            {
                if (i >= n)
                    return false;
                if (s[i] == close)
                {
                    // A doubled quote stands for one quote character, so 'it''s' gives it's.
                    // Square brackets know no such doubling.
                    if (close != ']' && i + 1 < n && s[i + 1] == close)
                    {
                        t.text += close;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                t.text += s[i++];
            }
        }
        else if (IdChar(c))
        {
            t.bare = true;
            while (i < n && IdChar(static_cast<unsigned char>(s[i])))
                t.text += s[i++];
        }
        else
        {
            t.punct = static_cast<char>(c);
            t.text = std::string(1, static_cast<char>(c));
            ++i;
        }
        out.push_back(std::move(t));
    }
    return true;
}

bool Is(const Token& t, const char* word)
{
    return t.bare && strcasecmp(t.text.c_str(), word) == 0;
}

// Tells where a column's type ends: ParseCreateTable collects type words until one of these comes
// up.
bool IsColumnConstraint(const Token& t)
{
    for (const char* w :
         {"CONSTRAINT", "PRIMARY", "NOT", "NULL", "DEFAULT", "UNIQUE", "CHECK", "REFERENCES", "COLLATE"})
        if (Is(t, w))
            return true;
    return false;
}

// part must be given in lower case, as only text is converted.
bool ContainsNoCase(const std::string& text, const char* part)
{
    std::string lower = text;
    for (char& ch : lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return lower.find(part) != std::string::npos;
}
} // namespace

// Reads the column names of a CREATE INDEX statement in order; "CREATE UNIQUE INDEX i ON t (a, b
// DESC)" gives a and b.
bool ParseCreateIndex(const std::string& sql, std::vector<std::string>& columns)
{
    columns.clear();
    std::vector<Token> t;
    if (!Tokenize(sql, t))
        return false;
    size_t i = 0;
    if (t.size() < 6 || !Is(t[i++], "CREATE"))
        return false;
    if (Is(t[i], "UNIQUE"))
        ++i;
    // The bound covers the five tokens from INDEX to the opening parenthesis. Each test moves i
    // on, so their order has to follow the statement.
    if (i + 4 >= t.size() || !Is(t[i++], "INDEX") || t[i++].punct || !Is(t[i++], "ON") || t[i++].punct ||
        t[i++].punct != '(')
        return false;
    // A name is taken only at the start or after a comma; words behind it, such as DESC, are
    // skipped.
    bool expectName = true;
    for (; i < t.size() && t[i].punct != ')'; ++i)
    {
        if (t[i].punct == ',')
            expectName = true;
        else if (expectName)
        {
            if (t[i].punct)
                return false;
            columns.push_back(t[i].text);
            expectName = false;
        }
    }
    return i < t.size() && !columns.empty();
}

// An index key ends with the number of the row it belongs to, in the same sign-flipped big-endian
// form as a table key. A key shorter than 4 bytes cannot hold one.
bool IndexKeyRowid(const uint8_t* key, uint32_t keySize, int64_t& rowid)
{
    if (keySize < 4)
        return false;
    rowid = static_cast<int32_t>(Be32(key + keySize - 4) ^ 0x80000000u);
    return true;
}

// Gets the columns of a table, their types and the position of the INTEGER PRIMARY KEY column, or
// -1 if there is none. The statement is first cut into items at the commas, then each item is read
// as a table constraint or a column.
bool ParseCreateTable(const std::string& sql, std::vector<Column>& columns, int& integerKey)
{
    columns.clear();
    integerKey = -1;
    std::vector<Token> t;
    if (!Tokenize(sql, t))
        return false;
    size_t i = 0;
    if (t.size() < 4 || !Is(t[i++], "CREATE"))
        return false;
    if (Is(t[i], "TEMP") || Is(t[i], "TEMPORARY"))
        ++i;
    if (!Is(t[i++], "TABLE"))
        return false;
    if (i >= t.size() || t[i].punct)
        return false;
    ++i; // the name
    if (i >= t.size() || t[i].punct != '(')
        return false;
    ++i;
    // Items separated by top-level commas up to the closing parenthesis.
    std::vector<std::vector<Token>> items(1);
    int depth = 0;
    bool closed = false;
    for (; i < t.size(); ++i)
    {
        // Counting parentheses keeps the comma in DECIMAL(10,2) from splitting the column in two.
        if (t[i].punct == '(')
            ++depth;
        else if (t[i].punct == ')')
        {
            if (depth == 0)
            {
                closed = true;
                ++i;
                break;
            }
            --depth;
        }
        else if (t[i].punct == ',' && depth == 0)
        {
            items.emplace_back();
            continue;
        }
        items.back().push_back(t[i]);
    }
    // Behind the closing parenthesis nothing may follow except a single semicolon.
    if (!closed || (i < t.size() && !(t[i].punct == ';' && i + 1 == t.size())))
        return false;
    std::vector<std::string> keyColumns;
    for (auto& item : items)
    {
        if (item.empty())
            return false;
        size_t k = 0;
        // Skips the word CONSTRAINT and the constraint's name, so that the keyword itself is
        // looked at.
        if (Is(item[0], "CONSTRAINT"))
            k = 2;
        if (k < item.size() && (Is(item[k], "PRIMARY") || Is(item[k], "UNIQUE") || Is(item[k], "CHECK") ||
                                Is(item[k], "FOREIGN")))
        {
            if (Is(item[k], "PRIMARY"))
            {
                // PRIMARY KEY ( name [, name ...] )
                size_t p = k + 1;
                if (p < item.size() && Is(item[p], "KEY"))
                    ++p;
                if (p >= item.size() || item[p].punct != '(')
                    return false;
                bool expectName = true;
                for (++p; p < item.size() && item[p].punct != ')'; ++p)
                {
                    if (item[p].punct == ',')
                        expectName = true;
                    else if (expectName)
                    {
                        keyColumns.push_back(item[p].text);
                        expectName = false;
                    }
                }
            }
            // Table constraints add no column. Of these, PRIMARY KEY alone has an effect, through
            // keyColumns.
            continue;
        }
        if (k != 0 || item[0].punct)
            return false;
        Column column;
        column.name = item[0].text;
        size_t p = 1;
        for (; p < item.size() && !IsColumnConstraint(item[p]); ++p)
        {
            // A blank goes only between two plain words, so DOUBLE PRECISION keeps its blank while
            // VARCHAR(20) is put together without any.
            if (!column.type.empty() && item[p].bare && item[p - 1].bare)
                column.type += ' ';
            column.type += item[p].text;
        }
        for (; p + 1 < item.size(); ++p)
            if (Is(item[p], "PRIMARY") && Is(item[p + 1], "KEY"))
                keyColumns.push_back(column.name);
        // VARCHAR(20) and TEXT count as text by this test; INTEGER, FLOAT and a missing type do
        // not.
        column.textCollation = ContainsNoCase(column.type, "char") || ContainsNoCase(column.type, "clob") ||
                               ContainsNoCase(column.type, "blob") || ContainsNoCase(column.type, "text");
        columns.push_back(std::move(column));
    }
    // A key of a single column whose type is exactly INTEGER, in any case, stands for the row
    // number. INT PRIMARY KEY or a key of two columns leaves integerKey at -1.
    if (keyColumns.size() == 1)
    {
        for (size_t c = 0; c < columns.size(); ++c)
        {
            if (strcasecmp(columns[c].name.c_str(), keyColumns[0].c_str()) != 0)
                continue;
            std::string type;
            for (char ch : columns[c].type)
                if (!std::isspace(static_cast<unsigned char>(ch)))
                    type += ch;
            if (strcasecmp(type.c_str(), "INTEGER") == 0)
                integerKey = static_cast<int>(c);
            break;
        }
    }
    return !columns.empty();
}
} // namespace sqlite2
