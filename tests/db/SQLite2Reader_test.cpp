// SQLite 2.1 files read through the link: every file written by the real
// SQLite 2.8 engine reads back as that engine's own .dump of it, in both
// byte orders; damaged and torn files are refused; nothing is written.
#include "db/CDBLocalLink.h"
#include "db/CDBRecord.h"
#include "db/DBDefs.h"
#include "db/DBSchema.h"
#include "tests/db/DBTestUtil.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>

namespace
{
const std::string kData = QB_SQLITE2_DATA;

// The file is read in binary, as the comparisons are byte for byte. A file that can't be opened
// gives an empty string and no error.
std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// SQLite 2's own test for a number, which decides how .dump writes a value.
bool IsNumber(const char* z)
{
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (*z == '-' || *z == '+')
        ++z;
    // A digit must come first, so ".5" is text to SQLite 2 and is written in quotes, while "007"
    // is a number and is written bare.
    if (!digit(*z))
        return false;
    while (digit(*z))
        ++z;
    if (*z == '.')
    {
        ++z;
        // A point needs a digit after it: "7.0" is a number, "7." is not.
        if (!digit(*z))
            return false;
        while (digit(*z))
            ++z;
    }
    if (*z == 'e' || *z == 'E')
    {
        ++z;
        if (*z == '-' || *z == '+')
            ++z;
        if (!digit(*z))
            return false;
        while (digit(*z))
            ++z;
    }
    // The whole text has to be used up, so "7 " or "7a" counts as text.
    return *z == 0;
}

// Doubles each single quote, as SQL needs it: it's becomes 'it''s'.
std::string Quote(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
    {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out + "'";
}

std::string DumpName(const std::string& name)
{
    // A name stays bare if it consists of letters, digits and underscores and doesn't start with a
    // digit. The loop takes unsigned characters because isalnum is undefined for negative values.
    bool plain = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
    for (unsigned char c : name)
        plain = plain && (std::isalnum(c) || c == '_');
    return plain ? name : Quote(name);
}

// The shell's .dump, written from what the link returns.
std::string DumpThroughLink(CDBLocalLink& link)
{
    std::string out = "BEGIN TRANSACTION;\n";
    CDBRecord objects(&link);
    // The second letter of the type sorts tables (a), views (i), indexes (n) and triggers (r) in
    // that order, and rowid keeps the order of creation within a type. Automatic indexes have no
    // SQL text and drop out.
    EXPECT_EQ(objects.Query("SELECT type, name, sql FROM sqlite_master WHERE sql NOT NULL "
                            "ORDER BY substr(type,2,1), rowid;"),
              kDBOk)
        << objects.GetErrorMessage();
    for (; !objects.IsEmpty(); objects.Next())
    {
        const std::string type = objects.GetValue(0);
        const std::string name = objects.GetValue(1);
        out += std::string(objects.GetValue(2)) + ";\n";
        if (type != "table")
            continue;
        // A second record on the same link walks the rows while the outer one keeps its place in
        // the list of objects.
        CDBRecord rows(&link);
        // In SQLite's formatting, %w doubles any double quote in the name, so the quoted name
        // stays one identifier.
        EXPECT_EQ(rows.Query("SELECT * FROM \"%w\";", name.c_str()), kDBOk) << rows.GetErrorMessage();
        for (; !rows.IsEmpty(); rows.Next())
        {
            out += "INSERT INTO " + DumpName(name) + " VALUES(";
            for (int i = 0; i < rows.GetColumnCount(); ++i)
            {
                const char* v = rows.GetValue(i);
                out += i ? "," : "";
                // A null pointer is SQL NULL and is written without quotes. Numbers are written as
                // the stored text, so 007 keeps its zeros.
                out += !v ? "NULL" : IsNumber(v) ? std::string(v) : Quote(v);
            }
            out += ");\n";
        }
    }
    return out + "COMMIT;\n";
}

// ---- a copy in the other byte order ----

uint32_t Le32(const std::string& b, size_t at)
{
    // Each byte is made unsigned before it is shifted; a signed char of 0x80 or more would
    // otherwise fill the upper bits with ones. The result doesn't depend on the byte order of the
    // machine.
    return uint8_t(b[at]) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}

uint16_t Le16(const std::string& b, size_t at)
{
    return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
}

// Every integer the writer stores in its own byte order: page 1's header,
// tree pages (header, cells, free blocks), overflow chains and the free
// list. Row keys (big-endian) and row offsets (little-endian) are not.
enum class Kind
{
    Header,
    RightChild,
    FirstCell,
    FirstFree,
    LeftChild,
    CellInt,
    FreeBlock,
    OverflowStart,
    OverflowNext,
    FreeList,
};

// One stored integer: its offset from the start of the file, its width of 2 or 4 bytes, and the
// kind by which a damage case finds it.
struct Field
{
    size_t at;
    int width;
    Kind kind;
};

// Lists the integers by walking the file from its roots, so the order is that of the walk, and
// FindField's skip counts on it. The walk has no guard against loops or offsets outside the file.
// It must be given an undamaged little-endian file, and the damage test therefore passes the good
// bytes.
std::vector<Field> NativeFields(const std::string& little, const std::vector<uint32_t>& roots)
{
    std::vector<Field> fields;
    // Twelve integers of four bytes lie at offsets 48 to 95; the bytes before them have no byte
    // order to turn.
    for (size_t at = 48; at < 96; at += 4)
        fields.push_back({at, 4, Kind::Header});
    // Pages have 1024 bytes and are numbered from 1, so page 2 starts at byte 1024 and a number of
    // 0 can mean "none".
    auto base = [](uint32_t page) { return size_t(page - 1) * 1024; };
    std::function<void(uint32_t)> tree = [&](uint32_t page)
    {
        const size_t p = base(page);
        fields.push_back({p, 4, Kind::RightChild});
        fields.push_back({p + 4, 2, Kind::FirstCell});
        fields.push_back({p + 6, 2, Kind::FirstFree});
        // Free blocks form a chain inside the page. Both halves of each block's four bytes are
        // integers, the second being the offset of the next block, and 0 ends the chain.
        for (uint16_t free = Le16(little, p + 6); free; free = Le16(little, p + free + 2))
        {
            fields.push_back({p + free, 2, Kind::FreeBlock});
            fields.push_back({p + free + 2, 2, Kind::FreeBlock});
        }
        // The cells are chained as well: the page header names the first, and each cell names the
        // next at its byte 6.
        for (uint16_t cell = Le16(little, p + 4); cell; cell = Le16(little, p + cell + 6))
        {
            const size_t c = p + cell;
            fields.push_back({c, 4, Kind::LeftChild});
            // Bytes 8 and 9 of the cell are left out because they are single bytes, which have no
            // order to swap.
            for (size_t off : {4, 6, 10})
                fields.push_back({c + off, 2, Kind::CellInt});
            // Two sizes are added, each with its low 16 bits in one place and its high 8 bits in a
            // single byte elsewhere. Low bits of 300 with a high byte of 1 give 65836.
            const uint32_t payload = Le16(little, c + 4) + 65536u * uint8_t(little[c + 8]) +
                                     Le16(little, c + 10) + 65536u * uint8_t(little[c + 9]);
            // A cell keeps up to 236 bytes after its 12-byte header. Beyond that, the number of
            // the first overflow page follows at 12 + 236 = 248; with 236 bytes or fewer that
            // place holds no such number.
            if (payload > 236)
            {
                fields.push_back({c + 248, 4, Kind::OverflowStart});
                // Each overflow page begins with the number of the next one, and 0 ends the chain.
                for (uint32_t o = Le32(little, c + 248); o; o = Le32(little, base(o)))
                    fields.push_back({base(o), 4, Kind::OverflowNext});
            }
            // A child of 0 means that there is no subtree, as on a leaf. The child's fields are
            // listed before those of the page's next cell.
            if (uint32_t child = Le32(little, c))
                tree(child);
        }
        if (uint32_t right = Le32(little, p))
            tree(right);
    };
    for (uint32_t root : roots)
        tree(root);
    // The free list starts from the number at offset 52 of the header. Each trunk page names the
    // next trunk, then a count, then that many pages.
    for (uint32_t trunk = Le32(little, 52); trunk; trunk = Le32(little, base(trunk)))
    {
        const uint32_t n = Le32(little, base(trunk) + 4);
        // The 2 stands for the link and the count in front of the entries: with a count of 3, five
        // integers are listed.
        for (uint32_t i = 0; i < n + 2; ++i)
            fields.push_back({base(trunk) + 4 * i, 4, Kind::FreeList});
    }
    return fields;
}

std::string BigEndianCopy(const std::string& little, const std::vector<uint32_t>& roots)
{
    std::string big = little;
    // A field listed twice would be swapped back to its old order, so the roots must not name a
    // page twice.
    for (const Field& f : NativeFields(little, roots))
        for (int i = 0; i < f.width / 2; ++i)
            std::swap(big[f.at + i], big[f.at + f.width - 1 - i]);
    return big;
}

// Writes little-endian like the fixtures, so a damaged number is read as the value meant here.
void Put32(std::string& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>(v >> (8 * i));
}

const Field* FindField(const std::vector<Field>& fields, Kind kind, size_t skip = 0)
{
    for (const Field& f : fields)
        if (f.kind == kind && skip-- == 0)
            return &f;
    return nullptr;
}

std::vector<uint32_t> Roots(CDBLocalLink& link)
{
    // Page 2 is the root of sqlite_master, which has no row for itself and so must be added by
    // hand. Views and triggers own no pages and are not asked for.
    std::vector<uint32_t> roots{2};
    CDBRecord r(&link);
    EXPECT_EQ(r.Query("SELECT rootpage FROM sqlite_master WHERE type IN ('table','index');"), kDBOk);
    for (; !r.IsEmpty(); r.Next())
        roots.push_back(static_cast<uint32_t>(std::stoul(r.GetValue(0))));
    return roots;
}

struct Fixture
{
    const char* file;
    const char* dump;
};

const Fixture kFixtures[] = {
    {"fsdata.sdb", "fsdata.dump.sql"},        {"fsdata_oldgen.sdb", "fsdata_oldgen.dump.sql"},
    {"mddata.sdb", "mddata.dump.sql"},        {"ActivityLog.dat", "ActivityLog.dump.sql"},
    {"AuditTrail.db", "AuditTrail.dump.sql"}, {"config.dat", "config.dump.sql"},
    {"values.db", "values.dump.sql"},         {"overflow.db", "overflow.dump.sql"},
    {"deleted.db", "deleted.dump.sql"},       {"empty.db", "empty.dump.sql"},
};

class SQLite2Test : public ::testing::Test
{
protected:
    TempDir m_dir;

    // Tests work on a copy in their own directory, so the fixtures can't be changed by them.
    // Copying the same name again replaces the earlier copy with the original bytes.
    std::string Copy(const std::string& name)
    {
        const std::string path = m_dir.File(name);
        WriteBytes(path, ReadBytes(kData + "/" + name));
        return path;
    }
};

TEST_F(SQLite2Test, EveryFixtureReadsBackAsItsDumpInBothByteOrders)
{
    for (const Fixture& f : kFixtures)
    {
        SCOPED_TRACE(f.file);
        const std::string expected = ReadBytes(kData + "/" + f.dump);
        const std::string path = Copy(f.file);
        std::vector<uint32_t> roots;
        {
            // The roots are known only through an open link, so they are collected here before the
            // big-endian copy is made from the same file.
            CDBLocalLink link;
            ASSERT_TRUE(link.Open(path, true, 3000, kDBEngineV2)) << link.GetOpenErrorText();
            EXPECT_EQ(DumpThroughLink(link), expected);
            roots = Roots(link);
        }
        const std::string big = m_dir.File(std::string("big-") + f.file);
        WriteBytes(big, BigEndianCopy(ReadBytes(path), roots));
        // Without this check, a conversion that changed nothing would let the second half pass as
        // a repeat of the first.
        ASSERT_NE(ReadBytes(big), ReadBytes(path));
        CDBLocalLink link;
        ASSERT_TRUE(link.Open(big, true, 3000, kDBEngineV2)) << link.GetOpenErrorText();
        EXPECT_EQ(DumpThroughLink(link), expected);
    }
}
// Content and modification time together: the time also shows a write that put the same bytes
// back.
struct FileState
{
    std::string bytes;
    struct timespec mtime
    {
    };
};

FileState StateOf(const std::string& path)
{
    FileState state;
    state.bytes = ReadBytes(path);
    struct stat st
    {
    };
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    state.mtime = st.st_mtim;
    return state;
}

void ExpectUnchanged(const std::string& path, const FileState& before)
{
    const FileState after = StateOf(path);
    // Comparing inside EXPECT_TRUE makes a failure name the path; EXPECT_EQ would print both
    // files' bytes.
    EXPECT_TRUE(after.bytes == before.bytes) << path << " changed";
    EXPECT_EQ(after.mtime.tv_sec, before.mtime.tv_sec) << path;
    EXPECT_EQ(after.mtime.tv_nsec, before.mtime.tv_nsec) << path;
}

bool Exists(const std::string& path)
{
    struct stat st
    {
    };
    return stat(path.c_str(), &st) == 0;
}

TEST_F(SQLite2Test, HotJournalIsRolledBackInMemoryAndNeitherFileIsTouched)
{
    const std::string path = Copy("hotjournal.db");
    // The journal has to lie beside the database under its name plus "-journal" before the link
    // opens, as that is how it is found.
    const std::string journal = Copy("hotjournal.db-journal");
    const FileState file = StateOf(path), saved = StateOf(journal);
    {
        CDBLocalLink link;
        ASSERT_TRUE(link.Open(path, true, 3000, kDBEngineV2)) << link.GetOpenErrorText();
        // The dump expected here has the state that the journal restores, although the bytes of
        // the database file remain those of the interrupted write.
        EXPECT_EQ(DumpThroughLink(link), ReadBytes(kData + "/hotjournal.dump.sql"));
    }
    // The files are compared after the link has closed, so a write made on closing would show as
    // well.
    ExpectUnchanged(path, file);
    ExpectUnchanged(journal, saved);
}

TEST_F(SQLite2Test, TornFileWithoutItsJournalIsRefused)
{
    // The same database as in the test above, but without its journal there is nothing to restore
    // the overwritten pages from.
    const std::string path = Copy("hotjournal.db");
    CDBLocalLink link;
    EXPECT_FALSE(link.Open(path, true, 3000, kDBEngineV2));
    EXPECT_FALSE(link.IsConnected());
    const std::string text = link.GetOpenErrorText();
    EXPECT_NE(text.find(path), std::string::npos) << text;
    EXPECT_NE(text.find("damaged"), std::string::npos) << text;
}

TEST_F(SQLite2Test, JournalThatCannotBeRolledBackRefusesAsBeingWritten)
{
    const std::string path = Copy("fsdata.sdb");
    // The 64 equal bytes are no readable journal, while the database itself is the good fixture.
    // The refusal must therefore come from the journal, and its message differs from that for a
    // damaged file.
    WriteBytes(path + "-journal", std::string(64, '\x5a'));
    CDBLocalLink link;
    EXPECT_FALSE(link.Open(path, true, 3000, kDBEngineV2));
    EXPECT_NE(link.GetOpenErrorText().find("recorder was writing"), std::string::npos)
        << link.GetOpenErrorText();
}

// Each damage made to a good file is refused when the file is opened.
TEST_F(SQLite2Test, DamagedFilesAreRefused)
{
    struct Damage
    {
        const char* name;
        const char* fixture;
        // Gets the bytes to damage and the fields of the good file, so that a case can aim at a
        // certain kind of integer.
        std::function<void(std::string&, const std::vector<Field>&)> apply;
    };
    auto base = [](uint32_t page) { return size_t(page - 1) * 1024; };
    const Damage damages[] = {
        {"cut in a page", "fsdata.sdb", [](std::string& b, auto&) { b.resize(b.size() / 2 + 100); }},
        {"cut at a page", "fsdata.sdb", [](std::string& b, auto&) { b.resize(b.size() / 2 / 1024 * 1024); }},
        {"garbage page", "fsdata.sdb",
         [&](std::string& b, auto&)
         {
             // The fixed seed fills the page with the same garbage on each run. The shift takes
             // the upper bits because the lowest bits of such a generator repeat after a few
             // steps.
             uint32_t x = 12345;
             for (size_t i = base(40); i < base(41); ++i)
                 b[i] = static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
         }},
        {"zeroed page", "fsdata.sdb", [&](std::string& b, auto&) { std::fill_n(&b[base(60)], 1024, '\0'); }},
        {"wrong magic", "fsdata.sdb", [](std::string& b, auto&) { Put32(b, 48, 0x12345678); }},
        {"newer format", "fsdata.sdb", [](std::string& b, auto&) { Put32(b, 64, 5); }},
        {"child is its parent", "fsdata.sdb",
         [](std::string& b, auto& f) {
             // The right child lies at the very start of its page, so the offset divided by 1024,
             // plus 1, is the number of that page: offset 5120 belongs to page 6. The page becomes
             // its own child.
             Put32(b, FindField(f, Kind::RightChild, 3)->at,
                   1 + FindField(f, Kind::RightChild, 3)->at / 1024);
         }},
        {"child shared", "fsdata.sdb",
         [](std::string& b, auto& f)
         {
             // Takes the first cell that has a left child and, further down, the right child of
             // the same page. Both then lead to one subtree, which would be walked twice without
             // any loop.
             const Field* left = nullptr;
             for (const Field& x : f)
                 if (x.kind == Kind::LeftChild && Le32(b, x.at) != 0)
                     left = left ? left : &x;
             const Field* right = nullptr;
             for (const Field& x : f)
                 if (x.kind == Kind::RightChild && x.at / 1024 == left->at / 1024)
                     right = &x;
             Put32(b, right->at, Le32(b, left->at));
         }},
        {"child past the end", "fsdata.sdb",
         [](std::string& b, auto& f)
         {
             for (const Field& x : f)
                 if (x.kind == Kind::RightChild && Le32(b, x.at) != 0)
                     return Put32(b, x.at, 100000);
         }},
        {"cell offset unaligned", "fsdata.sdb",
         [](std::string& b, auto& f) { b[FindField(f, Kind::FirstCell, 2)->at] += 2; }},
        {"cell offset past the page", "fsdata.sdb",
         [](std::string& b, auto& f)
         {
             const size_t at = FindField(f, Kind::FirstCell, 2)->at;
             // The two bytes make the offset 0x03fc, which is 1020. It is a multiple of 4, so it
             // isn't refused for its alignment, but just 4 bytes remain on the page and a cell
             // header needs 12.
             b[at] = static_cast<char>(0xfc);
             b[at + 1] = 0x03;
         }},
        {"cell chain loop", "fsdata.sdb",
         [](std::string& b, auto& f)
         {
             const Field* first = FindField(f, Kind::FirstCell, 2);
             const size_t page = first->at / 1024 * 1024;
             const uint16_t cell = Le16(b, first->at);
             // Byte 6 of a cell is the offset of the next one; pointing it at the cell itself
             // gives a chain without an end.
             b[page + cell + 6] = static_cast<char>(cell & 0xff);
             b[page + cell + 7] = static_cast<char>(cell >> 8);
         }},
        {"data size too large", "fsdata.sdb",
         [](std::string& b, auto& f) { b[FindField(f, Kind::LeftChild, 5)->at + 9] = 7; }},
        {"overflow loop", "overflow.db",
         [](std::string& b, auto& f)
         {
             // An overflow page that has a successor is needed, as the number there is replaced by
             // the page's own.
             const Field* next = nullptr;
             for (const Field& x : f)
                 if (x.kind == Kind::OverflowNext && Le32(b, x.at) != 0)
                     next = next ? next : &x;
             Put32(b, next->at, static_cast<uint32_t>(next->at / 1024 + 1));
         }},
        {"overflow chain cut", "overflow.db",
         [](std::string& b, auto& f)
         {
             for (const Field& x : f)
                 if (x.kind == Kind::OverflowNext && Le32(b, x.at) != 0)
                     return Put32(b, x.at, 0);
         }},
        {"free list loop", "deleted.db",
         [](std::string& b, auto&) { Put32(b, size_t(Le32(b, 52) - 1) * 1024, Le32(b, 52)); }},
        {"free count wrong", "deleted.db", [](std::string& b, auto&) { Put32(b, 56, Le32(b, 56) + 1); }},
        {"free page also in a tree", "deleted.db",
         [](std::string& b, auto& f)
         {
             // The free pages are listed from byte 8 of the trunk. The first entry is replaced by
             // a page that belongs to a tree, so each structure is sound by itself and just the
             // double use is wrong.
             Put32(b, size_t(Le32(b, 52) - 1) * 1024 + 8,
                   static_cast<uint32_t>(FindField(f, Kind::RightChild, 1)->at / 1024 + 1));
         }},
        {"row offsets wrong", "values.db",
         [&](std::string& b, auto& f)
         {
             // The first row of the first table: its first column offset.
             const Field* first = FindField(f, Kind::FirstCell, 1);
             // The row follows the 12-byte cell header and a 4-byte row key, so its column offsets
             // begin 16 bytes into the cell.
             const size_t cell = first->at / 1024 * 1024 + Le16(b, first->at);
             b[cell + 12 + 4] += 1;
         }},
        {"row offset past the row's end", "values.db",
         [&](std::string& b, auto& f)
         {
             const Field* first = FindField(f, Kind::FirstCell, 1);
             const size_t cell = first->at / 1024 * 1024 + Le16(b, first->at);
             b[cell + 12 + 4 + 1] = static_cast<char>(0xfe);
         }},
        {"schema does not parse", "values.db",
         [](std::string& b, auto&)
         {
             const size_t at = b.find("CREATE TABLE vals(");
             // Character 17 is the opening parenthesis: the name "vals" ends at 16. The length
             // stays the same, so the pages remain sound and it is left to the parser to object.
             b[at + 17] = 'X';
         }},
    };
    for (const Damage& d : damages)
    {
        SCOPED_TRACE(d.name);
        const std::string good = ReadBytes(kData + "/" + d.fixture);
        std::vector<uint32_t> roots;
        {
            CDBLocalLink link;
            // The good file must open first: it supplies the roots, and it shows that the refusal
            // further down is due to the damage.
            ASSERT_TRUE(link.Open(Copy(d.fixture), true, 3000, kDBEngineV2));
            roots = Roots(link);
        }
        std::string bad = good;
        // The fields are computed from the good bytes, since the walk might not end on a file with
        // a loop in it.
        d.apply(bad, NativeFields(good, roots));
        // Guards against a damage that happened to write the value already there, which would test
        // nothing.
        ASSERT_NE(bad, good);
        const std::string path = m_dir.File("damaged.db");
        WriteBytes(path, bad);
        CDBLocalLink link;
        EXPECT_FALSE(link.Open(path, true, 3000, kDBEngineV2));
        EXPECT_FALSE(link.IsConnected());
        const std::string text = link.GetOpenErrorText();
        EXPECT_NE(text.find("SQLite 2 database that cannot be read"), std::string::npos) << text;
    }
    CDBLocalLink link;
    // This fixture is damaged as it stands, so no case needs to be applied to it.
    EXPECT_FALSE(link.Open(Copy("damaged_truncated.db"), true, 3000, kDBEngineV2));
    EXPECT_NE(link.GetOpenErrorText().find("damaged"), std::string::npos) << link.GetOpenErrorText();
}

// Reading never writes: after every fixture has been read, and every kind
// of write refused, the files are as they were and no journal appeared.
TEST_F(SQLite2Test, WritesAreRefusedAndFilesStayByteIdentical)
{
    for (const Fixture& f : kFixtures)
    {
        SCOPED_TRACE(f.file);
        const std::string path = Copy(f.file);
        const FileState before = StateOf(path);
        {
            CDBLocalLink link;
            // The link is opened with false, like the copy destinations elsewhere, and that must
            // still succeed; the refusal comes with the single statement.
            ASSERT_TRUE(link.Open(path, false, 3000, kDBEngineV2)) << link.GetOpenErrorText();
            DumpThroughLink(link);
            CDBRecord first(&link);
            ASSERT_EQ(first.Query("SELECT name FROM sqlite_master WHERE type='table' LIMIT 1;"), kDBOk);
            // The empty database has no table, so the statements name one that doesn't exist. They
            // must be refused as writes even then, and not for the missing table.
            const std::string table = first.IsEmpty() ? "t" : first.GetValue(0);
            for (const std::string& write :
                 {"INSERT INTO \"" + table + "\" DEFAULT VALUES;", "DELETE FROM \"" + table + "\";",
                  "UPDATE \"" + table + "\" SET rowid = rowid;", "DROP TABLE \"" + table + "\";",
                  std::string("CREATE TABLE new_one(a);"), std::string("CREATE TEMP TABLE t2(a);"),
                  std::string("BEGIN; CREATE INDEX i9 ON new_one(a); COMMIT;"), std::string("VACUUM;"),
                  std::string("PRAGMA writable_schema = ON; DELETE FROM sqlite_master;")})
            {
                SCOPED_TRACE(write);
                CDBRecord record(&link);
                // The statement goes through "%s" because Query formats its first argument. 8 is
                // SQLite's code for a read-only database.
                EXPECT_EQ(record.Query("%s", write.c_str()), 8);
                EXPECT_NE(record.GetErrorMessage().find("read-only"), std::string::npos)
                    << record.GetErrorMessage();
                CDBRecord end(&link);
                // The case with BEGIN can leave a transaction open when its second statement is
                // refused. The result is ignored, as ROLLBACK reports an error where no
                // transaction is open.
                end.Query("ROLLBACK;");
            }
            // Still readable after the refusals.
            CDBRecord count(&link);
            EXPECT_EQ(count.Query("SELECT count(*) FROM sqlite_master;"), kDBOk);
        }
        ExpectUnchanged(path, before);
        EXPECT_FALSE(Exists(path + "-journal"));
    }
}

// Joins the first column of the rows with bars, so that a whole result compares as one text. No
// rows give an empty string, and SQL NULL is written as NULL to tell it from an empty value.
std::string Column(CDBLocalLink& link, const std::string& sql)
{
    CDBRecord r(&link);
    EXPECT_EQ(r.Query("%s", sql.c_str()), kDBOk) << sql << ": " << r.GetErrorMessage();
    std::string out;
    for (; !r.IsEmpty(); r.Next())
        out += std::string(out.empty() ? "" : "|") + (r.GetValue(0) ? r.GetValue(0) : "NULL");
    return out;
}

// SQLite 2 keeps values as text and compares a column by its declared
// type: numerically unless the type names text, numbers before text.
TEST_F(SQLite2Test, ComparesAndSortsAsSQLite2)
{
    CDBLocalLink link;
    ASSERT_TRUE(link.Open(Copy("values.db"), true, 3000, kDBEngineV2)) << link.GetOpenErrorText();
    // The row with 007 shows the rule: n = 7 finds it because n compares as a number, t = 7 does
    // not because t compares as text. The value .5 is text by SQLite 2's test, so it sorts after
    // 10000000000.0 and is the greatest n below id 10. Text sorts by unsigned bytes, which puts
    // \xe9 last. A key compared with 2.5 finds nothing and is not rounded to 2.
    const struct
    {
        const char* sql;
        const char* expected;
    } cases[] = {
        {"SELECT n FROM vals WHERE id = 3;", "007"},
        {"SELECT id FROM vals WHERE n = 7;", "3"},
        {"SELECT id FROM vals WHERE n = 7.0;", "3"},
        {"SELECT id FROM vals WHERE n > 100 ORDER BY id;", "2|4|5|10|12|14|15"},
        {"SELECT id FROM vals WHERE n < 0 ORDER BY id;", "-1|6"},
        {"SELECT id FROM vals WHERE t = 7;", ""},
        {"SELECT id FROM vals WHERE t = '007';", "3"},
        {"SELECT n FROM vals WHERE n IS NOT NULL ORDER BY n, id;",
         "-7|-1.5e-3|0|007|10000000000.0||''|.5|null|\x7f|\xe9"},
        {"SELECT max(n) FROM vals WHERE id < 10;", ".5"},
        {"SELECT min(n) FROM vals;", "-7"},
        {"SELECT id FROM vals WHERE id = '12';", "12"},
        {"SELECT t FROM vals WHERE id = 2147483647;", "max rowid"},
        {"SELECT count(*) FROM vals WHERE id = 2.5;", "0"},
        {"SELECT \"col two\" FROM 'odd name' WHERE \"col two\" = 1;", "1"},
        {"SELECT id FROM v_vals ORDER BY id;", "2|3|4|5|10|12|14|15"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(Column(link, c.sql), c.expected);
    }
}
// The schema as the file declares it: the layer's primary-key discovery,
// the table questions and a copy of the whole file into a new SQLite 3
// database, which the sqlite3 tool then reads.
TEST_F(SQLite2Test, SchemaQuestionsAndCopyIntoSQLite3)
{
    QB_REQUIRE_TOOLS("sqlite3");
    CDBLocalLink link;
    ASSERT_TRUE(link.Open(Copy("config.dat"), true, 3000, kDBEngineV2)) << link.GetOpenErrorText();
    EXPECT_EQ(link.GetPrimaryKey("T_SOURCE"), "source_id");
    EXPECT_EQ(link.GetPrimaryKey("T_GRID_SPEC"), ""); // a key of three columns
    // The table is asked for in small letters here and in capitals below; both must be found, so
    // case doesn't matter.
    EXPECT_TRUE(link.TableExists("t_settings"));
    EXPECT_TRUE(link.ColumnExists("T_SETTINGS", "recent_directory"));
    EXPECT_FALSE(link.TableExists("T_NOT_THERE"));
    // The primary-key lookup can also be called from within SQL on this link.
    EXPECT_EQ(Column(link, "SELECT pk_name('T_PRESET');"), "PRESET_ID");
    // Statements the owners keep in their schema find the stored ones equal.
    CDBRecord sql(&link);
    ASSERT_EQ(sql.Query("SELECT sql FROM sqlite_master WHERE type='trigger' LIMIT 1;"), kDBOk);
    // Starts as true, so the false expected below has to be written by EnsureObject. The stored
    // text is handed back unaltered, and the file takes no writes, so success depends on finding
    // the two equal.
    bool changed = true;
    EXPECT_TRUE(link.EnsureObject(sql.GetValue(0), true, &changed));
    EXPECT_FALSE(changed);

    const std::string target = m_dir.File("copy.db");
    CDBLocalLink copy;
    ASSERT_TRUE(copy.Open(target, false, 3000, kDBEngineV2));
    ASSERT_TRUE(CopyDatabase(&link, &copy));
    // The copy is closed before the tool opens it; the source link stays open for the counts to
    // compare with.
    copy.Close();
    CDBRecord tables(&link);
    ASSERT_EQ(tables.Query("SELECT name FROM sqlite_master WHERE type='table';"), kDBOk);
    for (; !tables.IsEmpty(); tables.Next())
    {
        const std::string name = tables.GetValue(0);
        SCOPED_TRACE(name);
        // The tool counts in the copy and the link in the source, so the two numbers come from
        // different readers.
        EXPECT_EQ(Sqlite3(target, "SELECT count(*) FROM \"" + name + "\";"),
                  Column(link, "SELECT count(*) FROM \"" + name + "\";"));
    }
    EXPECT_EQ(
        Sqlite3(target,
                "SELECT count(*) FROM sqlite_master WHERE type IN ('index','trigger') AND sql NOT NULL;"),
        "5");
}

TEST_F(SQLite2Test, RowNumberLookupsAgreeWithTheWalk)
{
    CDBLocalLink link;
    ASSERT_TRUE(link.Open(Copy("fsdata.sdb"), true, 3000, kDBEngineV2)) << link.GetOpenErrorText();
    CDBRecord all(&link);
    ASSERT_EQ(all.Query("SELECT FILE_ID, FILE_NAME FROM T_FILES;"), kDBOk);
    int seen = 0;
    for (; !all.IsEmpty(); all.Next(), ++seen)
    {
        const std::string id = all.GetValue(0);
        // Looks up every 37th row, which is 17 of the 600: number 0, 37 and so on up to 592.
        if (seen % 37 != 0)
            continue;
        SCOPED_TRACE(id);
        EXPECT_EQ(Column(link, "SELECT FILE_NAME FROM T_FILES WHERE FILE_ID=" + id + ";"), all.GetValue(1));
        // The quoted id has to find the same row, because the key column compares by number even
        // when it is given text.
        EXPECT_EQ(Column(link, "SELECT FILE_NAME FROM T_FILES WHERE FILE_ID='" + id + "';"), all.GetValue(1));
    }
    EXPECT_EQ(seen, 600);
    // The listing's sorted pages (walked along the file's START_TIME index)
    // are the rows in SQLite 2's order of that column, whole and once each.
    std::string pages;
    // Seven pages are read for six full ones. The last starts at offset 600, behind the final row,
    // and must come back empty.
    for (int offset = 0; offset < 700; offset += 100)
    {
        const std::string page =
            Column(link, "SELECT START_TIME FROM T_FILES ORDER BY START_TIME LIMIT 100 OFFSET " +
                             std::to_string(offset) + ";");
        // The bar is added only between two non-empty parts, so the empty seventh page leaves none
        // at the end.
        pages += (pages.empty() || page.empty() ? "" : "|") + page;
    }
    // Just the sorted column is compared, so rows with equal times may change places between pages
    // without failing the test.
    EXPECT_EQ(pages, Column(link, "SELECT START_TIME FROM T_FILES ORDER BY START_TIME;"));
    std::vector<double> times;
    // With "1|22" the parts start at 0 and 2. For the last one find gives npos, min turns it into
    // the length 4, and the next start of 5 ends the loop.
    for (size_t at = 0; at <= pages.size();)
    {
        const size_t end = std::min(pages.find('|', at), pages.size());
        times.push_back(std::stod(pages.substr(at, end - at)));
        at = end + 1;
    }
    EXPECT_EQ(times.size(), 600u);
    // Checks the order by value, which a sort as text would not give: "10" comes before "9" there.
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    // Sorting along the index while filtering on another column must neither lose nor repeat a
    // row, so both counts agree.
    EXPECT_EQ(
        Column(link, "SELECT count(*) FROM (SELECT * FROM T_FILES WHERE LOCKED=0 ORDER BY START_TIME);"),
        Column(link, "SELECT count(*) FROM T_FILES WHERE LOCKED=0;"));
    EXPECT_EQ(Column(link, "SELECT count(*) FROM T_FILES WHERE FILE_ID=999999;"), "0");
    // The join gives one row for each T_CHAIN row with a matching file, as long as a FILE_ID
    // occurs once, so it has to agree with the count by IN.
    EXPECT_EQ(Column(link, "SELECT count(*) FROM T_FILES, T_CHAIN WHERE T_FILES.FILE_ID=T_CHAIN.REC_ID;"),
              Column(link, "SELECT count(*) FROM T_CHAIN WHERE REC_ID IN (SELECT FILE_ID FROM T_FILES);"));
}
} // namespace
