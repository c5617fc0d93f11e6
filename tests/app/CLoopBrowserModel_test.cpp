// The loop-file browser's model: path arithmetic, folder rows with their
// loop marks and "[..]", the volumes, a fixture loop's tags (one row per
// continuous fragment), recordings and break segments, sorting, opening a
// row, leaving a loop while it is listed, and the purge of idle loops.
#include "app/CLoopBrowserModel.h"

#include "base/LCTime.h"
#include "base/StringUtils.h"
#include "storage/CMFCRecordings.h"
#include "storage/CMetaFileSystem2.h"
#include "tests/app/ListingWait.h"
#include "tests/app/RecorderLoop.h"
#include "tests/storage/support/LoopFixture.h"
#include "tests/support/TempDir.h"

#include <QSignalSpy>
#include <QTimerEvent>

#include <gtest/gtest.h>

#include <filesystem>

namespace
{
// Drives CLoopBrowserModel over real folders and fixture loops. SetPath, GoUp and OpenRow on a
// folder start a listing whose results arrive through the event loop, so a test waits in
// WaitListed before it reads the rows or the loop flag. Column gives the texts shown and RangeAt
// the raw times behind them, while a spy on openRecording catches what would be played. The
// model's registry counts the users of each loop, which the tests on opening, leaving and purging
// look at.
void WaitListed(CLoopBrowserModel& model)
{
    RunEventsUntil([&] { return !model.Listing(); });
}

// Copies the display text of one column from top to bottom, so the result can be indexed by row.
// It is a snapshot: after a sort or a new listing it has to be taken again.
std::vector<std::string> Column(CLoopBrowserModel& model, int column)
{
    std::vector<std::string> out;
    for (int r = 0; r < model.rowCount(); ++r)
        out.push_back(model.data(model.index(r, column)).toString().toStdString());
    return out;
}

// The standard fixture loop with bytes of its own in place of encoded video.
// With `tagWindow`, the tag's window covers the three recordings (each is
// then one continuous fragment of it); without, the tag has no times.
struct FixtureLoop
{
    // A constructor cannot use the ASSERT macros of gtest, so a failed build is kept in `error`;
    // each test checks that it is empty before it uses the loop.
    explicit FixtureLoop(bool tagWindow = false)
    {
        spec = LoopFixture::Standard();
        spec.video.assign(8191, 0);
        // The cast keeps the low eight bits, so the bytes run 7, 138, 13 and so on (2 * 131 + 7 =
        // 269, less 256) and are the same in every run.
        for (size_t i = 0; i < spec.video.size(); ++i)
            spec.video[i] = static_cast<uint8_t>(i * 131 + 7);
        dir = tmp.Path() + "/loop";
        if (tagWindow)
        {
            // The builder fills the recordings' times: a first build tells them.
            LoopFixtureSpec probe = spec;
            // The build fills in the times of the copy only; `spec` takes just the tag's window
            // from it.
            error = LoopFixture::Build(tmp.Path() + "/probe", probe);
            // The window runs from the start of the first recording to the end of the third. It
            // fits the real loop only as long as both builds give the recordings the same times.
            spec.tags[0].startTime = probe.recordings[0].startTime;
            spec.tags[0].endTime = probe.recordings[2].endTime;
        }
        // After a failed probe the real build is skipped, which keeps the first message.
        if (error.empty())
            error = LoopFixture::Build(dir, spec);
    }
    // Holds the probe and the real loop. The tests declare the fixture before the model, so the
    // model is destroyed while the folder still exists.
    TempDir tmp;
    LoopFixtureSpec spec;
    std::string dir;
    std::string error;
};

TEST(LoopBrowserPath, Arithmetic)
{
    using namespace LoopBrowserPath;
    struct Row
    {
        const char* path;
        const char* up;
        int levels;
    };
    // A path ends in a slash, and the empty path is the top, one step above "/". In these rows the
    // level count equals the number of slashes: "/a/b c/" has three.
    const Row rows[] = {{"", "", 0}, {"/", "", 1}, {"/a/", "/", 2}, {"/a/b c/", "/a/", 3}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(Up(row.path), row.up);
        EXPECT_EQ(LevelCount(row.path), row.levels);
    }
    // Enter adds the closing slash only where it is missing, and from the top it takes a volume's
    // path as it is.
    EXPECT_EQ(Enter("/a/", "b"), "/a/b/");
    EXPECT_EQ(Enter("", "/mnt/disk/"), "/mnt/disk/");
    EXPECT_EQ(Enter("/a/", "b/"), "/a/b/");
    // Level n is the path up to its nth slash, so 0 gives the top and 3 cuts "/a/b/c/" down to
    // "/a/b/".
    EXPECT_EQ(Level("/a/b/c/", 0), "");
    EXPECT_EQ(Level("/a/b/c/", 1), "/");
    EXPECT_EQ(Level("/a/b/c/", 3), "/a/b/");
    TempDir dir;
    // The missing parts are dropped from the end, and the result has a closing slash even if the
    // argument had none. A relative path with nothing to find ends at the top.
    EXPECT_EQ(NearestExisting(dir.Path() + "/no/such/place"), dir.Path() + "/");
    EXPECT_EQ(NearestExisting(dir.Path()), dir.Path() + "/");
    EXPECT_EQ(NearestExisting("relative/nowhere"), "");
}

TEST(LoopBrowserModel, FolderRowsAndNavigation)
{
    TempDir dir;
    std::filesystem::create_directories(dir.File("plain/inner"));
    std::filesystem::create_directories(dir.File("rec"));
    WriteFileText(dir.File("rec/loop.dat"), "");
    // Only folders get a row, so this file must not be listed.
    WriteFileText(dir.File("file.mkv"), "");
    CLoopBrowserModel model;
    QSignalSpy modes(&model, &CLoopBrowserModel::modeChanged);
    model.SetPath(dir.Path() + "/");
    WaitListed(model);
    EXPECT_FALSE(model.IsLoop());
    EXPECT_EQ(model.columnCount(), 1);
    auto names = Column(model, 0);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names.back(), "[..]");
    // The order in which the disk gives the folders is not fixed, so they are sorted before the
    // comparison; "[..]" must be last and stays out of the sort.
    std::sort(names.begin(), names.end() - 1);
    EXPECT_EQ(names, (std::vector<std::string>{"plain", "rec", "[..]"}));
    ASSERT_FALSE(modes.isEmpty());
    EXPECT_FALSE(modes.last().at(0).toBool());

    // For the same reason the row of "plain" is looked up; it may be 0 or 1.
    const int plain = Column(model, 0)[0] == "plain" ? 0 : 1;
    model.OpenRow(plain);
    WaitListed(model);
    EXPECT_EQ(model.Path(), dir.Path() + "/plain/");
    EXPECT_EQ(Column(model, 0), (std::vector<std::string>{"inner", "[..]"}));
    model.OpenRow(1); // "[..]"
    WaitListed(model);
    EXPECT_EQ(model.Path(), dir.Path() + "/");
}

TEST(LoopBrowserModel, VolumesAtTheTop)
{
    CLoopBrowserModel model;
    model.SetPath("/");
    WaitListed(model);
    model.GoUp();
    WaitListed(model);
    EXPECT_EQ(model.Path(), "");
    const auto roots = Column(model, 0);
    // Only "/" is sure to be a volume on every machine, so the others are not compared.
    EXPECT_NE(std::find(roots.begin(), roots.end(), "/"), roots.end());
    EXPECT_EQ(std::find(roots.begin(), roots.end(), "[..]"), roots.end());
    model.GoUp(); // nothing above "My Computer"
    EXPECT_EQ(model.Path(), "");
}

TEST(LoopBrowserModel, ListsTagFragmentsRecordingsAndSegments)
{
    // With the window set, the one tag is cut into three fragments, one for each recording.
    FixtureLoop loop(true);
    ASSERT_EQ(loop.error, "");
    CLoopBrowserModel model;
    QSignalSpy modes(&model, &CLoopBrowserModel::modeChanged);
    model.SetPath(loop.dir + "/");
    WaitListed(model);
    ASSERT_TRUE(model.IsLoop());
    EXPECT_TRUE(modes.last().at(0).toBool());
    EXPECT_EQ(model.columnCount(), 6);
    EXPECT_EQ(model.headerData(3, Qt::Horizontal).toString(), "Start time");

    std::vector<int> kinds;
    for (int r = 0; r < model.rowCount(); ++r)
        kinds.push_back(model.EntryAt(r)->kind);
    // At least one segment must follow the six fixed rows; this also keeps `begin() + 6` below
    // within the vector.
    ASSERT_GE(kinds.size(), 7u);
    // Rows 0 to 2 are the tag's fragments, 3 to 5 the recordings, and the segments come last. The
    // loop below relies on this: for recording r, row r is its fragment and row 3 + r the
    // recording itself.
    EXPECT_EQ(std::vector<int>(kinds.begin(), kinds.begin() + 6), (std::vector<int>{3, 3, 3, 1, 1, 1}));
    for (size_t r = 6; r < kinds.size(); ++r)
        EXPECT_EQ(kinds[r], LoopFileListEntry::kSegment);
    const auto names = Column(model, CLoopBrowserModel::kColName);
    const auto descriptions = Column(model, CLoopBrowserModel::kColDescription);
    for (int r = 0; r < 3; ++r)
    {
        SCOPED_TRACE(r);
        EXPECT_EQ(names[r], names[0]);
        EXPECT_EQ(descriptions[r], "Delivery");
        uint64_t start = 0, end = 0;
        model.RangeAt(r, start, end);
        // A fragment may be shorter than its recording but must not reach beyond it, and it must
        // not be empty.
        EXPECT_GE(start, static_cast<uint64_t>(loop.spec.recordings[r].startTime));
        EXPECT_LE(end, static_cast<uint64_t>(loop.spec.recordings[r].endTime));
        EXPECT_LT(start, end);
        // RangeAt gives UTC while the column shows local time, so the expected text goes through
        // the same conversion.
        EXPECT_EQ(Column(model, CLoopBrowserModel::kColStart)[r],
                  FileTimeToLocaleText(FileTimeUtcToLocal(static_cast<int64_t>(start))));
        EXPECT_EQ(names[3 + r], loop.spec.recordings[r].name);
        EXPECT_EQ(descriptions[3 + r], loop.spec.recordings[r].description);
        model.RangeAt(3 + r, start, end);
        // Unlike a fragment, a recording's row must have exactly the recording's times.
        EXPECT_EQ(start, static_cast<uint64_t>(loop.spec.recordings[r].startTime));
        EXPECT_EQ(end, static_cast<uint64_t>(loop.spec.recordings[r].endTime));
        EXPECT_EQ(Column(model, CLoopBrowserModel::kColDuration)[3 + r],
                  DurationToText(loop.spec.recordings[r].endTime - loop.spec.recordings[r].startTime));
    }
    EXPECT_EQ(Column(model, CLoopBrowserModel::kColNo)[0], "1");

    // Opening a row names "loop directory\name" with the row's times.
    QSignalSpy opened(&model, &CLoopBrowserModel::openRecording);
    // Row 4 is 3 + 1, the second recording.
    model.OpenRow(4);
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(opened.at(0).at(0).toString().toStdString(), loop.dir + "\\" + loop.spec.recordings[1].name);
    EXPECT_EQ(opened.at(0).at(1).toULongLong(), static_cast<uint64_t>(loop.spec.recordings[1].startTime));
    EXPECT_EQ(opened.at(0).at(2).toULongLong(), static_cast<uint64_t>(loop.spec.recordings[1].endTime));
    // Opening a row must not add a user: the count stays at the one of the model that shows the
    // loop.
    EXPECT_EQ(model.Registry().GetUseCount(loop.dir), 1);
}

// A tag without times (start and end 0) marks no stretch of the loop: it
// is one row, not one per stretch the loop holds, beginning at the picture
// of its start sector and open-ended, and it opens the loop's video from
// there.
TEST(LoopBrowserModel, ATagWithoutTimesIsOneOpenEndedRow)
{
    FixtureLoop loop;
    ASSERT_EQ(loop.error, "");
    // The case rests on the fixture's tag having no times, so this is made sure of first.
    ASSERT_EQ(loop.spec.tags[0].startTime, 0);
    ASSERT_EQ(loop.spec.tags[0].endTime, 0);
    CLoopBrowserModel model;
    model.SetPath(loop.dir + "/");
    WaitListed(model);
    ASSERT_TRUE(model.IsLoop());
    std::vector<int> tagRows;
    for (int r = 0; r < model.rowCount(); ++r)
        if (model.EntryAt(r)->kind == LoopFileListEntry::kTag)
            tagRows.push_back(r);
    // One row is expected although the loop holds three recordings; with a window the same tag
    // gives three.
    ASSERT_EQ(tagRows.size(), 1u);
    const int row = tagRows[0];
    uint64_t start = 0, end = 0;
    model.RangeAt(row, start, end);
    // Sector 190 lies ten sectors into the first recording.
    const uint32_t offset = loop.spec.tags[0].startSector - loop.spec.recordings[0].firstSector;
    // The start is worked out from the sector: ten sectors in means ten times timePerSector after
    // the start of the recording.
    EXPECT_EQ(start,
              static_cast<uint64_t>(loop.spec.recordings[0].startTime + offset * loop.spec.timePerSector));
    // An end of 0 means open, and the end and duration cells must then be empty instead of showing
    // a date or a length worked out from 0.
    EXPECT_EQ(end, 0u);
    EXPECT_EQ(Column(model, CLoopBrowserModel::kColDescription)[static_cast<size_t>(row)], "Delivery");
    EXPECT_EQ(Column(model, CLoopBrowserModel::kColStart)[static_cast<size_t>(row)],
              FileTimeToLocaleText(FileTimeUtcToLocal(static_cast<int64_t>(start))));
    EXPECT_EQ(Column(model, CLoopBrowserModel::kColEnd)[static_cast<size_t>(row)], "");
    EXPECT_EQ(Column(model, CLoopBrowserModel::kColDuration)[static_cast<size_t>(row)], "");

    QSignalSpy opened(&model, &CLoopBrowserModel::openRecording);
    model.OpenRow(row);
    ASSERT_EQ(opened.count(), 1);
    const std::string path = opened.at(0).at(0).toString().toStdString();
    EXPECT_EQ(opened.at(0).at(1).toULongLong(), start);
    EXPECT_EQ(opened.at(0).at(2).toULongLong(), 0u);
    CMFCRecordings readers;
    // The open end is handed to the readers as no value, not as the time 0.
    EXPECT_TRUE(readers.OpenRecording(path, static_cast<int64_t>(start), std::nullopt) != nullptr) << path;
}

// A tag is no recording of its own: its row opens the loop's video over the
// tag's fragment, a path the recording readers open.
TEST(LoopBrowserModel, ATagRowOpensTheLoopsVideoOverItsFragment)
{
    FixtureLoop loop(true);
    ASSERT_EQ(loop.error, "");
    CLoopBrowserModel model;
    model.SetPath(loop.dir + "/");
    WaitListed(model);
    ASSERT_TRUE(model.IsLoop());
    // Row 1 is the tag's second fragment, so its range differs from the start of the loop.
    ASSERT_EQ(model.EntryAt(1)->kind, LoopFileListEntry::kTag);
    uint64_t start = 0, end = 0;
    model.RangeAt(1, start, end);

    QSignalSpy opened(&model, &CLoopBrowserModel::openRecording);
    model.OpenRow(1);
    ASSERT_EQ(opened.count(), 1);
    const std::string path = opened.at(0).at(0).toString().toStdString();
    EXPECT_EQ(opened.at(0).at(1).toULongLong(), start);
    EXPECT_EQ(opened.at(0).at(2).toULongLong(), end);
    EXPECT_EQ(path.find("_TAG#"), std::string::npos) << path;

    CMFCRecordings readers;
    EXPECT_TRUE(readers.OpenRecording(path, static_cast<int64_t>(start), static_cast<int64_t>(end)) != nullptr)
        << path;
    // The recording rows open as they always did.
    model.OpenRow(4);
    // The spy keeps the tag's signal at index 0, so the recording's is at index 1.
    ASSERT_EQ(opened.count(), 2);
    EXPECT_TRUE(readers.OpenRecording(opened.at(1).at(0).toString().toStdString(), std::nullopt, std::nullopt) !=
                nullptr);
}

// A loop directory whose catalogue and motion store a recorder wrote
// (SQLite 2 files) lists its recordings as the catalogue holds them and
// opens them, and the browsing changes no byte of the directory.
TEST(LoopBrowserModel, ALoopWithARecordersOwnDatabasesListsAndOpens)
{
    QB_REQUIRE_TOOLS("sqlite3", "ffmpeg");
    TempDir tmp;
    const std::string dir = tmp.File("loop");
    std::vector<SRecorderLoopRow> rows;
    ASSERT_EQ(BuildRecorderLoop(dir, tmp.Path(), &rows), "");
    // Taken before the model exists and compared after the block below has destroyed the model and
    // the readers, so a write made while closing would show as well.
    const auto before = LoopFixture::HashFolder(dir);
    {
        CLoopBrowserModel model;
        model.SetPath(dir + "/");
        WaitListed(model);
        ASSERT_TRUE(model.IsLoop());
        std::vector<int> recordingRows;
        for (int r = 0; r < model.rowCount(); ++r)
            if (model.EntryAt(r)->kind == LoopFileListEntry::kRecording)
                recordingRows.push_back(r);
        // The sizes must match before recordingRows is indexed by the catalogue's rows.
        ASSERT_EQ(recordingRows.size(), rows.size());
        const auto names = Column(model, CLoopBrowserModel::kColName);
        for (size_t i = 0; i < rows.size(); ++i)
        {
            SCOPED_TRACE(rows[i].name);
            // The i-th recording row must be the i-th catalogue row, whatever rows of other kinds
            // stand around it.
            const int r = recordingRows[i];
            EXPECT_EQ(names[static_cast<size_t>(r)], rows[i].name);
            uint64_t start = 0, end = 0;
            model.RangeAt(r, start, end);
            EXPECT_EQ(start, static_cast<uint64_t>(rows[i].start));
            EXPECT_EQ(end, static_cast<uint64_t>(rows[i].end));
        }
        QSignalSpy opened(&model, &CLoopBrowserModel::openRecording);
        model.OpenRow(recordingRows[1]);
        ASSERT_EQ(opened.count(), 1);
        const std::string path = opened.at(0).at(0).toString().toStdString();
        EXPECT_EQ(path, dir + "\\" + rows[1].name);
        CMFCRecordings readers;
        EXPECT_TRUE(readers.OpenRecording(path, std::nullopt, std::nullopt) != nullptr) << path;
    }
    EXPECT_EQ(LoopFixture::HashFolder(dir), before);
}

TEST(LoopBrowserModel, SortingByColumnClicks)
{
    FixtureLoop loop;
    ASSERT_EQ(loop.error, "");
    CLoopBrowserModel model;
    // The path is given without its closing slash here and must be recognised as a loop all the
    // same.
    model.SetPath(loop.dir);
    WaitListed(model);
    ASSERT_TRUE(model.IsLoop());
    // A sort only reorders the rows, so one count serves all checks.
    const int n = model.rowCount();
    auto starts = [&]
    {
        std::vector<uint64_t> out;
        for (int r = 0; r < n; ++r)
        {
            uint64_t s = 0, e = 0;
            model.RangeAt(r, s, e);
            out.push_back(s);
        }
        return out;
    };
    auto numbers = [&] { return Column(model, CLoopBrowserModel::kColNo); };
    // The numbers as listed, taken before the first click, to compare with once the number column
    // is clicked.
    const auto built = numbers();
    struct Row
    {
        const char* name;
        int column;
        std::function<void()> check;
    };
    // These rows are one sequence, not separate cases: each click acts on the sort the one before
    // left. The second click on the start column is what turns its order round, so moving a row
    // changes what the others test.
    const Row rows[] = {
        {"start ascending", CLoopBrowserModel::kColStart,
         [&]
         {
             auto s = starts();
             EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
         }},
        {"start descending", CLoopBrowserModel::kColStart,
         [&]
         {
             auto s = starts();
             // Ascending when read from the back means descending from the front.
             EXPECT_TRUE(std::is_sorted(s.rbegin(), s.rend()));
             // If all starts were equal, both start checks would pass without any sorting.
             EXPECT_NE(s.front(), s.back());
         }},
        {"number restores the build order", CLoopBrowserModel::kColNo, [&] { EXPECT_EQ(numbers(), built); }},
        {"name ascending, byte by byte", CLoopBrowserModel::kColName,
         [&]
         {
             auto names = Column(model, CLoopBrowserModel::kColName);
             // std::string compares byte by byte, so "c" (0x63) comes after all capital letters
             // (0x41 to 0x5a).
             EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
             EXPECT_EQ(names.back(),
                       loop.spec.recordings[1].name); // "cam1_noon": lower case after upper case
         }},
        {"duration", CLoopBrowserModel::kColDuration,
         [&]
         {
             std::vector<uint64_t> d;
             for (int r = 0; r < n; ++r)
             {
                 uint64_t s = 0, e = 0;
                 model.RangeAt(r, s, e);
                 // The subtraction is unsigned. The tag without times has end 0, so a start of 100
                 // would give 2^64 - 100: the open-ended row counts as the longest and must sort
                 // last.
                 d.push_back(e - s);
             }
             EXPECT_TRUE(std::is_sorted(d.begin(), d.end()));
         }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        model.SortByColumnClick(row.column);
        row.check();
    }
}

TEST(LoopBrowserModel, LeavingALoopWhileListedReleasesIt)
{
    FixtureLoop loop;
    ASSERT_EQ(loop.error, "");
    CLoopBrowserModel model;
    // The round number is how many times events are processed before the loop is left, so the
    // second SetPath can meet the loop's listing at different stages.
    for (int round = 0; round < 4; ++round)
    {
        SCOPED_TRACE(round);
        model.SetPath(loop.dir + "/");
        for (int i = 0; i < round; ++i)
            QCoreApplication::processEvents();
        model.SetPath(loop.tmp.Path() + "/");
        WaitListed(model);
        // WaitListed ends with the listing of the folder, but the worker may still be busy with
        // the loop that was left. Its late results are then delivered, and the second wait covers
        // work those may have started.
        model.WaitForWorker();
        QCoreApplication::processEvents(); // results of the loop's listing, now stale
        model.WaitForWorker();
        EXPECT_FALSE(model.IsLoop());
        // Rows of the loop that arrive late must not be mixed into the folder's list.
        EXPECT_EQ(Column(model, 0), (std::vector<std::string>{"loop", "[..]"}));
        // A count not above 0 means that nobody uses the loop; whether the registry still knows it
        // is left open.
        EXPECT_LE(model.Registry().GetUseCount(loop.dir), 0);
    }
    // Idle loops go at the purge, which the browser's 60-second timer runs.
    const QTimer& purge = model.PurgeTimer();
    EXPECT_EQ(purge.interval(), 60000);
    EXPECT_TRUE(purge.isActive());
    EXPECT_FALSE(purge.isSingleShot());
    {
        // Opened and released again, the loop stays in the registry without a user, which gives
        // the purge exactly one loop to remove whatever the rounds left.
        SPtr<CMetaFileSystem2> held = model.Registry().OpenLoop(loop.dir);
        ASSERT_TRUE(held);
        model.Registry().ReleaseLoop(held.Get());
    }
    EXPECT_EQ(model.Registry().GetLoopCount(), 1u);
    uint32_t now = 0;
    // With a tick source of its own and an idle limit of 10 ms, the test sets the time itself and
    // need not wait a minute.
    model.Registry().SetTickSource([&now] { return now; });
    model.Registry().SetIdleTimeMs(10);
    now = 100;
    // QTimer emits timeout when it gets a timer event with its own id, so this runs what the real
    // timer would. The const_cast is needed because PurgeTimer gives a const reference.
    QTimerEvent tick(purge.timerId());
    QCoreApplication::sendEvent(const_cast<QTimer*>(&purge), &tick);
    // The count is read only after the worker has finished, as loops are removed there.
    model.WaitForWorker();
    EXPECT_EQ(model.Registry().GetLoopCount(), 0u);
}

TEST(LoopBrowserModel, LoopThatCannotBeOpenedGoesUp)
{
    TempDir dir;
    std::filesystem::create_directories(dir.File("broken"));
    // The file that marks a loop is there but its content is not valid, so the folder is tried as
    // a loop and the opening fails.
    WriteFileText(dir.File("broken/loop.dat"), "not a loop");
    CLoopBrowserModel model;
    QSignalSpy failed(&model, &CLoopBrowserModel::loopOpenFailed);
    model.SetPath(dir.Path() + "/broken/");
    // The failure is awaited first, and then the listing of the parent folder that follows it.
    RunEventsUntil([&] { return failed.count() > 0; });
    WaitListed(model);
    EXPECT_EQ(model.Path(), dir.Path() + "/");
    EXPECT_FALSE(model.IsLoop());
    // The folder stays in its parent's list although it could not be opened.
    EXPECT_EQ(Column(model, 0), (std::vector<std::string>{"broken", "[..]"}));
}
} // namespace
