// The extraction scheduler: commands kept in T_SCHEDULE across restarts,
// run when expired, on request and before their data leaves the loop.
#include "storage/CExtractionScheduler.h"
#include "storage/CMetaFileSystem2.h"
#include "storage/StorageErrors.h"
#include "tests/storage/support/WriteLoop.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace
{
constexpr uint64_t kSecond = 10000000;

std::string Sql(const WriteLoop& loop, const std::string& sql)
{
    return RunCommand("sqlite3 '" + loop.Dir() + "/fsdata.sdb' \"" + sql + "\"");
}

int StartWithScheduler(CMetaFileSystem2& fs, const std::string& dir)
{
    fs.SetLoopDirectory(dir, std::nullopt, true);
    if (int r = fs.SetLoopFile("loop.dat", false, 0, true, nullptr))
        return r;
    if (int r = fs.CheckFileIntegrity(0))
        return r;
    return fs.Start(true, 0, false, true);
}

// A loop holding 20 written sectors, stopped so that a test can add rows.
struct WrittenLoop
{
    WrittenLoop() : loop(64)
    {
        for (uint32_t k = 0; k < 20; ++k)
            loop.Fs().WriteSector(SectorPayload(k, loop.SectorSize()).data(), loop.TimeOf(k));
        loop.Fs().Stop();
    }
    WriteLoop loop;
};

std::string InsertRow(int cookie, uint64_t start, uint64_t end, const std::string& name, int type = 0)
{
    return "INSERT INTO T_SCHEDULE "
           "(SCHED_COOKIE,SCHED_START,SCHED_END,SCHED_INTERACTIVE,SCHED_NAME,SCHED_DESC,"
           "SCHED_INDEX_TYPE,SCHED_TYPE,SCHED_LOCKED,SCHED_IGNORE_RESERVATION,SCHED_MAX_LOOP_AGE,SCHED_"
           "DETECT_GAPS,"
           "SCHED_COMMAND_TIME) VALUES (" +
           std::to_string(cookie) + ",'" + std::to_string(start) + "','" + std::to_string(end) + "',0,'" +
           name + "','desc of " + name + "','IT'," + std::to_string(type) + ",1,1,'0',0,'77');";
}

TEST(ExtractionScheduler, StoredCommandsComeBackWithTheirCookies)
{
    WrittenLoop w;
    const uint64_t future = static_cast<uint64_t>(GetCurrentFileTime()) + 86400 * kSecond;
    Sql(w.loop, InsertRow(5, future, future + kSecond, "later") +
                    InsertRow(9, future, future + kSecond, "same") +
                    InsertRow(12, future + 5, future + kSecond, "tag", 1));
    for (int pass = 0; pass < 2; ++pass)
    {
        SCOPED_TRACE(pass == 0 ? "first start" : "restart");
        CMetaFileSystem2 fs;
        ASSERT_EQ(StartWithScheduler(fs, w.loop.Dir()), 0);
        std::string listed;
        for (const auto& c : fs.GetScheduler().GetCommands())
            listed += c->GetPendingName() + ";";
        // The second cut with equal times is a duplicate.
        EXPECT_EQ(listed, "PEND_12_tag;PEND_5_later;");
        EXPECT_EQ(fs.GetScheduler().GetDueTime(), static_cast<int64_t>(future));
        EXPECT_EQ(fs.GetScheduler().SaveSchedule(), 0);
        fs.Stop();
        EXPECT_EQ(Sql(w.loop,
                      "SELECT SCHED_COOKIE,SCHED_NAME,SCHED_TYPE,SCHED_LOCKED,SCHED_COMMAND_TIME FROM "
                      "T_SCHEDULE ORDER BY SCHED_COOKIE;"),
                  "5|later|0|1|77\n12|tag|1|1|77\n");
    }
}

TEST(ExtractionScheduler, AnOpenEndIsCutAtStartWithItsAttribute)
{
    WrittenLoop w;
    Sql(w.loop, InsertRow(5, w.loop.TimeOf(0), CLoopExtractionCmd::kOpenEnd, "Open") +
                    "INSERT INTO T_FILE_ATTRIBS VALUES (5,1,'123','kept value');");
    CMetaFileSystem2 fs;
    ASSERT_EQ(StartWithScheduler(fs, w.loop.Dir()), 0);
    EXPECT_TRUE(fs.GetScheduler().GetCommands().empty());
    fs.Stop();
    EXPECT_EQ(Sql(w.loop,
                  "SELECT FILE_ID,FILE_NAME,FILE_DESC,INDEX_TYPE,FILE_LEN_SECT,LOCKED,CREATION_TIME FROM "
                  "T_FILES;"),
              "0|Open|desc of Open|IT|20|1|77\n");
    EXPECT_EQ(Sql(w.loop, "SELECT * FROM T_FILE_ATTRIBS;"), "0|0|123|kept value\n");
    EXPECT_EQ(Sql(w.loop, "SELECT COUNT(*) FROM T_SCHEDULE;"), "0\n");
}

TEST(ExtractionScheduler, RunningByNameAndFailures)
{
    WrittenLoop w;
    const uint64_t future = static_cast<uint64_t>(GetCurrentFileTime()) + 86400 * kSecond;
    // A tag of a range the loop does not hold fails.
    Sql(w.loop, InsertRow(5, w.loop.TimeOf(2), w.loop.TimeOf(9), "y") +
                    InsertRow(7, future, future + kSecond, "nowhere", 1));
    CMetaFileSystem2 fs;
    ASSERT_EQ(StartWithScheduler(fs, w.loop.Dir()), 0);
    CExtractionScheduler& scheduler = fs.GetScheduler();
    // The cut of cookie 5 already ran at start (its end had passed).
    const struct
    {
        const char* name;
        std::string pending;
        int result;
    } rows[] = {
        {"a name of another cookie", "PEND_5_x", kStorageUnknownName},
        {"a command that ran already", "PEND_5_y", kStorageUnknownName},
        {"a tag outside the data fails", "PEND_7_nowhere", kStorageFail},
        {"and stays listed to be run again", "PEND_7_nowhere", kStorageFail},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(scheduler.RunNowByName(row.pending, nullptr), row.result);
    }
    const auto commands = scheduler.GetCommands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0]->m_lastError, kStorageFail);
    // Data of a time not after the due time runs nothing.
    int ran = 0;
    EXPECT_EQ(scheduler.CheckPending(future - 1, &ran), 0);
    EXPECT_EQ(ran, 0);
    fs.Stop();
    EXPECT_EQ(Sql(w.loop, "SELECT SCHED_COOKIE FROM T_SCHEDULE;"), "7\n");
    EXPECT_EQ(Sql(w.loop, "SELECT FILE_NAME,FILE_LEN_SECT FROM T_FILES;"), "y|10\n")
        << "sectors 2..9 and a neighbour on each side";
}

TEST(ExtractionScheduler, AFailedSaveKeepsThePreviousRows)
{
    WrittenLoop w;
    const uint64_t future = static_cast<uint64_t>(GetCurrentFileTime()) + 86400 * kSecond;
    Sql(w.loop,
        InsertRow(5, future, future + kSecond, "a") + InsertRow(6, future + 1, future + kSecond, "b"));
    CMetaFileSystem2 fs;
    ASSERT_EQ(StartWithScheduler(fs, w.loop.Dir()), 0);
    SPtr<CLoopExtractionCmd> extra(new CLoopExtractionCmd());
    extra->m_start = future + 2;
    extra->m_end = future + kSecond;
    extra->m_name = "c";
    int32_t cookie = 0;
    EXPECT_EQ(fs.GetScheduler().Schedule(extra, &cookie, false, nullptr), 1);
    EXPECT_GT(cookie, 0);
    Sql(w.loop, "CREATE TRIGGER no_c BEFORE INSERT ON T_SCHEDULE WHEN NEW.SCHED_NAME='c' BEGIN "
                "SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_EQ(fs.GetScheduler().SaveSchedule(), kStorageFail);
    EXPECT_EQ(Sql(w.loop, "SELECT SCHED_NAME FROM T_SCHEDULE ORDER BY SCHED_COOKIE;"), "a\nb\n");
    fs.Stop();
}
} // namespace
