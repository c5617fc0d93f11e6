// A recorder's loop catalogue (SQLite 2 "fsdata.sdb", 600 recordings)
// opened and listed as the loop listing does -- locked recordings, tags,
// attributes, then the recordings by start time a page at a time -- beside
// the same work on the same catalogue converted to SQLite 3 (read through
// the SQLite 2 reader and copied by the link layer), both through
// CDBLocalLink, in alternating paired rounds. Target: at most 1.5.
//
// Memory: a 20,000-row table is built in the benchmark as an SQLite 2 file
// by a small writer of this format (leaves full, one separator entry per
// leaf in the levels above), read row by row through the link, and the
// growth of the process's peak resident size is printed.
#include "bench/PairedRounds.h"
#include "db/CDBLocalLink.h"
#include "db/CDBRecord.h"
#include "db/DBSchema.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int kRepeats = 10; // listings per round

struct Fixture
{
    std::string sqlite2 = std::string(QB_SQLITE2_DATA) + "/fsdata.sdb";
    std::string sqlite3;
    Fixture()
    {
        char name[] = "/tmp/qb_sqlite2_benchXXXXXX";
        int fd = mkstemp(name);
        close(fd);
        sqlite3 = name;
        // Only the unique name is wanted from mkstemp; its empty file is removed so that the
        // destination link starts without one.
        std::remove(sqlite3.c_str());
        CDBLocalLink source, destination;
        if (!source.Open(sqlite2, true, 3000, kDBEngineV2) ||
            !destination.Open(sqlite3, false, 3000, kDBEngineV3) || !CopyDatabase(&source, &destination))
        {
            std::fprintf(stderr, "cannot convert %s: %s\n", sqlite2.c_str(),
                         source.GetOpenErrorText().c_str());
            std::abort();
        }
    }
    ~Fixture()
    {
        std::remove(sqlite3.c_str());
        std::remove((sqlite3 + "-journal").c_str());
    }
};

// The conversion runs on the first call and its result is shared from then on; main handles --peak
// without coming here.
Fixture& TheFixture()
{
    static Fixture f;
    return f;
}

// Reads every value and returns the total length of the text. A null adds nothing, so 0 means no
// rows or only null and empty values. A format without placeholders leaves limit and offset
// unused.
size_t Rows(CDBLocalLink& link, const char* format, unsigned limit = 0, unsigned offset = 0)
{
    CDBRecord rows(&link);
    if (rows.Query(format, limit, offset) != kDBOk)
        std::abort();
    size_t bytes = 0;
    for (; !rows.IsEmpty(); rows.Next())
        for (int i = 0; i < rows.GetColumnCount(); ++i)
            if (const char* v = rows.GetValue(i))
                bytes += std::strlen(v);
    return bytes;
}

// One listing as the loop listing runs it, pages of 100 rows.
size_t ListLoop(const std::string& path)
{
    // The link is opened anew for each listing, so the cost of opening counts in the time of both
    // sides.
    CDBLocalLink link;
    if (!link.Open(path, true, 3000, kDBEngineV2))
        std::abort();
    size_t bytes = Rows(link, "SELECT * FROM T_FILES WHERE LOCKED=1;");
    // Pages are read until one yields no text, so the last query is one past the end: a table of
    // 600 rows takes seven, at offsets 0 to 600.
    for (unsigned offset = 0;; offset += 100)
    {
        const size_t page =
            Rows(link, "SELECT * FROM T_TAGS ORDER BY TAG_START_TIME LIMIT %u OFFSET %u;", 100, offset);
        bytes += page;
        if (page == 0)
            break;
    }
    bytes += Rows(link, "SELECT * FROM T_FILE_ATTRIBS WHERE ATTR_FILE_SCH=0;");
    for (unsigned offset = 0;; offset += 100)
    {
        const size_t page =
            Rows(link, "SELECT * FROM T_FILES ORDER BY START_TIME LIMIT %u OFFSET %u;", 100, offset);
        bytes += page;
        if (page == 0)
            break;
    }
    return bytes;
}

SPairedBench CatalogueListing()
{
    const std::string two = TheFixture().sqlite2, three = TheFixture().sqlite3;
    // This run compares byte totals only, and a difference is reported without stopping the
    // benchmark. It also gets the conversion done before the first round.
    if (ListLoop(two) != ListLoop(three))
        std::fprintf(stderr,
                     "note: the two catalogues list different text (number forms differ after conversion)\n");
    SPairedBench bench;
    // The paths are captured by value because the lambdas outlive this function's locals.
    bench.ours = [two]
    {
        for (int i = 0; i < kRepeats; ++i)
            benchmark::DoNotOptimize(ListLoop(two));
    };
    bench.baseline = [three]
    {
        for (int i = 0; i < kRepeats; ++i)
            benchmark::DoNotOptimize(ListLoop(three));
    };
    bench.options.kind = SPairedOptions::kTime;
    bench.options.rounds = 9;
    bench.options.prepare = [two, three]
    {
        WarmFile(two);
        WarmFile(three);
    };
    return bench;
}

// ---- a 20,000-row SQLite 2 table, for the memory line ----

void Put32(std::vector<uint8_t>& page, size_t at, uint32_t v)
{
    // Least significant byte first: 0xdae37528 is stored as 28 75 e3 da.
    for (int i = 0; i < 4; ++i)
        page[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void Put16(std::vector<uint8_t>& page, size_t at, uint32_t v)
{
    page[at] = static_cast<uint8_t>(v);
    page[at + 1] = static_cast<uint8_t>(v >> 8);
}

struct Entry
{
    std::vector<uint8_t> payload; // key then data, at most 236 bytes
    uint32_t keySize = 4;
};

// A cell is a 12-byte header and the payload rounded up to a multiple of 4: 73 bytes of payload
// take 12 + 76 = 88.
uint32_t CellBytes(const Entry& e)
{
    return 12 + ((static_cast<uint32_t>(e.payload.size()) + 3) & ~3u);
}

// Builds the key and record of one row. The record is a table of one-byte offsets, one per column
// and one for the end, followed by the values, each with a closing zero. A null has the same
// offset as the column after it: {null, "ab", "c"} gives offsets 4, 4, 7, 9, then the five bytes
// of text.
Entry RowEntry(int32_t rowid, const std::vector<std::string>& values, const std::vector<bool>& null)
{
    Entry e;
    // Flipping the sign bit and storing the high byte first makes a bytewise comparison follow
    // signed order: 1 becomes 80 00 00 01, and -1 becomes 7f ff ff ff, which sorts before it.
    const uint32_t key = static_cast<uint32_t>(rowid) ^ 0x80000000u;
    e.payload = {uint8_t(key >> 24), uint8_t(key >> 16), uint8_t(key >> 8), uint8_t(key)};
    size_t size = values.size() + 1;
    for (size_t i = 0; i < values.size(); ++i)
        size += null[i] ? 0 : values[i].size() + 1;
    // The size is also the end offset, the largest one stored, so 255 is the most that fits.
    if (size >= 256)
        std::abort(); // one-byte offsets only
    std::vector<uint8_t> data;
    size_t at = values.size() + 1;
    for (size_t i = 0; i < values.size(); ++i)
    {
        data.push_back(static_cast<uint8_t>(at));
        at += null[i] ? 0 : values[i].size() + 1;
    }
    data.push_back(static_cast<uint8_t>(at));
    for (size_t i = 0; i < values.size(); ++i)
        if (!null[i])
        {
            data.insert(data.end(), values[i].begin(), values[i].end());
            data.push_back(0);
        }
    e.payload.insert(e.payload.end(), data.begin(), data.end());
    return e;
}

// Builds the database file in memory. Build must come first: it appends the table's pages and
// returns their root, which Finish needs for the schema row before it joins all pages into one
// string.
class Sqlite2Writer
{
public:
    // Page numbers start at 1, so page n is pages[n - 1]. Pages 1 and 2 are reserved here and
    // filled by Finish; the first page Build writes is therefore number 3.
    std::vector<std::vector<uint8_t>> pages{2, std::vector<uint8_t>(1024, 0)};

    // Writes one page and returns its number. Empty children make a leaf; otherwise children[i] is
    // the page to the left of entry i, and right is the page after the last entry. The cells must
    // fit in the 1016 bytes behind the 8-byte page header, which is not checked here.
    uint32_t WritePage(const std::vector<Entry>& entries, const std::vector<uint32_t>& children,
                       uint32_t right)
    {
        std::vector<uint8_t> page(1024, 0);
        Put32(page, 0, right);
        uint32_t at = 8;
        for (size_t i = 0; i < entries.size(); ++i)
        {
            const Entry& e = entries[i];
            const uint32_t size = CellBytes(e);
            Put32(page, at, children.empty() ? 0 : children[i]);
            Put16(page, at + 4, e.keySize);
            // The cells form a chain by offset within the page, and 0 ends it.
            Put16(page, at + 6, i + 1 < entries.size() ? at + size : 0);
            Put16(page, at + 10, static_cast<uint32_t>(e.payload.size()) - e.keySize);
            std::memcpy(&page[at + 12], e.payload.data(), e.payload.size());
            at += size;
        }
        Put16(page, 4, entries.empty() ? 0 : 8);
        // The unused tail becomes a single free block: its offset goes into the page header and
        // its size into its own first two bytes. The next two stay zero, as no other block
        // follows. Cell sizes are multiples of 4, so a tail that exists has room for these four
        // bytes.
        if (at < 1024)
        {
            Put16(page, 6, at);
            Put16(page, at, 1024 - at);
        }
        pages.push_back(page);
        return static_cast<uint32_t>(pages.size());
    }

    // One level of pages over the entries; returns the root.
    uint32_t Build(const std::vector<Entry>& entries, const std::vector<uint32_t>& children)
    {
        // There is always one page more than there are entries in up, since each separator stands
        // between two pages.
        std::vector<Entry> up;
        std::vector<uint32_t> pageNumbers;
        std::vector<Entry> current;
        std::vector<uint32_t> currentChildren;
        uint32_t used = 0;
        for (size_t i = 0; i < entries.size(); ++i)
        {
            // The entry that no longer fits is not written at this level but moves up whole, data
            // included, so each row is stored once. Its left child becomes the right child of the
            // page being closed. With five entries and room for two, entries 0 and 1 form page A,
            // 2 moves up, and 3 and 4 form page B; the next level holds entry 2 between A and B.
            if (used + CellBytes(entries[i]) > 1016 && i + 1 < entries.size())
            {
                pageNumbers.push_back(
                    WritePage(current, currentChildren, children.empty() ? 0 : children[i]));
                up.push_back(entries[i]);
                current.clear();
                currentChildren.clear();
                used = 0;
                continue;
            }
            current.push_back(entries[i]);
            if (!children.empty())
                currentChildren.push_back(children[i]);
            used += CellBytes(entries[i]);
        }
        pageNumbers.push_back(WritePage(current, currentChildren, children.empty() ? 0 : children.back()));
        // Each call builds one level, and the recursion ends when a level fits in a single page,
        // the root.
        return pageNumbers.size() == 1 ? pageNumbers[0] : Build(up, pageNumbers);
    }

    std::string Finish(const std::string& sql, uint32_t root)
    {
        std::vector<uint8_t>& one = pages[0];
        // The text has 47 characters; the 48th byte copied is its closing zero.
        std::memcpy(one.data(), "** This file contains an SQLite 2.1 database **", 48);
        Put32(one, 48, 0xdae37528u);
        Put32(one, 60, 1);
        Put32(one, 64, 4);
        // The row of the schema table that describes the table: type, name, table name, root page
        // and SQL. RowEntry's limit of 255 bytes applies to the SQL as well.
        const Entry master = RowEntry(1, {"table", "big", "big", std::to_string(root), sql},
                                      {false, false, false, false, false});
        std::vector<uint8_t>& two = pages[1];
        // Page 2 is the schema table's root, a leaf with this one cell at offset 8. Its child,
        // right and next fields stay zero from the fill, and the free block behind the cell has
        // 1024 - (8 + size) bytes.
        two = std::vector<uint8_t>(1024, 0);
        const uint32_t size = CellBytes(master);
        Put16(two, 4, 8);
        Put16(two, 8 + 4, 4);
        Put16(two, 8 + 10, static_cast<uint32_t>(master.payload.size()) - 4);
        std::memcpy(&two[8 + 12], master.payload.data(), master.payload.size());
        Put16(two, 6, 8 + size);
        Put16(two, 8 + size, 1016 - size);
        std::string out;
        for (const auto& page : pages)
            out.append(reinterpret_cast<const char*>(page.data()), page.size());
        return out;
    }
};

std::string BigTableFile(int rows)
{
    Sqlite2Writer writer;
    std::vector<Entry> entries;
    // Rows must be added in rising key order, because Build keeps the order it is given. The id is
    // stored as null since an INTEGER PRIMARY KEY takes its value from the row's key.
    for (int i = 1; i <= rows; ++i)
        entries.push_back(RowEntry(
            i,
            {"", "cam" + std::to_string(i % 16) + "\\rec_" + std::to_string(i) + ".mkv",
             std::to_string(133000000000000000LL + 10000000LL * i), "recording " + std::to_string(i)},
            {true, false, false, false}));
    const uint32_t root = writer.Build(entries, {});
    return writer.Finish("CREATE TABLE big(id INTEGER PRIMARY KEY, name TEXT, start INTEGER, note TEXT)",
                         root);
}

// Returns the peak resident size in kB from the VmHWM line, or -1 if there is none. stol skips the
// blanks before the number and stops at the unit.
long PeakKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

void ResetPeak()
{
    // Writing 5 sets the kernel's peak back to the current resident size. The temporary stream
    // closes at the end of the statement, so the reset is done before PeakKb reads the value.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Peak resident growth while the statement's rows are read through a
// link, measured in a fresh run of this program (--peak PATH SQL), so that
// no memory an earlier measurement freed hides this one's.
long MeasurePeakHere(const std::string& path, const std::string& sql, size_t& rows)
{
    ResetPeak();
    // Taken before the link is opened, so that opening counts in the growth.
    const long before = PeakKb();
    CDBLocalLink link;
    if (!link.Open(path, true, 3000, kDBEngineV2))
        return -1;
    CDBRecord record(&link);
    // The SQL is passed as an argument, not as the format, so a percent sign in it stays as it is.
    if (record.Query("%s", sql.c_str()) != kDBOk)
        return -1;
    for (rows = 0; !record.IsEmpty(); record.Next())
        ++rows;
    return PeakKb() - before;
}

long PeakGrowthKb(const std::string& path, const char* sql, size_t& rows)
{
    // The path names this process by its number because popen runs a shell, where /proc/self would
    // be another process. The file path must not contain a single quote, nor the SQL a double
    // quote.
    const std::string command =
        "/proc/" + std::to_string(getpid()) + "/exe --peak '" + path + "' \"" + sql + "\"";
    FILE* pipe = popen(command.c_str(), "r");
    long kb = -1;
    unsigned long count = 0;
    // Reads the two numbers main prints for --peak. A child that fails to open or query prints -1
    // itself, so both kinds of failure return -1.
    if (!pipe || std::fscanf(pipe, "%ld %lu", &kb, &count) != 2)
        kb = -1;
    if (pipe)
        pclose(pipe);
    rows = count;
    return kb;
}

void BM_SQLite2BigTableMemory(benchmark::State& state)
{
    char name[] = "/tmp/qb_sqlite2_bigXXXXXX";
    const int fd = mkstemp(name);
    close(fd);
    const std::string two = name, three = two + ".sqlite3";
    {
        std::ofstream(two, std::ios::binary) << BigTableFile(20000);
        // Both links end with this block, before the child processes open the files.
        CDBLocalLink source, destination;
        if (!source.Open(two, true, 3000, kDBEngineV2) ||
            !destination.Open(three, false, 3000, kDBEngineV3) || !CopyDatabase(&source, &destination))
        {
            std::fprintf(stderr, "the 20,000-row file does not read: %s\n",
                         source.GetOpenErrorText().c_str());
            std::abort();
        }
    }
    for (auto _ : state)
    {
        // Each call overwrites rows; the count printed below is that of the last one, the full
        // read of the SQLite 3 copy.
        size_t rows = 0;
        const long countTwo = PeakGrowthKb(two, "SELECT count(*), max(note) FROM big;", rows);
        const long countThree = PeakGrowthKb(three, "SELECT count(*), max(note) FROM big;", rows);
        const long lookTwo = PeakGrowthKb(two, "SELECT * FROM big WHERE id = 12345;", rows);
        const long lookThree = PeakGrowthKb(three, "SELECT * FROM big WHERE id = 12345;", rows);
        const long allTwo = PeakGrowthKb(two, "SELECT * FROM big;", rows);
        const long allThree = PeakGrowthKb(three, "SELECT * FROM big;", rows);
        std::printf(
            "memory: 20,000-row table, peak resident growth of open + query (SQLite 2 reader / SQLite 3 "
            "copy): one row by its key %ld / %ld KB; a scan with an aggregate %ld / %ld KB; all %zu rows "
            "into a record set %ld / %ld KB\n",
            lookTwo, lookThree, countTwo, countThree, rows, allTwo, allThree);
        state.counters["peak_kb_scan_sqlite2"] = static_cast<double>(countTwo);
        state.counters["peak_kb_all_sqlite2"] = static_cast<double>(allTwo);
    }
    std::remove(two.c_str());
    std::remove(three.c_str());
}
// One iteration is enough: it already starts six child processes and prints the memory line.
BENCHMARK(BM_SQLite2BigTableMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

QB_PAIRED_BENCHMARK(BM_SQLite2CatalogueListing, "SQLite 2 catalogue open+list vs SQLite 3 copy", "<= 1.5",
                    CatalogueListing);
} // namespace

int main(int argc, char** argv)
{
    // Child mode for PeakGrowthKb, handled before the benchmark library is initialized. Standard
    // output must carry only the growth and the row count, in this order, as the parent parses it.
    if (argc == 4 && std::strcmp(argv[1], "--peak") == 0)
    {
        size_t rows = 0;
        const long kb = MeasurePeakHere(argv[2], argv[3], rows);
        std::printf("%ld %zu\n", kb, rows);
        return kb < 0 ? 1 : 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
