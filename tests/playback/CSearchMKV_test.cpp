// The search of Matroska recordings over a tree of signed recordings that
// the project's writer makes at test time, each with an audit trail naming
// its camera and time range; beside them a damaged recording, a link back
// to the top of the tree and a folder that cannot be read.
#include "playback/CSearchMKV.h"

#include "audit/XAuditTrail.h"
#include "base/LCTime.h"
#include "tests/media/MatroskaTestUtil.h"
#include "tests/playback/SearchFixtures.h"
#include "tests/support/Oracle.h"
#include "tests/support/Sqlite2Fixtures.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

namespace
{
// Builds one tree of recordings for the whole suite, runs searches over it and compares the paths,
// groups and skipped files that come back with what was put there. A test fills in a task; Search
// hands it to the pool together with a result and a sink, waits until the result is finished and
// copies it into an Outcome. Progress messages wake that wait, and the two cancel tests also use
// the first message to hold the worker at a known point. Flags and counts of a result are read
// under the executor's lock. Times in the tables are mostly offsets from the constant below.
const int64_t kT0 = MakeUnixTime(2024, 3, 1, 12, 0, 0);

// Counts progress messages and wakes the test when the result is finished.
class WaitingSink : public CSearchMKV::ProgressSinkIfc
{
public:
    // Not a counted reference: the result holds the sink.
    explicit WaitingSink(CSearchMKV::ResultMKV* result) : m_result(result) {}
    // Called from the pool for each message. The hook runs before m_lock is taken, so it may block
    // for long without keeping WaitFinished from checking the result.
    void PostProgress(uint32_t) override
    {
        // With a hook set, the condition itself counts each message, and only the one that finds
        // the counter at 0 runs the hook. Without a hook the second branch does the counting, so a
        // message is counted once either way.
        if (m_onFirst && m_posts.fetch_add(1) == 0)
            m_onFirst();
        else if (!m_onFirst)
            ++m_posts;
        // Notifying under the lock closes a gap: a waiter that has just seen an unfinished result
        // still holds m_lock until it sleeps, so this message cannot fall between its check and
        // its sleep.
        std::scoped_lock lock(m_lock);
        m_wake.notify_all();
    }
    // Returns false if the result is not finished within 120 seconds. The condition is checked
    // before the first sleep, so a search that ended before this call needs no further message.
    bool WaitFinished()
    {
        std::unique_lock lock(m_lock);
        return m_wake.wait_for(lock, std::chrono::seconds(120),
                               [&]
                               {
                                   // The executor's lock is taken inside m_lock, always in this
                                   // order. Code that calls PostProgress while holding the
                                   // executor's lock would take the two the other way round and
                                   // could deadlock with this wait.
                                   std::scoped_lock poolLock(CTaskExecutor::GetLock());
                                   return m_result->finished;
                               });
    }
    // Set it before AddSearch: the worker reads it without a lock as soon as it posts.
    std::function<void()> m_onFirst;
    // Atomic because it is counted outside m_lock and read directly by the tests.
    std::atomic<int> m_posts{0};

private:
    // Not owned. The test's own reference must keep the result alive while the sink is in use; a
    // counted reference here would form a cycle with the result's sink.
    CSearchMKV::ResultMKV* m_result;
    std::mutex m_lock;
    std::condition_variable m_wake;
};

// A plain copy of a finished result, so that a test can compare it without holding a lock or the
// pool's entry.
struct Outcome
{
    std::set<std::string> files; // paths below the tree's root
    std::vector<std::shared_ptr<const SearchResultGroup>> groups;
    std::set<std::string> skipped;
    bool finished = false;
    bool stopped = false;
    uint32_t found = 0;
};

class SearchMKVTest : public ::testing::Test
{
protected:
    // Runs once for the suite. A step that fails just returns, which leaves s_ready false, and
    // SetUp then fails each test instead of letting it search a half-built tree.
    static void SetUpTestSuite()
    {
        if (!MissingTools({"openssl"}).empty())
            return;
        s_dir = new TempDir;
        s_signer = new SSigningMaterial;
        if (!MakeSigner(s_dir->Path(), "signer", *s_signer))
            return;
        const std::string r = s_dir->Path() + "/tree";
        // Folder a/b gets no recording of its own, only a subfolder with one, so it tests that a
        // folder without matches yields no group.
        for (const char* folder : {"a", "a/b", "a/b/c", "d", "e"})
            std::filesystem::create_directories(r + "/" + folder);
        struct File
        {
            const char* path;
            int32_t camera;
            const wchar_t* name;
            int64_t begin, end; // seconds after kT0
        };
        // The ranges leave gaps and overlap in one place only: deep.mkv (1500 to 1600) lies inside
        // n1.mkv (1000 to 2000). Changing a number here changes the expected sets in the tests
        // below. N2.MKV is in capitals to test the file pattern without regard to case.
        const File files[] = {
            {"a/n1.mkv", 3, L"North Gate 2", 1000, 2000},
            {"a/N2.MKV", 3, L"North Gate 2", 3000, 4000},
            {"a/b/c/deep.mkv", 5, L"South yard", 1500, 1600},
            {"d/after.mkv", 4, L"Gate house", 5000, 6000},
            {"e/early.mkv", 6, L"Yard", 10, 20},
        };
        // The same pictures go into every recording, so path and trail are what tell the files
        // apart.
        std::vector<Bytes> pictures(3, Bytes{0xFF, 0xD8, 0x11, 0x22, 0xFF, 0xD9});
        for (const File& f : files)
            if (WriteTestRecording(r + "/" + f.path, pictures, s_signer,
                                   MakeSearchTrail(f.camera, f.name, kT0 + f.begin, kT0 + f.end)) != 0)
                return;
        // A recording cut short in its trail, and one that only looks like one.
        Bytes cut = ReadFileBytes(r + "/d/after.mkv");
        // The start of the trail's opening tag, used to find the trail inside the finished file.
        const Bytes mark{'<', 'a', 'u', 'd', 'i', 't', '_', 't'};
        size_t trail = FindBytes(cut, mark);
        if (trail == std::string::npos)
            return;
        // Visits each place where the mark occurs, so no intact copy of the trail remains. The 40
        // bytes from offset 40 after the mark become '<', which keeps the tag findable and the
        // file's length unchanged but makes the text behind it malformed.
        for (; trail != std::string::npos; trail = FindBytes(cut, mark, trail + 1))
            for (size_t i = trail + 40; i < trail + 80 && i < cut.size(); ++i)
                cut[i] = '<';
        WriteFileBytes(r + "/d/broken.mkv", cut);
        // Ends after five bytes, so there is no trail to find at all; the search is expected to
        // name a different reason for it than for broken.mkv.
        WriteFileBytes(r + "/d/empty.mkv", Bytes{0x1A, 0x45, 0xDF, 0xA3, 0x80});
        WriteFileText(r + "/a/notes.txt", "not a recording");
        // A walk that followed this link would come back to the root and list the recordings again
        // under a/b/up, or never end.
        std::filesystem::create_directory_symlink(r, r + "/a/b/up");
        s_ready = true;
    }
    static void TearDownTestSuite()
    {
        // Deleting a null pointer does nothing, so this also holds when the setup returned before
        // creating either object.
        delete s_signer;
        delete s_dir;
        s_signer = nullptr;
        s_dir = nullptr;
    }
    void SetUp() override
    {
        // Checked before s_ready, because a missing openssl also leaves s_ready false and would
        // otherwise look like a failed setup.
        QB_REQUIRE_TOOLS("openssl");
        ASSERT_TRUE(s_ready);
    }
    static std::string Root() { return s_dir->Path() + "/tree"; }

    // Runs one search from start to end. The sink is attached before AddSearch, because the worker
    // may post at once.
    static Outcome Search(const CSearchMKV::TaskMKV& task)
    {
        SPtr<CSearchMKV> pool = CSearchMKV::GetInstance();
        SPtr<CSearchMKV::ResultMKV> result(new CSearchMKV::ResultMKV);
        auto sink = std::make_shared<WaitingSink>(result.Get());
        result->sink = sink;
        const uint32_t id = pool->AddSearch(task, result);
        EXPECT_NE(id, 0u);
        EXPECT_TRUE(sink->WaitFinished());
        SPtr<CSearchMKV::ResultMKV> progress = pool->GetProgress(id);
        // The pool must hand out the very object it was given, not a copy.
        EXPECT_EQ(progress.Get(), result.Get());
        // Only the pool's entry goes here; the local reference keeps the result alive for Collect.
        pool->ReleaseSearch(id);
        return Collect(*result);
    }

    // Call it once the result is finished, otherwise groups and counts may come from different
    // moments of the walk.
    static Outcome Collect(const CSearchMKV::ResultMKV& result)
    {
        Outcome out;
        out.groups = result.CopyGroups(0);
        for (const auto& group : out.groups)
            for (const SearchResultRecord& record : group->records)
            {
                std::string path = group->folder + "/" + record.fileName;
                // Cuts off the root and the slash after it. The min keeps substr from throwing
                // when a path is shorter than the root. For folders outside the tree the cut falls
                // at a meaningless place, so tests that search elsewhere build their names from
                // the groups.
                out.files.insert(path.substr(std::min(path.size(), Root().size() + 1)));
            }
        std::scoped_lock lock(CTaskExecutor::GetLock());
        for (const SearchSkippedFile& skipped : result.skippedFiles)
            out.skipped.insert(skipped.path.substr(std::min(skipped.path.size(), Root().size() + 1)) + ": " +
                               skipped.reason);
        out.finished = result.finished;
        out.stopped = result.stopped;
        out.found = result.found;
        return out;
    }

    // Static, because the tree is built once and shared. A test that adds to it has to clean up,
    // or later searches see the change.
    static inline TempDir* s_dir = nullptr;
    static inline SSigningMaterial* s_signer = nullptr;
    static inline bool s_ready = false;
};

// Turns a table offset into the file time a task expects: At(2000) is 33 minutes 20 seconds after
// kT0.
uint64_t At(int64_t secondsAfterT0)
{
    return static_cast<uint64_t>(UnixTimeToFileTime(kT0 + secondsAfterT0));
}
} // namespace

// Both ends of a range count as part of it. With a wanted start of 2000, n1.mkv (1000 to 2000) is
// found and deep.mkv (ending at 1600) is not; with 2001, n1.mkv drops out too. The same holds for
// the wanted end: 1000 still finds n1.mkv, 999 does not.
TEST_F(SearchMKVTest, MatchesByCameraAndTime)
{
    struct Row
    {
        const char* name;
        uint32_t cameraId;
        const char* cameraName;
        int64_t start, end; // seconds after kT0; INT64_MIN: open
        const char* pattern;
        std::set<std::string> expected;
    };
    // A marker for the table only; it becomes 0, the task's value for an open end, before the
    // search.
    const int64_t open = INT64_MIN;
    const std::set<std::string> all = {"a/n1.mkv", "a/N2.MKV", "a/b/c/deep.mkv", "d/after.mkv",
                                       "e/early.mkv"};
    // Names are matched anywhere in the camera name, file patterns against the whole file name.
    // The pattern "n*" also fits notes.txt, which is no recording and so is not expected, while
    // broken.mkv merely contains an n.
    const Row rows[] = {
        {"no criteria finds every recording once", 0, "", open, open, "*.mkv", all},
        {"camera id", 3, "", open, open, "*.mkv", {"a/n1.mkv", "a/N2.MKV"}},
        {"camera id that no file has", 99, "", open, open, "*.mkv", {}},
        {"name found anywhere ignoring case",
         0,
         "gate",
         open,
         open,
         "*.mkv",
         {"a/n1.mkv", "a/N2.MKV", "d/after.mkv"}},
        {"star between two parts of the name", 0, "north*2", open, open, "*.mkv", {"a/n1.mkv", "a/N2.MKV"}},
        {"id and name together", 4, "gate", open, open, "*.mkv", {"d/after.mkv"}},
        {"range ending exactly at the wanted start",
         0,
         "",
         2000,
         open,
         "*.mkv",
         {"a/n1.mkv", "a/N2.MKV", "d/after.mkv"}},
        {"one second after the range ends", 0, "", 2001, open, "*.mkv", {"a/N2.MKV", "d/after.mkv"}},
        {"range beginning exactly at the wanted end",
         0,
         "",
         open,
         1000,
         "*.mkv",
         {"e/early.mkv", "a/n1.mkv"}},
        {"one second before the range begins", 0, "", open, 999, "*.mkv", {"e/early.mkv"}},
        {"window inside one recording", 0, "", 1550, 1560, "*.mkv", {"a/n1.mkv", "a/b/c/deep.mkv"}},
        {"file pattern as a whole name", 0, "", open, open, "n*", {"a/n1.mkv", "a/N2.MKV"}},
        {"pattern matching no file", 0, "", open, open, "*.avi", {}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        CSearchMKV::TaskMKV task;
        task.cameraId = row.cameraId;
        task.cameraName = row.cameraName;
        task.start = row.start == open ? 0 : At(row.start);
        task.end = row.end == open ? 0 : At(row.end);
        task.pattern = row.pattern;
        task.folders = {Root()};
        Outcome out = Search(task);
        EXPECT_TRUE(out.finished);
        EXPECT_FALSE(out.stopped);
        EXPECT_EQ(out.files, row.expected);
        // The set would hide a path reported twice; the count does not.
        EXPECT_EQ(out.found, row.expected.size());
    }
}

// The task sets folders alone, so this also relies on the default file pattern.
TEST_F(SearchMKVTest, GroupsHoldAFolderEachWithItsRecords)
{
    CSearchMKV::TaskMKV task;
    task.folders = {Root()};
    Outcome out = Search(task);
    // Folders in name order, each after the groups of its subfolders.
    std::vector<std::string> folders;
    for (const auto& group : out.groups)
        folders.push_back(group->folder.substr(Root().size()));
    // There is no "/a/b", which holds no recording, and nothing below "/a/b/up", which is the
    // link.
    EXPECT_EQ(folders, (std::vector<std::string>{"/a/b/c", "/a", "/d", "/e"}));
    std::map<std::string, size_t> at;
    for (size_t i = 0; i < out.groups.size(); ++i)
        at[out.groups[i]->folder.substr(Root().size())] = i;
    // Needed before the lookup below: operator[] would insert a missing "/a" with index 0 and the
    // test would go on with the wrong group.
    ASSERT_EQ(at.count("/a"), 1u);
    const SearchResultGroup& a = *out.groups[at["/a"]];
    ASSERT_EQ(a.records.size(), 2u);
    // Capital letters sort before small ones, so records are in byte order; an order that ignored
    // case would put n1.mkv first.
    EXPECT_EQ(a.records[0].fileName, "N2.MKV");
    const SearchResultRecord* n1 = &a.records[1];
    EXPECT_EQ(n1->fileName, "n1.mkv");
    EXPECT_EQ(n1->cameraId, 3);
    EXPECT_EQ(n1->cameraName, "North Gate 2");
    EXPECT_EQ(n1->start, UnixTimeToFileTime(kT0 + 1000));
    EXPECT_EQ(n1->end, UnixTimeToFileTime(kT0 + 2000));
}

TEST_F(SearchMKVTest, DamagedFilesAndUnreadableFoldersAreReportedAndTheSearchGoesOn)
{
    CSearchMKV::TaskMKV task;
    // A folder that cannot be opened first, then the tree; the damaged
    // files lie in the same folder as a good one.
    task.folders = {Root() + "/a/notes.txt", Root() + "/d", Root() + "/e"};
    Outcome out = Search(task);
    EXPECT_EQ(out.files, (std::set<std::string>{"d/after.mkv", "e/early.mkv"}));
    // The reasons tell three cases apart: a path that is no readable folder, a trail that is
    // present but malformed, and a file without a trail.
    EXPECT_EQ(out.skipped,
              (std::set<std::string>{"a/notes.txt: folder cannot be read",
                                     "d/broken.mkv: damaged audit trail", "d/empty.mkv: no audit trail"}));
    // Root reads a folder whatever its permission bits say, so the check would fail there.
    if (geteuid() != 0)
    {
        const std::string locked = Root() + "/locked";
        std::filesystem::create_directory(locked);
        ASSERT_EQ(chmod(locked.c_str(), 0), 0);
        task.folders = {Root() + "/e", locked};
        out = Search(task);
        // Restored and removed before the results are checked, because the tree is shared and the
        // folder would turn up in later searches of it.
        chmod(locked.c_str(), 0755);
        std::filesystem::remove(locked);
        EXPECT_EQ(out.files, std::set<std::string>{"e/early.mkv"});
        EXPECT_EQ(out.skipped, std::set<std::string>{"locked: folder cannot be read"});
    }
}

// A trail that lacks a required element is still the recording's trail:
// it is listed and matched by what it holds, and a recording without
// cameras is found by a search that names no camera.
TEST_F(SearchMKVTest, IncompleteTrailsAreSearchedByWhatTheyHold)
{
    TempDir dir;
    // Cuts an element out, tags included. The 3 counts the characters of "</" and ">": for "host"
    // the closing tag is 4 + 3 = 7 long. An element that is not there gives an empty string, which
    // the asserts below catch.
    auto without = [](std::string trail, const std::string& element) {
        const size_t begin = trail.find("<" + element + ">");
        const size_t end = trail.find("</" + element + ">");
        if (begin == std::string::npos || end == std::string::npos)
            return std::string();
        return trail.erase(begin, end + element.size() + 3 - begin);
    };
    const std::string full = MakeSearchTrail(8, L"East door", kT0 + 7000, kT0 + 7100);
    const std::string noCameras = without(full, "cameras");
    const std::string noHost = without(full, "host");
    ASSERT_FALSE(noCameras.empty());
    ASSERT_FALSE(noHost.empty());
    std::vector<Bytes> pictures(3, Bytes{0xFF, 0xD8, 0x11, 0x22, 0xFF, 0xD9});
    ASSERT_EQ(WriteTestRecording(dir.File("nocamera.mkv"), pictures, s_signer, noCameras), 0);
    ASSERT_EQ(WriteTestRecording(dir.File("nohost.mkv"), pictures, s_signer, noHost), 0);

    struct Row
    {
        const char* name;
        uint32_t cameraId;
        const char* cameraName;
        // Here 0 stands for an open end, which is possible because no row needs offset 0.
        int64_t start, end; // seconds after kT0
        std::set<std::string> expected;
    };
    const Row rows[] = {
        {"no criteria", 0, "", 0, 0, {"nocamera.mkv", "nohost.mkv"}},
        {"time range only", 0, "", 7050, 7060, {"nocamera.mkv", "nohost.mkv"}},
        {"time range that misses them", 0, "", 7200, 7300, {}},
        {"camera id: only the one with cameras", 8, "", 0, 0, {"nohost.mkv"}},
        {"camera name: only the one with cameras", 0, "east", 0, 0, {"nohost.mkv"}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        CSearchMKV::TaskMKV task;
        task.cameraId = row.cameraId;
        task.cameraName = row.cameraName;
        task.start = row.start == 0 ? 0 : At(row.start);
        task.end = row.end == 0 ? 0 : At(row.end);
        task.folders = {dir.Path()};
        const Outcome out = Search(task);
        // Taken from the groups, because Outcome::files is cut to the length of the shared tree's
        // root and this folder is another one.
        std::set<std::string> names;
        for (const auto& group : out.groups)
            for (const SearchResultRecord& record : group->records)
                names.insert(record.fileName);
        EXPECT_EQ(names, row.expected);
        // The message is evaluated only when the check fails, so begin() is never dereferenced on
        // an empty set.
        EXPECT_TRUE(out.skipped.empty()) << *out.skipped.begin();
    }
}

// A recording without a trail of its own is searched by its row in the
// recorder's audit database above it (the fixture database of a real
// recorder); one the database does not know is reported as before.
TEST_F(SearchMKVTest, RecordingsWithoutATrailAreSearchedByTheRecordersAuditDatabase)
{
    TempDir dir;
    const std::string site = dir.File("site");
    ASSERT_TRUE(CopySqlite2Fixture("ActivityLog.dat", site + "/ActivityLog.dat"));
    // Two files lie one folder below the database, so the search has to look upwards from cam1 to
    // find their rows.
    for (const char* file : {"rec_0001.mkv", "cam1/rec_0003.mkv", "cam1/rec_0015.mkv", "unknown.mkv"})
    {
        std::filesystem::create_directories(std::filesystem::path(site + "/" + file).parent_path());
        WriteFileText(site + "/" + file, "no trail");
    }
    // The star in the second row covers whatever stands between the two parts of the name. In the
    // third row rec_0001.mkv drops out because it ends at 1690000040, 201 seconds before the
    // wanted start.
    const struct
    {
        const char* name;
        const char* camera;
        int64_t start; // seconds since 1970, 0: open
        std::set<std::string> expected;
    } rows[] = {
        {"every recording the database knows",
         "",
         0,
         {"rec_0001.mkv", "cam1/rec_0003.mkv", "cam1/rec_0015.mkv"}},
        {"a camera name kept in the code page",
         "entr*principale",
         0,
         {"cam1/rec_0003.mkv", "cam1/rec_0015.mkv"}},
        {"time", "", 1690000241, {"cam1/rec_0015.mkv"}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        CSearchMKV::TaskMKV task;
        task.cameraName = row.camera;
        task.start = row.start == 0 ? 0 : static_cast<uint64_t>(UnixTimeToFileTime(row.start));
        task.folders = {site};
        const Outcome out = Search(task);
        std::set<std::string> files;
        for (const auto& group : out.groups)
            for (const SearchResultRecord& record : group->records)
                files.insert((group->folder + "/" + record.fileName).substr(site.size() + 1));
        EXPECT_EQ(files, row.expected);
        // Only unknown.mkv. A recording that the database knows but the criteria reject is not
        // counted as skipped.
        EXPECT_EQ(out.skipped.size(), 1u);
    }
    // With no trail in the file, id, name and range can come only from the database row. The small
    // "toit" finds "Toit", and the range spans 3540 seconds, or 59 minutes.
    CSearchMKV::TaskMKV task;
    task.cameraName = "toit";
    task.folders = {site};
    const Outcome out = Search(task);
    ASSERT_EQ(out.groups.size(), 1u);
    ASSERT_EQ(out.groups[0]->records.size(), 1u);
    const SearchResultRecord& record = out.groups[0]->records[0];
    EXPECT_EQ(record.fileName, "rec_0001.mkv");
    EXPECT_EQ(record.cameraId, 11);
    EXPECT_EQ(record.cameraName, "Toit");
    EXPECT_EQ(record.start, UnixTimeToFileTime(1689996500));
    EXPECT_EQ(record.end, UnixTimeToFileTime(1690000040));
}

// An empty task is a complete search with nothing to walk, so it has to end finished and not
// stopped.
TEST_F(SearchMKVTest, WithoutFoldersItFinishesAtOnce)
{
    Outcome out = Search(CSearchMKV::TaskMKV());
    EXPECT_TRUE(out.finished);
    EXPECT_FALSE(out.stopped);
    EXPECT_TRUE(out.groups.empty());
}

TEST_F(SearchMKVTest, CancelStopsTheWalkAtTheNextEntry)
{
    SPtr<CSearchMKV> pool = CSearchMKV::GetInstance();
    SPtr<CSearchMKV::ResultMKV> result(new CSearchMKV::ResultMKV);
    auto sink = std::make_shared<WaitingSink>(result.Get());
    result->sink = sink;
    std::atomic<uint32_t> id{0};
    std::mutex idLock;
    // Lets the hook wait for the id, which the worker's first message may otherwise overtake.
    std::condition_variable idSet;
    // The first message comes before the walk reads any entry.
    sink->m_onFirst = [&]
    {
        std::unique_lock lock(idLock);
        // An id of 0 means not yet known, since AddSearch gives a nonzero id for an accepted
        // search.
        ASSERT_TRUE(idSet.wait_for(lock, std::chrono::seconds(120), [&] { return id.load() != 0; }));
        pool->CancelSearch(id);
    };
    CSearchMKV::TaskMKV task;
    task.folders = {Root()};
    {
        // Held across AddSearch, so a hook that runs early blocks here until the id is stored.
        std::scoped_lock lock(idLock);
        id = pool->AddSearch(task, result);
        idSet.notify_all();
    }
    ASSERT_TRUE(sink->WaitFinished());
    Outcome out = Collect(*result);
    EXPECT_TRUE(out.stopped);
    EXPECT_TRUE(out.groups.empty());
    {
        std::scoped_lock lock(CTaskExecutor::GetLock());
        // The search may finish the entry at hand but must not go on to another.
        EXPECT_LE(result->examined, 1u);
    }
    pool->ReleaseSearch(id);
}

TEST_F(SearchMKVTest, CancellingAWaitingSearchEndsItStopped)
{
    SPtr<CSearchMKV> pool = CSearchMKV::GetInstance();
    // The first search holds its worker in its first progress message, so
    // the second has to wait for it.
    SPtr<CSearchMKV::ResultMKV> first(new CSearchMKV::ResultMKV);
    auto firstSink = std::make_shared<WaitingSink>(first.Get());
    first->sink = firstSink;
    // Guards both flags. The one condition variable serves both directions: the worker reports
    // that it has entered, and the test later opens the gate.
    std::mutex gateLock;
    std::condition_variable gate;
    bool entered = false, open = false;
    firstSink->m_onFirst = [&]
    {
        std::unique_lock lock(gateLock);
        entered = true;
        gate.notify_all();
        // Waiting releases gateLock, which is what lets the test see `entered` and later set
        // `open`.
        gate.wait_for(lock, std::chrono::seconds(120), [&] { return open; });
    };
    CSearchMKV::TaskMKV task;
    task.folders = {Root() + "/e"};
    const uint32_t firstId = pool->AddSearch(task, first);
    {
        // Without this wait the second search could be added before the first one occupies the
        // worker.
        std::unique_lock lock(gateLock);
        ASSERT_TRUE(gate.wait_for(lock, std::chrono::seconds(120), [&] { return entered; }));
    }
    SPtr<CSearchMKV::ResultMKV> second(new CSearchMKV::ResultMKV);
    auto secondSink = std::make_shared<WaitingSink>(second.Get());
    second->sink = secondSink;
    const uint32_t secondId = pool->AddSearch(task, second);
    pool->CancelSearch(secondId);
    {
        // Checked without waiting: cancelling a search that has not started must finish it before
        // CancelSearch returns.
        std::scoped_lock lock(CTaskExecutor::GetLock());
        EXPECT_TRUE(second->finished);
        EXPECT_TRUE(second->stopped);
    }
    // Its sink still gets exactly one message, so a listener learns of the end.
    EXPECT_EQ(secondSink->m_posts.load(), 1);
    {
        std::scoped_lock lock(gateLock);
        open = true;
        gate.notify_all();
    }
    ASSERT_TRUE(firstSink->WaitFinished());
    // Cancelling the second search must leave the first one untouched.
    Outcome out = Collect(*first);
    EXPECT_FALSE(out.stopped);
    EXPECT_EQ(out.files, std::set<std::string>{"e/early.mkv"});
    pool->ReleaseSearch(firstId);
    pool->ReleaseSearch(secondId);
    // No search has the id 0, and asking for it gives an empty pointer.
    EXPECT_FALSE(pool->GetProgress(0));
}

// Uses no fixture, since it neither needs the tree nor starts a search.
TEST(SearchMKVPoolTest, OnePoolWhileReferencesLast)
{
    SPtr<CSearchMKV> a = CSearchMKV::GetInstance();
    SPtr<CSearchMKV> b = CSearchMKV::GetInstance();
    EXPECT_EQ(a.Get(), b.Get());
    CSearchMKV::TaskMKV task;
    task.name = "copied";
    task.folders = {"/x", "/y"};
    // A copy carries the folder list along, and the members left unset show the defaults that the
    // other tests rely on.
    CSearchMKV::TaskMKV copy = task;
    EXPECT_EQ(copy.folders, task.folders);
    EXPECT_EQ(copy.pattern, "*.mkv");
    EXPECT_EQ(copy.attributeMask, 0xB0u);
}
