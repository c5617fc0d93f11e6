// The extraction scheduler: commands kept in T_SCHEDULE across restarts,
// run when expired, on request and before their data leaves the loop.
#include "storage/CExtractionScheduler.h"
#include "storage/CMetaFileSystem2.h"
#include "storage/LoopFileListEntry.h"
#include "storage/StorageErrors.h"
#include "tests/storage/support/WriteLoop.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace
{
// Drives the scheduler through a real loop: rows are put into T_SCHEDULE while the file system is
// stopped, Start loads them, and the results are read back from T_SCHEDULE and T_FILES after Stop.
// A command has a cookie, a time range and a type, 0 for a cut that becomes a recording and 1 for
// a tag. Commands whose end has passed run during Start, others wait until they are asked for by
// their pending name, PEND_, cookie and name. Two tests use a loop that is already running and add
// commands through Schedule instead, to keep the worker out of the way.
constexpr uint64_t kSecond = 10000000;

// Goes through a separate sqlite3 process, so it sees what has been committed to the file and not
// what the scheduler holds in memory.
std::string Sql(const WriteLoop& loop, const std::string& sql)
{
    return RunCommand("sqlite3 '" + loop.Dir() + "/fsdata.sdb' \"" + sql + "\"");
}

// The steps build on each other: folder, loop file, integrity check, then start. The first nonzero
// result is returned and the later steps are not tried.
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
    // Payload and time both come from k, so a test can name a range of sectors by TimeOf and
    // predict how many sectors a cut takes.
    WrittenLoop() : loop(64)
    {
        for (uint32_t k = 0; k < 20; ++k)
            loop.Fs().WriteSector(SectorPayload(k, loop.SectorSize()).data(), loop.TimeOf(k));
        loop.Fs().Stop();
    }
    WriteLoop loop;
};

// Times are written as quoted text, cookie and type as plain numbers. The locked flag 1 and the
// command time 77 are fixed, so tests can recognise them later in the recording made from the row.
// The name is put between quotes unchanged, so it must not contain one.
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
    // File times count 100 ns units, so a day is 86400 * 10000000. With start and end that far
    // ahead the commands cannot expire while the test runs.
    const uint64_t future = static_cast<uint64_t>(GetCurrentFileTime()) + 86400 * kSecond;
    Sql(w.loop, InsertRow(5, future, future + kSecond, "later") +
                    InsertRow(9, future, future + kSecond, "same") +
                    InsertRow(12, future + 5, future + kSecond, "tag", 1));
    // The second pass starts from the rows saved by the first, so a cookie that is renumbered or a
    // field lost in saving shows up there.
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
        // The due time is the earliest start: cookie 5 starts at future, the tag 5 units later.
        EXPECT_EQ(fs.GetScheduler().GetDueTime(), static_cast<int64_t>(future));
        EXPECT_EQ(fs.GetScheduler().SaveSchedule(), 0);
        fs.Stop();
        // The dropped duplicate, cookie 9, must also be gone from the table, not just from the
        // list in memory.
        EXPECT_EQ(Sql(w.loop,
                      "SELECT SCHED_COOKIE,SCHED_NAME,SCHED_TYPE,SCHED_LOCKED,SCHED_COMMAND_TIME FROM "
                      "T_SCHEDULE ORDER BY SCHED_COOKIE;"),
                  "5|later|0|1|77\n12|tag|1|1|77\n");
    }
}

TEST(ExtractionScheduler, AnOpenEndIsCutAtStartWithItsAttribute)
{
    WrittenLoop w;
    // The attribute is stored under the cookie, 5. When the cut becomes recording 0, the attribute
    // has to move to that number, and its own index restarts at 0.
    Sql(w.loop, InsertRow(5, w.loop.TimeOf(0), CLoopExtractionCmd::kOpenEnd, "Open") +
                    "INSERT INTO T_FILE_ATTRIBS VALUES (5,1,'123','kept value');");
    CMetaFileSystem2 fs;
    ASSERT_EQ(StartWithScheduler(fs, w.loop.Dir()), 0);
    // The list is already empty when Start returns, so the cut was made during the start.
    EXPECT_TRUE(fs.GetScheduler().GetCommands().empty());
    fs.Stop();
    // Starting at sector 0 with an open end takes all 20 written sectors. Description, index type,
    // lock and the time 77 are carried over from the row.
    EXPECT_EQ(Sql(w.loop,
                  "SELECT FILE_ID,FILE_NAME,FILE_DESC,INDEX_TYPE,FILE_LEN_SECT,LOCKED,CREATION_TIME FROM "
                  "T_FILES;"),
              "0|Open|desc of Open|IT|20|1|77\n");
    EXPECT_EQ(Sql(w.loop, "SELECT * FROM T_FILE_ATTRIBS;"), "0|0|123|kept value\n");
    EXPECT_EQ(Sql(w.loop, "SELECT COUNT(*) FROM T_SCHEDULE;"), "0\n");
}

TEST(ExtractionScheduler, AnEndWithEveryBitSetNeverExpires)
{
    // Started without the scheduler's worker: only the call below runs
    // expired commands.
    WriteLoop loop(64);
    ASSERT_TRUE(loop.Ok()) << loop.Error();
    for (uint32_t k = 0; k < 20; ++k)
        loop.Fs().WriteSector(SectorPayload(k, loop.SectorSize()).data(), loop.TimeOf(k));
    // The two commands start alike and differ in their end, so the end alone decides which one
    // runs.
    const struct
    {
        const char* name;
        uint64_t end;
    } commands[] = {{"Endless", std::numeric_limits<uint64_t>::max()}, {"Bounded", loop.TimeOf(9)}};
    for (const auto& row : commands)
    {
        SPtr<CLoopExtractionCmd> c(new CLoopExtractionCmd());
        c->m_start = loop.TimeOf(1);
        c->m_end = row.end;
        c->m_name = row.name;
        int32_t cookie = 0;
        // Schedule answers 1, not 0, when it takes a command.
        ASSERT_EQ(loop.Fs().GetScheduler().Schedule(c, &cookie, false, nullptr), 1);
    }
    int ran = 0;
    loop.Fs().GetScheduler().RunExpired(&ran);
    // Bounded ends at the time of sector 9, which has passed. The largest 64-bit value must be
    // treated as no expiry, so Endless stays in the list.
    EXPECT_EQ(ran, 1);
    const auto left = loop.Fs().GetScheduler().GetCommands();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.front()->m_name, "Endless");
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
    // The failure is kept on the command itself, so it can be read after the call that caused it.
    EXPECT_EQ(commands[0]->m_lastError, kStorageFail);
    // Data of a time not after the due time runs nothing.
    int ran = 0;
    // The remaining command starts at future, so a time one unit earlier is not yet due, and
    // having nothing to do counts as success.
    EXPECT_EQ(scheduler.CheckPending(future - 1, &ran), 0);
    EXPECT_EQ(ran, 0);
    fs.Stop();
    // The failed command also outlives Stop, so it will be loaded at the next start.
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
    // The trigger refuses just the new row, so the save fails partway through. The rows a and b
    // can survive this only if replacing the table is undone as a whole.
    Sql(w.loop, "CREATE TRIGGER no_c BEFORE INSERT ON T_SCHEDULE WHEN NEW.SCHED_NAME='c' BEGIN "
                "SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_EQ(fs.GetScheduler().SaveSchedule(), kStorageFail);
    EXPECT_EQ(Sql(w.loop, "SELECT SCHED_NAME FROM T_SCHEDULE ORDER BY SCHED_COOKIE;"), "a\nb\n");
    fs.Stop();
}

// Every item of a listing made in pages of `page` entries, as kind:name.
std::vector<std::string> ListInPages(CMetaFileSystem2& fs, uint32_t page)
{
    std::vector<std::unique_ptr<LoopFileListEntry>> all;
    RecordingListRequest request;
    // The request carries the position from one call to the next. The limit of 1000 calls ends the
    // loop even if the listing never reports that it has finished.
    for (int call = 0; call < 1000 && request.phase != RecordingListRequest::kFinished; ++call)
    {
        request.count = page;
        EXPECT_EQ(fs.EnumRecordings(all, request), 0);
    }
    std::vector<std::string> items;
    for (const auto& e : all)
        items.push_back(std::to_string(e->kind) + ":" + e->name);
    return items;
}

// The request is taken by value, so the position advanced by the listing does not reach the
// caller.
std::vector<std::string> PendingNames(CMetaFileSystem2& fs, RecordingListRequest request)
{
    std::vector<std::unique_ptr<LoopFileListEntry>> entries;
    EXPECT_EQ(fs.EnumRecordings(entries, request), 0);
    std::vector<std::string> names;
    for (const auto& e : entries)
        if (e->kind == LoopFileListEntry::kPendingExtraction)
            names.push_back(e->name);
    return names;
}

TEST(ExtractionScheduler, PendingCommandsAreListedAndRunWhenDeletedByName)
{
    WrittenLoop w;
    const uint64_t future = static_cast<uint64_t>(GetCurrentFileTime()) + 86400 * kSecond;
    // Listed in the order 7, 3, 9; "a" holds data of the loop, "c" is a tag
    // of a range the loop does not hold.
    Sql(w.loop, InsertRow(9, future + 2, future + kSecond, "b") +
                    InsertRow(3, w.loop.TimeOf(2), future + kSecond, "a") +
                    InsertRow(7, future + 1, future + kSecond, "c", 1));
    CMetaFileSystem2 fs;
    ASSERT_EQ(StartWithScheduler(fs, w.loop.Dir()), 0);

    std::vector<std::unique_ptr<LoopFileListEntry>> entries;
    RecordingListRequest everything;
    ASSERT_EQ(fs.EnumRecordings(entries, everything), 0);
    EXPECT_EQ(everything.phase, RecordingListRequest::kFinished);
    // These pointers are borrowed from entries, which must stay unchanged while they are used.
    std::vector<const LoopFileListEntry*> pending;
    for (const auto& e : entries)
        if (e->kind == LoopFileListEntry::kPendingExtraction)
            pending.push_back(e.get());
    ASSERT_EQ(pending.size(), 3u);
    // The listing orders pending commands by cookie, 3, 7, 9, and not by the scheduler's own
    // order. This makes the cookie usable as a resume point.
    EXPECT_EQ(pending[0]->name, "PEND_3_a");
    EXPECT_EQ(pending[0]->description, "desc of a");
    EXPECT_EQ(pending[0]->startTime, w.loop.TimeOf(2));
    EXPECT_EQ(pending[0]->endTime, future + kSecond);
    EXPECT_EQ(pending[1]->name, "PEND_7_c");
    EXPECT_EQ(pending[2]->name, "PEND_9_b");
    EXPECT_EQ(entries.back().get(), pending[2]) << "pending extractions come last";

    // One page large enough for everything is the reference. Small pages break the listing inside
    // and between the kinds of entry, where an item could be lost or repeated.
    const auto whole = ListInPages(fs, 0xFFFFFFFF);
    for (uint32_t page : {1u, 2u, 7u, 100u})
    {
        SCOPED_TRACE("page of " + std::to_string(page));
        EXPECT_EQ(ListInPages(fs, page), whole);
    }

    // The offset is exclusive and need not exist: after 7 comes 9, and after 2, which no command
    // has, comes 3.
    const struct
    {
        const char* name;
        uint8_t includeOthers;
        uint64_t offset;
        std::vector<std::string> listed;
    } requests[] = {
        {"resumed after identifier 7", 1, 7, {"PEND_9_b"}},
        {"resumed after identifier 2", 1, 2, {"PEND_3_a", "PEND_7_c", "PEND_9_b"}},
        {"resumed after the last", 1, 9, {}},
        {"locked recordings only", 0, 0, {}},
    };
    for (const auto& row : requests)
    {
        SCOPED_TRACE(row.name);
        RecordingListRequest request;
        request.includeOthers = row.includeOthers;
        // Without the others, phase and offset keep their defaults, so the listing runs from its
        // beginning and must still show no pending command.
        if (row.includeOthers)
        {
            request.phase = RecordingListRequest::kPendingExtractions;
            request.offset = row.offset;
        }
        EXPECT_EQ(PendingNames(fs, request), row.listed);
    }

    // Order matters here: PEND_3_a succeeds once and is unknown afterwards. Cookie 9 is still
    // pending under the name b, so PEND_9_a shows that cookie and name must both match.
    const struct
    {
        const char* name;
        std::string item;
        int result;
    } deletions[] = {
        {"a pending name of another cookie", "PEND_9_a", kStorageUnknownName},
        {"a failing tag command", "PEND_7_c", kStorageFail},
        {"a cut of the loop's data", "PEND_3_a", 0},
        {"which ran already", "PEND_3_a", kStorageUnknownName},
    };
    for (const auto& row : deletions)
    {
        SCOPED_TRACE(row.name);
        // Deleting a pending name does not discard the command but runs it. Success removes it
        // from the list, failure leaves it there.
        EXPECT_EQ(fs.DeleteRecording(row.item, false), row.result);
    }
    EXPECT_EQ(PendingNames(fs, RecordingListRequest()), (std::vector<std::string>{"PEND_7_c", "PEND_9_b"}));
    // Sectors 2 to 19 are 18, and the one before makes 19. There is no neighbour after, as 19 is
    // the last sector written.
    EXPECT_EQ(Sql(w.loop, "SELECT FILE_NAME,FILE_DESC,FILE_LEN_SECT FROM T_FILES;"), "a|desc of a|19\n")
        << "sectors 2..19 and the one before";
    fs.Stop();
    EXPECT_EQ(Sql(w.loop, "SELECT SCHED_COOKIE FROM T_SCHEDULE ORDER BY SCHED_COOKIE;"), "7\n9\n");
}

TEST(ExtractionScheduler, ACommandWhoseEndHasEveryBitSetIsNotListed)
{
    // Started without the scheduler's worker, so that nothing runs the
    // commands listed here.
    WriteLoop loop(64);
    ASSERT_TRUE(loop.Ok()) << loop.Error();
    const struct
    {
        const char* name;
        uint64_t end;
    } commands[] = {{"endless", std::numeric_limits<uint64_t>::max()}, {"bounded", loop.TimeOf(9)}};
    std::vector<std::string> expected;
    for (const auto& row : commands)
    {
        SPtr<CLoopExtractionCmd> c(new CLoopExtractionCmd());
        c->m_start = loop.TimeOf(1);
        c->m_end = row.end;
        c->m_name = row.name;
        int32_t cookie = 0;
        ASSERT_EQ(loop.Fs().GetScheduler().Schedule(c, &cookie, false, nullptr), 1);
        // The cookie is chosen by Schedule, so the expected name can be put together only after
        // the call.
        if (row.end != std::numeric_limits<uint64_t>::max())
            expected.push_back("PEND_" + std::to_string(cookie) + "_" + row.name);
    }
    // Both commands are still scheduled, as nothing has run them, so the missing one was left out
    // by the listing itself.
    EXPECT_EQ(PendingNames(loop.Fs(), RecordingListRequest()), expected);
}
} // namespace
