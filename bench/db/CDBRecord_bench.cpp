// CDBRecord reading 100,000 rows of five columns beside a plain
// sqlite3_prepare / sqlite3_step loop over the same rows, in alternating
// paired rounds; the ratio is our time over the loop's. Target: at most 1.5.
#include "bench/PairedRounds.h"
#include "db/CDBLocalLink.h"
#include "db/CDBRecord.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

namespace
{
constexpr int kRows = 100000;

struct Fixture
{
    std::string path;
    Fixture()
    {
        char name[] = "/tmp/qb_db_benchXXXXXX";
        int fd = mkstemp(name);
        close(fd);
        path = name;
        CDBLocalLink link;
        link.Open(path, false, 3000, kDBEngineV2);
        CDBRecord rec(&link);
        rec.Query("CREATE TABLE t (id INTEGER PRIMARY KEY, a TEXT, b INTEGER, c REAL, d TEXT);"
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %d) "
                  "INSERT INTO t SELECT i, 'name ' || i, i * 7, i / 3.0, hex(randomblob(12)) FROM n;",
                  kRows);
    }
    ~Fixture()
    {
        std::remove(path.c_str());
        std::remove((path + "-journal").c_str());
    }
};

Fixture& TheFixture()
{
    static Fixture f;
    return f;
}

size_t RecordPass(CDBLocalLink& link)
{
    size_t bytes = 0;
    CDBRecord rec(&link);
    rec.Query("SELECT id, a, b, c, d FROM t;");
    for (; !rec.IsEmpty(); rec.Next())
        for (int i = 0; i < 5; ++i)
        {
            const char* v = rec.GetValue(i);
            bytes += v ? std::char_traits<char>::length(v) : 0;
        }
    return bytes;
}

size_t PlainPass(sqlite3* db)
{
    size_t bytes = 0;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT id, a, b, c, d FROM t;", -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW)
        for (int i = 0; i < 5; ++i)
        {
            const unsigned char* v = sqlite3_column_text(stmt, i);
            bytes += v ? std::char_traits<char>::length(reinterpret_cast<const char*>(v)) : 0;
        }
    sqlite3_finalize(stmt);
    return bytes;
}

// Both sides read the same warm file through their own open handle; each
// round is one full pass, the record's rows fetched and read value by value.
SPairedBench RecordVersusPlainLoop()
{
    auto link = std::make_shared<CDBLocalLink>();
    link->Open(TheFixture().path, true, 3000, kDBEngineV2);
    sqlite3* raw = nullptr;
    sqlite3_open_v2(TheFixture().path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    std::shared_ptr<sqlite3> db(raw, sqlite3_close);
    SPairedBench bench;
    bench.ours = [link] { benchmark::DoNotOptimize(RecordPass(*link)); };
    bench.baseline = [db] { benchmark::DoNotOptimize(PlainPass(db.get())); };
    bench.options.kind = SPairedOptions::kTime;
    bench.options.rounds = 9;
    const std::string path = TheFixture().path;
    bench.options.prepare = [path] { WarmFile(path); };
    return bench;
}

QB_PAIRED_BENCHMARK(BM_RecordVersusPlainLoop, "CDBRecord rows vs sqlite3_step", "<= 1.5", RecordVersusPlainLoop);
} // namespace

BENCHMARK_MAIN();
