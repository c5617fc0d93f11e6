// CDBRecord reading 100,000 rows of five columns beside a plain
// sqlite3_prepare / sqlite3_step loop over the same rows; the ratio is
// printed as a counter. Target: at most 1.5.
#include "db/CDBLocalLink.h"
#include "db/CDBRecord.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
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

void BM_RecordVersusPlainLoop(benchmark::State& state)
{
    CDBLocalLink link;
    link.Open(TheFixture().path, true, 3000, kDBEngineV2);
    sqlite3* db = nullptr;
    sqlite3_open_v2(TheFixture().path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    double recordSeconds = 0, plainSeconds = 0;
    for (auto _ : state)
    {
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(RecordPass(link));
        auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(PlainPass(db));
        auto t2 = std::chrono::steady_clock::now();
        recordSeconds += std::chrono::duration<double>(t1 - t0).count();
        plainSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    sqlite3_close(db);
    state.counters["record_to_plain"] = plainSeconds > 0 ? recordSeconds / plainSeconds : 0;
}
BENCHMARK(BM_RecordVersusPlainLoop)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
