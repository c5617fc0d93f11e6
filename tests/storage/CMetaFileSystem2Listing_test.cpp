// Listing a loop's items and the entry of one item, and deleting tags and
// recordings, on the standard fixture with a dozen tags added.
#include "storage/LoopFileListEntry.h"

#include "db/CDBRecord.h"
#include "storage/COpenFileBase.h"
#include "storage/StorageErrors.h"
#include "tests/storage/support/ReaderLoop.h"

#include <gtest/gtest.h>

namespace
{
// Times are counted in units of 100 ns. This is both the loop's start and the third part of the
// tag names that TagName builds, so changing it changes the expected names too.
constexpr int64_t kFirstTime = 132592000000000000; // 2021-03-02 UTC
// 0.2 s in 100 ns units. EntryFields relies on sectors being this far apart: a recording of 90
// sectors spans 89 of these steps from its first sector to its last.
constexpr int64_t kStep = 2000000;

// Handed to ReaderLoop to adjust the specification before the loop is built. With the standard
// fixture's own tag the loop ends up with 1 + 12 + 2 = 15 tags, a number the delete test depends
// on.
void AddTags(LoopFixtureSpec& spec)
{
    spec.firstTime = kFirstTime;
    for (uint32_t i = 0; i < 12; ++i)
    {
        FixtureTag tag;
        // The tag with i = 9 lands on sector 190, which the standard fixture's own tag also uses.
        // The two differ in start time, so their names still differ.
        tag.startSector = 181 + i;
        tag.startTime = kFirstTime + (1 + i) * kStep;
        // Tag i covers steps 1 + i to 6 + i. For i = 2 that is 3 to 8, the values EntryFields
        // looks for.
        tag.endTime = tag.startTime + 5 * kStep;
        tag.description = "Tag " + std::to_string(i);
        spec.tags.push_back(tag);
    }
    // At the locked recording's end, and 100 ns after it.
    const int64_t lockedEnd = kFirstTime + (65 + 89) * kStep;
    // These two tags differ by one time unit, which pins down whether the end of a locked
    // recording belongs to it. The recording is cam1_noon: it starts at step 65 and its last
    // sector is 89 steps later, at step 154.
    spec.tags.push_back({4, lockedEnd, lockedEnd + kStep, "At the end"});
    spec.tags.push_back({5, lockedEnd + 1, lockedEnd + kStep, "After the end"});
}

// Keeps the order of the entries, so comparing the result with an expected vector checks the order
// as well as the contents.
std::vector<std::string> Names(const std::vector<std::unique_ptr<LoopFileListEntry>>& entries)
{
    std::vector<std::string> names;
    for (const auto& e : entries)
        names.push_back(e->name);
    return names;
}

// Lists everything in pages of `page` entries.
std::vector<std::string> ListInPages(CMetaFileSystem2& fs, uint32_t page)
{
    // Entries pile up here over the calls, while the request carries the position from one page to
    // the next. Both must therefore live outside the loop.
    std::vector<std::unique_ptr<LoopFileListEntry>> all;
    RecordingListRequest request;
    // The limit on calls turns an enumeration that does not finish into a failed comparison
    // instead of a hanging test.
    for (int call = 0; call < 1000 && request.phase != RecordingListRequest::kFinished; ++call)
    {
        // The count goes in as the page size and comes back as the number delivered, so it has to
        // be set again before the next call. Otherwise a short page would shrink the pages after
        // it.
        request.count = page;
        EXPECT_EQ(fs.EnumRecordings(all, request), 0);
        EXPECT_LE(request.count, page);
    }
    return Names(all);
}

// Builds the exact name a tag is listed under. TagName(190, 0) gives
// "7_TAG#0#132592000000000000#190": the tag's start, the loop's first time, then the sector.
std::string TagName(uint32_t sector, int64_t start)
{
    return "7_TAG#" + std::to_string(start) + "#" + std::to_string(kFirstTime) + "#" + std::to_string(sector);
}

// Derives the expected segment names from the running loop's break index, in the index's own
// order, because the numbers depend on how the fixture was built. The lock covers the whole walk
// and is released on return, before the caller goes on to list or look up anything.
std::vector<std::string> SegmentNames(CMetaFileSystem2& fs)
{
    std::scoped_lock lock(fs.BreakIndexLock());
    std::vector<std::string> names;
    for (const auto& [key, segment] : fs.GetBreakIndex())
        names.push_back("Hall (" + std::to_string(key.first) + ")");
    return names;
}
} // namespace

// Googletest constructs a new fixture object for each test, so each gets its own freshly built
// loop. That is why one of the tests can drop a table without disturbing the others. The false
// asks for a read-only loop.
class ListingTest : public ::testing::Test
{
protected:
    // The loop is built while the member is initialised, where a fatal assertion cannot be used.
    // Checking here stops the test body from running on a loop that failed to start.
    void SetUp() override { ASSERT_TRUE(m_loop.Ok()) << m_loop.Error(); }
    ReaderLoop m_loop{false, AddTags};
};

// Fixes the order of the whole listing: tags by start time, then recordings, then segments. The
// tag without times has start 0 and so comes first.
TEST_F(ListingTest, EverythingInOrderWithExactNames)
{
    // The standard fixture's own tag has no times.
    std::vector<std::string> expected = {TagName(190, 0)};
    for (uint32_t i = 0; i < 12; ++i)
        expected.push_back(TagName(181 + i, kFirstTime + (1 + i) * kStep));
    const int64_t lockedEnd = kFirstTime + (65 + 89) * kStep;
    expected.push_back(TagName(4, lockedEnd));
    expected.push_back(TagName(5, lockedEnd + 1));
    // The recordings follow their file ids 0, 1 and 2. Plain byte order would put "Kamera" first,
    // since K comes before c. The escapes are the UTF-8 bytes of one accented letter.
    expected.insert(expected.end(), {"cam1_morning", "cam1_noon", "Kamera vchod \xC5\xBE"});
    const std::vector<std::string> segments = SegmentNames(m_loop.Fs());
    // Without this check an empty break index would let the comparison below pass with no segment
    // tested.
    ASSERT_FALSE(segments.empty());
    expected.insert(expected.end(), segments.begin(), segments.end());
    EXPECT_EQ(ListInPages(m_loop.Fs(), 0xFFFFFFFF), expected);
}

TEST_F(ListingTest, PagesGiveTheSameItems)
{
    const std::vector<std::string> all = ListInPages(m_loop.Fs(), 0xFFFFFFFF);
    // A page of 1 makes the listing resume after each single item. The 15 tags do not divide by 7,
    // so the change from tags to recordings does not fall on a full page. 100 is more than the
    // tags and recordings together.
    for (uint32_t page : {1u, 7u, 100u})
    {
        SCOPED_TRACE(page);
        EXPECT_EQ(ListInPages(m_loop.Fs(), page), all);
    }
}

// Shows how the four switches interact. Leaving out locked recordings also drops a tag that starts
// exactly at the end of one, but keeps the tag one unit later. Asking for locked recordings alone
// drops tags and segments even though their switches are on.
TEST_F(ListingTest, Selections)
{
    const int64_t lockedEnd = kFirstTime + (65 + 89) * kStep;
    const struct
    {
        const char* name;
        uint8_t locked, others, tags, segments;
        bool listsNoon, listsMorning, listsTagAtLockedEnd, listsTagAfter, listsSegments;
    } cases[] = {
        {"everything", 1, 1, 1, 1, true, true, true, true, true},
        {"without locked recordings", 0, 1, 1, 1, false, true, false, true, true},
        {"locked recordings only", 1, 0, 1, 1, true, false, false, false, false},
        {"without tags and segments", 1, 1, 0, 0, true, true, false, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<LoopFileListEntry>> entries;
        RecordingListRequest request;
        request.includeLocked = c.locked;
        request.includeOthers = c.others;
        request.includeTags = c.tags;
        request.includeSegments = c.segments;
        ASSERT_EQ(m_loop.Fs().EnumRecordings(entries, request), 0);
        const std::vector<std::string> names = Names(entries);
        auto has = [&](const std::string& n)
        { return std::find(names.begin(), names.end(), n) != names.end(); };
        EXPECT_EQ(has("cam1_noon"), c.listsNoon);
        EXPECT_EQ(has("cam1_morning"), c.listsMorning);
        EXPECT_EQ(has(TagName(4, lockedEnd)), c.listsTagAtLockedEnd);
        EXPECT_EQ(has(TagName(5, lockedEnd + 1)), c.listsTagAfter);
        EXPECT_EQ(has(SegmentNames(m_loop.Fs()).front()), c.listsSegments);
        // The default count is large enough for this loop to be listed in a single call.
        EXPECT_EQ(request.phase, RecordingListRequest::kFinished);
    }
    std::vector<std::unique_ptr<LoopFileListEntry>> entries;
    // With both kinds of recording switched off the call succeeds and lists nothing, although tags
    // and segments were left at their defaults. The count is set to 0.
    RecordingListRequest none;
    none.includeLocked = 0;
    none.includeOthers = 0;
    EXPECT_EQ(m_loop.Fs().EnumRecordings(entries, none), 0);
    EXPECT_EQ(none.count, 0u);
    EXPECT_TRUE(entries.empty());
    // A count of 0 is no error but makes no progress either: the phase stays at the first one. A
    // caller that loops until kFinished must ask for at least one entry.
    RecordingListRequest zero;
    zero.count = 0;
    EXPECT_EQ(m_loop.Fs().EnumRecordings(entries, zero), 0);
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(zero.phase, RecordingListRequest::kTags);
}

TEST_F(ListingTest, EntryFields)
{
    std::vector<std::unique_ptr<LoopFileListEntry>> entries;
    RecordingListRequest request;
    // The stream list of noon, checked below, is asked for with this switch.
    request.collectStreams = 1;
    ASSERT_EQ(m_loop.Fs().EnumRecordings(entries, request), 0);
    // The pointer returned belongs to the entries vector and is valid as long as that vector keeps
    // the entry.
    auto find = [&](const std::string& name) -> const LoopFileListEntry*
    {
        for (const auto& e : entries)
            if (e->name == name)
                return e.get();
        return nullptr;
    };
    const LoopFileListEntry* noon = find("cam1_noon");
    ASSERT_TRUE(noon);
    EXPECT_EQ(noon->kind, LoopFileListEntry::kRecording);
    EXPECT_EQ(noon->description, "Recording cam1_noon");
    EXPECT_EQ(noon->indexType, "MPEG4");
    EXPECT_EQ(noon->locked, 1);
    EXPECT_EQ(noon->size, 90u * m_loop.SectorSize());
    EXPECT_EQ(static_cast<int64_t>(noon->startTime), kFirstTime + 65 * kStep);
    // The end time is that of the last sector, so 90 sectors end 89 steps after the start, not 90.
    EXPECT_EQ(static_cast<int64_t>(noon->endTime), kFirstTime + (65 + 89) * kStep);
    ASSERT_EQ(noon->attributes.size(), 1u);
    EXPECT_EQ(noon->attributes[0].value, "attr of 1");
    ASSERT_EQ(noon->streams.size(), 1u);
    EXPECT_EQ(noon->streams[0].m_streamId[0], 2);

    // Tag i = 2: sector 181 + 2 = 183, start at step 3, end at step 3 + 5 = 8.
    const LoopFileListEntry* tag = find(TagName(183, kFirstTime + 3 * kStep));
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->kind, LoopFileListEntry::kTag);
    EXPECT_EQ(tag->description, "Tag 2");
    EXPECT_EQ(static_cast<int64_t>(tag->endTime), kFirstTime + 8 * kStep);
    EXPECT_EQ(tag->size, 0u);

    const LoopFileListEntry* segment = find(SegmentNames(m_loop.Fs()).front());
    ASSERT_TRUE(segment);
    EXPECT_EQ(segment->kind, LoopFileListEntry::kSegment);
    // A segment has no description of its own here; it shows the one the loop carries.
    EXPECT_EQ(segment->description, "Main hall");
    EXPECT_GT(segment->size, 0u);
}

// The unknown tag names sector 181, which does have a tag, but with start time 5. The lookup must
// therefore match the start as well as the sector. The kind given for the failing cases is a
// filler, as they leave the loop before it is compared.
TEST_F(ListingTest, OneItemByName)
{
    const struct
    {
        const char* name;
        std::string item;
        int result;
        int32_t kind;
    } cases[] = {
        {"recording", "cam1_morning", 0, LoopFileListEntry::kRecording},
        {"tag", TagName(181, kFirstTime + kStep), 0, LoopFileListEntry::kTag},
        {"segment", SegmentNames(m_loop.Fs()).back(), 0, LoopFileListEntry::kSegment},
        {"unknown recording", "nobody", kStorageUnknownName, 0},
        {"unknown tag", TagName(181, 5), kStorageUnknownName, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<LoopFileListEntry> entry;
        EXPECT_EQ(m_loop.Fs().GetRecordingInfo(c.item, entry, true, true), c.result);
        if (c.result != 0)
            continue;
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->kind, c.kind);
        EXPECT_EQ(entry->name, c.item);
        // Streams are expected for tags and segments too, not just for recordings.
        EXPECT_FALSE(entry->streams.empty());
    }
}

TEST_F(ListingTest, AFailedTagPageIsAnError)
{
    {
        // The inner block destroys the record before the listing runs its own queries on the same
        // link. The statement succeeds although the loop was started read-only.
        CDBRecord drop(&m_loop.Fs().GetCatalogueLink());
        ASSERT_EQ(drop.Query("DROP TABLE T_TAGS;"), kDBOk);
    }
    std::vector<std::unique_ptr<LoopFileListEntry>> entries;
    RecordingListRequest request;
    // Tags are the first phase, so the failure comes before an entry has been added, and the
    // caller gets an error rather than a list that merely lacks its tags.
    EXPECT_EQ(m_loop.Fs().EnumRecordings(entries, request), kStorageFail);
    EXPECT_TRUE(entries.empty());
}

TEST(DeleteRecording, AReadOnlyLoopChangesNothing)
{
    ReaderLoop loop(false, AddTags);
    ASSERT_TRUE(loop.Ok()) << loop.Error();
    // Hashed after the start, so that whatever starting does to the folder is not counted as a
    // change made by the delete calls.
    const auto before = LoopFixture::HashFolder(loop.Dir());
    const std::string names[] = {"cam1_morning", TagName(181, kFirstTime + kStep)};
    for (const std::string& name : names)
    {
        SCOPED_TRACE(name);
        // Force is set, and the loop still refuses: it overrides the lock of a recording, not the
        // read-only mode.
        EXPECT_EQ(loop.Fs().DeleteRecording(name, true), kStorageReadOnly);
    }
    SPtr<COpenFileBase> file;
    EXPECT_EQ(loop.Fs().OpenFile("cam1_morning", file, 0, 0, 0, 0), 0);
    EXPECT_EQ(file->CloseFile(), 0);
    EXPECT_EQ(LoopFixture::HashFolder(loop.Dir()), before);
}

TEST(DeleteRecording, WritableLoop)
{
    ReaderLoop loop(true, AddTags);
    ASSERT_TRUE(loop.Ok()) << loop.Error();
    CMetaFileSystem2& fs = loop.Fs();
    const std::string db = loop.Dir() + "/fsdata.sdb";
    // Asks the database file through the sqlite3 tool instead of the object under test, so a
    // deletion has to have reached the file to be seen. The tool ends its output with a newline,
    // hence "3\n". The SQL stands in double quotes for the shell and must not contain any itself.
    auto count = [&](const std::string& sql) { return RunCommand("sqlite3 '" + db + "' \"" + sql + "\""); };

    // Held open through all the steps below, so that the delete of this recording meets an open
    // file.
    SPtr<COpenFileBase> open;
    ASSERT_EQ(fs.OpenFile("Kamera vchod \xC5\xBE", open, 0, 0, 0, 0), 0);
    // The steps build on each other and must keep their order. The second delete of cam1_morning
    // finds the name gone. An unforced delete of a locked or open recording gives the same code as
    // an unknown name, so the row count is what shows that it survived. The last step finds 15
    // tags and leaves 14, so deleting the two recordings before it took no tags with them.
    const struct
    {
        const char* name;
        std::string item;
        bool force;
        int result;
        const char* check;
        const char* after;
    } steps[] = {
        {"the loop's own name", "Hall", true, kStorageReleaseWithoutGet, "SELECT COUNT(*) FROM T_FILES;",
         "3\n"},
        {"no name", "", true, kStorageBadArgument, "SELECT COUNT(*) FROM T_FILES;", "3\n"},
        {"a recording", "cam1_morning", false, 0, "SELECT COUNT(*) FROM T_FILES WHERE FILE_ID=0;", "0\n"},
        {"its chain", "cam1_morning", false, kStorageUnknownName,
         "SELECT COUNT(*) FROM T_CHAIN WHERE REC_ID=0;", "0\n"},
        {"a locked recording", "cam1_noon", false, kStorageUnknownName,
         "SELECT COUNT(*) FROM T_FILES WHERE FILE_ID=1;", "1\n"},
        {"a locked recording, forced", "cam1_noon", true, 0, "SELECT COUNT(*) FROM T_FILES WHERE FILE_ID=1;",
         "0\n"},
        {"an open recording", "Kamera vchod \xC5\xBE", false, kStorageUnknownName,
         "SELECT COUNT(*) FROM T_FILES WHERE FILE_ID=2;", "1\n"},
        {"a tag", TagName(181, kFirstTime + kStep), false, 0, "SELECT COUNT(*) FROM T_TAGS;", "14\n"},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(fs.DeleteRecording(step.item, step.force), step.result);
        EXPECT_EQ(count(step.check), step.after);
    }
    EXPECT_EQ(open->CloseFile(), 0);
    std::vector<std::unique_ptr<LoopFileListEntry>> entries;
    RecordingListRequest request;
    request.includeTags = 0;
    request.includeSegments = 0;
    ASSERT_EQ(fs.EnumRecordings(entries, request), 0);
    // The refused delete left no delayed effect: the recording is still listed after its file has
    // been closed.
    EXPECT_EQ(Names(entries), std::vector<std::string>{"Kamera vchod \xC5\xBE"});
    SPtr<COpenFileBase> gone;
    // Opening a deleted recording gives a different code from deleting it a second time.
    EXPECT_EQ(fs.OpenFile("cam1_morning", gone, 0, 0, 0, 0), kStorageNotFound);
}
