// The search's windows on the offscreen platform: the folder check tree,
// the search dialog with saved searches, and the result pages filled by a
// real search over recordings the writer makes at test time.
#include "base/LCTime.h"
#include "base/StringUtils.h"
#include "db/CDBLocalLink.h"
#include "db/CDBRecord.h"
#include "playback/PlaybackTexts.h"
#include "playback/ui/CDlgSearchMKV.h"
#include "playback/ui/CDlgSearchStatus.h"
#include "playback/ui/CWndFilesCheckTree.h"
#include "playback/ui/CWndSearchedMKV.h"
#include "playback/ui/CWndTabSearchedMKV.h"
#include "tests/media/MatroskaTestUtil.h"
#include "tests/playback/SearchFixtures.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QMessageBox>
#include <QTabBar>
#include <QThreadPool>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

namespace
{
std::string TextOf(const CTreeList& tree, HTreeItem item, int column = 0)
{
    std::string text;
    tree.GetItemText(item, column, text);
    return text;
}

// Looks only at direct children and returns the first exact match, or null, which callers check
// before they use the item. The parent itself must not be null.
HTreeItem ChildNamed(const CTreeList& tree, HTreeItem parent, const std::string& name)
{
    for (const auto& child : parent->Children())
        if (TextOf(tree, child.get()) == name)
            return child.get();
    return nullptr;
}

// Waits (with a generous bound that fails the test) for a condition that
// posted events make true.
bool WaitFor(const std::function<bool()>& done)
{
    // Each unsuccessful round waits at least a millisecond, so the limit is two minutes or more.
    // Events are processed in every round, because the awaited change is made by handlers on this
    // same thread.
    for (int i = 0; i < 120000 && !done(); ++i)
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (!done())
            QTest::qWait(1);
    }
    // Asked once more, so a condition that came true in the last round still counts.
    return done();
}

// Closes the next modal message box and remembers its text.
void AnswerNextMessageBox(QString* text)
{
    // Call this before the action that opens the box. The timer is only queued here and fires
    // inside the box's own event loop, while the caller is blocked in it. The string must
    // therefore live until then; it stays untouched if the active modal window is not a message
    // box.
    QTimer::singleShot(0,
                       [text]
                       {
                           if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                           {
                               *text = box->text();
                               box->accept();
                           }
                       });
}
} // namespace

// Opens a folder and waits for its listing, which runs off the GUI thread.
void Open(CWndFilesCheckTree& tree, HTreeItem item)
{
    // This call only starts the listing. The check after it returns from the function on failure,
    // which is why Open returns nothing and callers look at the tree afterwards.
    tree.PopulateFolder(item);
    // A generous bound that only a hung listing reaches.
    QTRY_VERIFY_WITH_TIMEOUT(!tree.IsListing(), 60000);
}

TEST(FilesCheckTreeTest, RestoredSelectionAndOpeningFolders)
{
    TempDir dir;
    const std::string root = dir.Path();
    for (const char* folder : {"Video/Cam1/day", "Video/Cam2", "Other"})
        std::filesystem::create_directories(root + "/" + folder);
    CWndFilesCheckTree tree;
    tree.Init(16, "Folders", "Select");
    CCheckTreeAid& aid = tree.Aid();
    // The first list holds the roots, the second the folders to show as checked. "Gone" was never
    // created on disk, so it stands for a saved folder that has since been removed.
    tree.SetFolders({root}, {root + "/Video/Cam1", root + "/Gone"});
    HTreeItem top = tree.Model().Root()->Children().front().get();
    HTreeItem video = ChildNamed(tree, top, "Video");
    ASSERT_NE(video, nullptr);
    HTreeItem cam1 = ChildNamed(tree, video, "Cam1");
    ASSERT_NE(cam1, nullptr);
    EXPECT_EQ(aid.State(top), kCheckMixed);
    EXPECT_EQ(aid.State(video), kCheckMixed);
    // Nothing below the root has been listed yet: Video exists only because it lies on the path to
    // the checked Cam1.
    EXPECT_TRUE(aid.Flags(video) & kCheckPlaceholder);
    EXPECT_EQ(aid.State(cam1), kCheckChecked);
    std::vector<std::string> checked;
    tree.GetCheckedFolders(checked);
    // Before a listing, a missing folder is still reported, so a saved selection is not lost
    // merely because the tree was never opened. The order is that of the tree, not that of the
    // list passed in.
    EXPECT_EQ(checked, (std::vector<std::string>{root + "/Gone", root + "/Video/Cam1"}));

    // Opening the root: the placeholder Video becomes the real folder with
    // its check state and children; Gone does not exist and disappears.
    Open(tree, top);
    // Items are looked up again after each listing, because pointers from before it may refer to
    // items that were replaced.
    video = ChildNamed(tree, top, "Video");
    ASSERT_NE(video, nullptr);
    EXPECT_FALSE(aid.Flags(video) & kCheckPlaceholder);
    EXPECT_TRUE(aid.Flags(video) & kCheckFolder);
    EXPECT_EQ(aid.State(video), kCheckMixed);
    EXPECT_EQ(ChildNamed(tree, top, "Gone"), nullptr);
    EXPECT_EQ(aid.State(ChildNamed(tree, top, "Other")), kCheckUnchecked);
    // Video and Other remain; a placeholder left beside the real Video would make three.
    ASSERT_EQ(top->Children().size(), 2u);
    Open(tree, video);
    cam1 = ChildNamed(tree, video, "Cam1");
    HTreeItem cam2 = ChildNamed(tree, video, "Cam2");
    ASSERT_NE(cam1, nullptr);
    ASSERT_NE(cam2, nullptr);
    EXPECT_EQ(aid.State(cam1), kCheckChecked);
    EXPECT_EQ(aid.State(cam2), kCheckUnchecked);
    // The vector is refilled, not appended to: it still held two paths from the earlier call.
    tree.GetCheckedFolders(checked);
    EXPECT_EQ(checked, std::vector<std::string>{root + "/Video/Cam1"});

    // All children checked: the parent is checked and stands for them.
    tree.Toggle(cam2);
    // Cam1 was checked already, so with Cam2 both children are checked and their parent follows.
    EXPECT_EQ(aid.State(video), kCheckChecked);
    tree.GetCheckedFolders(checked);
    EXPECT_EQ(checked, std::vector<std::string>{root + "/Video"});
    // Unchecking Cam1 makes Video and the root mixed again, so the next toggle starts from a mixed
    // root and must check everything under it.
    tree.Toggle(cam1);
    EXPECT_EQ(aid.State(video), kCheckMixed);
    // A checked root is collected alone; its opened children are checked too.
    tree.Toggle(top);
    tree.GetCheckedFolders(checked);
    EXPECT_EQ(checked, std::vector<std::string>{root});
    // "day" has not been listed before, so its state can come only from its checked parent.
    Open(tree, ChildNamed(tree, video, "Cam1"));
    EXPECT_EQ(aid.State(ChildNamed(tree, ChildNamed(tree, video, "Cam1"), "day")), kCheckChecked);
}

TEST(FilesCheckTreeTest, ListingForAnItemGoneIsDropped)
{
    TempDir dir;
    const std::string root = dir.Path();
    std::filesystem::create_directories(root + "/Video");
    CWndFilesCheckTree tree;
    tree.Init(16, "Folders", "Select");
    tree.SetFolders({root}, {});
    tree.PopulateFolder(tree.Model().Root()->Children().front().get());
    // Checked before any event is processed, since the listing's result reaches the tree through
    // the event loop.
    EXPECT_TRUE(tree.IsListing());
    // The tree is rebuilt before the listing comes back.
    tree.SetFolders({root}, {});
    EXPECT_FALSE(tree.IsListing());
    HTreeItem top = tree.Model().Root()->Children().front().get();
    // The old worker is first allowed to finish and its posted result is then delivered. Without
    // both steps the emptiness check could pass simply because the result had not arrived yet.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_TRUE(top->Children().empty()) << "the old listing is not added to the new item";
    // The dropped listing must not stop a new one for the same folder from filling the item.
    Open(tree, top);
    EXPECT_NE(ChildNamed(tree, top, "Video"), nullptr);
}

TEST(SearchDialogTest, IdentifierText)
{
    struct Row
    {
        const char* name;
        const char* text;
        uint32_t id;
    };
    // Only leading digits count: "17abc" gives 17, while a letter or a blank in front gives 0.
    // 99999999999 does not fit in 32 bits and gives 0 rather than a wrapped number.
    const Row rows[] = {{"digits", "42", 42},        {"empty", "", 0},
                        {"letters first", "x12", 0}, {"digits then text", "17abc", 17},
                        {"blank first", " 5", 0},    {"too large", "99999999999", 0}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ParseCameraId(QString::fromLatin1(row.text)), row.id);
    }
}

// Dates in the results and in the dialog's pickers take one form: the
// user's short date with a four-digit year.
TEST(SearchDialogTest, DatesFollowTheLocaleWithTheWholeYear)
{
    // The American and German short dates have a two-digit year in Qt and must be widened; the
    // British one already has four digits and must stay as it is.
    struct Row
    {
        QLocale locale;
        const char* format;
    } rows[] = {{QLocale(QLocale::English, QLocale::UnitedStates), "M/d/yyyy"},
                {QLocale(QLocale::German, QLocale::Germany), "dd.MM.yyyy"},
                {QLocale(QLocale::English, QLocale::UnitedKingdom), "dd/MM/yyyy"}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.format);
        EXPECT_EQ(LocaleDateFormat(row.locale).toStdString(), row.format);
    }
    // The dialog is built without parent, database or starting task, so it has to work with all
    // three null.
    CDlgSearchMKV dialog(nullptr, nullptr, nullptr);
    for (QDateEdit* date : dialog.findChildren<QDateEdit*>())
        EXPECT_EQ(date->displayFormat(), LocaleDateFormat());
}

class SearchDialogDbTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The database is written and read through the same link here, so unlike the saved search
        // tests this fixture needs no sqlite3 program.
        ASSERT_TRUE(m_link.Open(m_dir.File("config.dat"), false, 3000, 2));
        CDBRecord record(&m_link);
        for (const char* statement :
             {"CREATE TABLE T_SEARCH_FILE (SF_ID INTEGER PRIMARY KEY, SF_NAME TEXT UNIQUE)",
              "CREATE TABLE T_SEARCH_MKV (SM_ID INTEGER, SM_CAMERA_ID INTEGER, SM_CAMERA_NAME TEXT, "
              "SM_TIME_START INTEGER, SM_TIME_END INTEGER, SM_PATTERN TEXT)",
              "CREATE TABLE T_SEARCH_DIRECTORY (SD_ID INTEGER, SD_DIRECTORY TEXT)",
              "CREATE TRIGGER T_SEARCH_FILE1 BEFORE DELETE ON T_SEARCH_FILE BEGIN DELETE FROM T_SEARCH_MKV "
              "WHERE SM_ID = old.SF_ID; DELETE FROM T_SEARCH_DIRECTORY WHERE SD_ID = old.SF_ID; END"})
            ASSERT_EQ(record.Query("%s", statement), 0);
    }
    TempDir m_dir;
    CDBLocalLink m_link;
};

TEST_F(SearchDialogDbTest, SaveLoadAndDeleteThroughTheDialog)
{
    const std::string folder = m_dir.Path();
    CSearchMKV::TaskMKV start;
    start.cameraId = 7;
    start.cameraName = "gate";
    // The dialog's time fields do not hold fractions of a second. This value divides evenly by
    // 10000000, so it can come back unchanged.
    start.start = 133500000000000000ULL; // whole seconds
    start.folders = {folder};
    start.pattern = "*.MKV";
    // The callback supplies the list of folders the dialog works with, here just the temporary one
    // that the task has checked.
    CDlgSearchMKV dialog(nullptr, &m_link, &start, [folder] { return std::vector<std::string>{folder}; });

    CSearchMKV::TaskMKV read;
    dialog.ReadTask(read);
    EXPECT_EQ(read.cameraId, 7u);
    EXPECT_EQ(read.cameraName, "gate");
    EXPECT_EQ(read.start, start.start);
    // The task had no end time. It must come back as 0, not as whatever date the disabled or
    // untouched picker happens to show.
    EXPECT_EQ(read.end, 0u);
    EXPECT_EQ(read.folders, std::vector<std::string>{folder});
    EXPECT_EQ(read.pattern, "*.MKV");

    // Saving without a name is refused with a message.
    QString message;
    AnswerNextMessageBox(&message);
    dialog.OnSave();
    EXPECT_EQ(message, QStringLiteral("Name for saved searched is need."));
    // Starting at -1 keeps a query that wrote nothing from being taken for a count of zero.
    int count = -1;
    CDBRecord record(&m_link);
    ASSERT_EQ(record.QueryInt(count, "select count(*) from T_SEARCH_FILE"), 0);
    EXPECT_EQ(count, 0);

    // Typing a name is enough to save under it; saving then adds the name to the list and selects
    // it.
    dialog.SavedSearches()->setEditText(QStringLiteral("Yard"));
    dialog.OnSave();
    EXPECT_EQ(dialog.SavedSearches()->count(), 1);
    EXPECT_EQ(dialog.SavedSearches()->currentText(), QStringLiteral("Yard"));

    // Another dialog lists it and loads it on selection.
    CDlgSearchMKV second(nullptr, &m_link, nullptr, [folder] { return std::vector<std::string>{folder}; });
    ASSERT_EQ(second.SavedSearches()->count(), 1);
    second.SavedSearches()->setCurrentIndex(0);
    // The handler is called directly after the index is set, so the test does not depend on which
    // signal of the combo box would lead to it.
    second.OnSavedSelected();
    dialog.ReadTask(read);
    CSearchMKV::TaskMKV loaded;
    second.ReadTask(loaded);
    EXPECT_EQ(loaded.name, "Yard");
    EXPECT_EQ(loaded.cameraId, 7u);
    EXPECT_EQ(loaded.start, start.start);
    EXPECT_EQ(loaded.folders, std::vector<std::string>{folder});

    // Deleting the only saved search leaves no selection and the defaults.
    second.OnDelete();
    EXPECT_EQ(second.SavedSearches()->count(), 0);
    EXPECT_EQ(second.SavedSearches()->currentIndex(), -1);
    second.ReadTask(loaded);
    EXPECT_EQ(loaded.name, "");
    EXPECT_EQ(loaded.cameraId, 0u);
    // The deleted search had "*.MKV", so the lower-case pattern shows that the fields were reset
    // and not just left alone.
    EXPECT_EQ(loaded.pattern, "*.mkv");
    EXPECT_TRUE(loaded.folders.empty());
}

// The recordings are made once for the whole suite and shared by its tests, which only read them.
// Each test gets a fresh tab window whose dialog is replaced by a function, so m_next and
// m_newPane play the part of the user's input, and m_dialogStart records what the dialog would
// have been opened with.
class ResultPagesTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Every early return leaves s_ready false, so SetUp can tell whether the recordings are
        // complete.
        if (!MissingTools({"openssl"}).empty())
            return;
        s_dir = new TempDir;
        SSigningMaterial signer;
        if (!MakeSigner(s_dir->Path(), "signer", signer))
            return;
        const std::string r = s_dir->Path() + "/tree";
        for (const char* folder : {"a", "b", "c/d"})
            std::filesystem::create_directories(r + "/" + folder);
        const int64_t t0 = 1709294400; // 2024-03-01 12:00:00 UTC
        struct File
        {
            const char* path;
            int32_t camera;
            int64_t begin, end;
        };
        // Folder "c" holds no file of its own, only "c/d" does, so a search must go below the
        // first level. The recording in "b" lasts 3600 seconds, which the duration check relies
        // on.
        for (const File& f : {File{"a/one.mkv", 1, t0, t0 + 60}, File{"a/two.mkv", 1, t0 + 60, t0 + 90},
                              File{"b/three.mkv", 2, t0, t0 + 3600}, File{"c/d/four.mkv", 3, t0, t0 + 1}})
            if (WriteSearchRecording(r + "/" + f.path, signer, f.camera,
                                     L"Camera " + std::to_wstring(f.camera), f.begin, f.end) != 0)
                return;
        // This file lies beside a valid one in "b", so the search has to report it and still
        // return its neighbour.
        WriteFileText(r + "/b/damaged.mkv", "\x1A\x45\xDF\xA3 not really");
        s_ready = true;
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override
    {
        // The tool check comes before s_ready is tested; otherwise a missing openssl would be
        // reported as recordings that failed to be written.
        QB_REQUIRE_TOOLS("openssl");
        ASSERT_TRUE(s_ready);
        m_tabs = std::make_unique<CWndTabSearchedMKV>(nullptr, nullptr);
        m_tabs->m_runDialog =
            [this](const CSearchMKV::TaskMKV* start, CSearchMKV::TaskMKV& task, bool& newPane)
        {
            // The task is copied, so the test can still look at it after the page has moved on to
            // another search.
            m_dialogStart = start ? std::optional<CSearchMKV::TaskMKV>(*start) : std::nullopt;
            task = m_next;
            newPane = m_newPane;
            return true;
        };
    }
    static std::string Root() { return s_dir->Path() + "/tree"; }
    bool WaitEnded(CWndSearchedMKV* page)
    {
        // The page's task id becomes 0 when its search is over. The wait also runs the event loop,
        // through which the results reach the page.
        return WaitFor([page] { return page->TaskId() == 0; });
    }

    static inline TempDir* s_dir = nullptr;
    static inline bool s_ready = false;
    std::unique_ptr<CWndTabSearchedMKV> m_tabs;
    CSearchMKV::TaskMKV m_next;
    bool m_newPane = false;
    std::optional<CSearchMKV::TaskMKV> m_dialogStart;
};

TEST_F(ResultPagesTest, ResultsFillThePageFolderByFolder)
{
    m_next.folders = {Root()};
    m_tabs->SearchVideoFiles(0);
    CWndSearchedMKV* page = m_tabs->SelectedPage();
    ASSERT_NE(page, nullptr);
    // The status row is there from the start.
    ASSERT_NE(page->StatusItem(), nullptr);
    ASSERT_TRUE(WaitEnded(page));
    // Rows are collected by folder name and the files sorted later, so the test does not depend on
    // the order in which results arrive.
    std::map<std::string, std::vector<std::string>> rows;
    HTreeItem skipped = nullptr;
    for (const auto& top : page->Model().Root()->Children())
    {
        if (top.get() == page->StatusItem())
        {
            skipped = top.get();
            continue;
        }
        for (const auto& file : top->Children())
        {
            rows[TextOf(*page, top.get())].push_back(TextOf(*page, file.get()));
            EXPECT_FALSE(page->DragItemOf(top.get()).has_value());
        }
    }
    std::map<std::string, std::vector<std::string>> expected = {{Root() + "/a", {"one.mkv", "two.mkv"}},
                                                                {Root() + "/b", {"three.mkv"}},
                                                                {Root() + "/c/d", {"four.mkv"}}};
    for (auto& [folder, files] : rows)
        std::sort(files.begin(), files.end());
    // Folder rows carry the full path, and "c" has none, since no recording lies directly in it.
    EXPECT_EQ(rows, expected);
    // The damaged file stays listed under the status row.
    ASSERT_NE(skipped, nullptr);
    EXPECT_EQ(TextOf(*page, skipped), "Not searched: 1");
    ASSERT_EQ(skipped->Children().size(), 1u);
    // The row gives the full path and the reason, as the status row it belongs to stands for no
    // particular folder.
    EXPECT_EQ(TextOf(*page, skipped->Children().front().get()), Root() + "/b/damaged.mkv - no audit trail");
    EXPECT_FALSE(page->DragItemOf(skipped).has_value());

    // A file row's columns and what a drag of it carries.
    HTreeItem b = nullptr;
    for (const auto& top : page->Model().Root()->Children())
        if (TextOf(*page, top.get()) == Root() + "/b")
            b = top.get();
    ASSERT_NE(b, nullptr);
    HTreeItem three = b->Children().front().get();
    EXPECT_EQ(TextOf(*page, three, CWndSearchedMKV::kColumnCameraName), "Camera 2");
    EXPECT_EQ(TextOf(*page, three, CWndSearchedMKV::kColumnCameraId), "2");
    // 3600 seconds in units of 100 ns: 3600 * 10000000 = 36000000000.
    EXPECT_EQ(TextOf(*page, three, CWndSearchedMKV::kColumnDuration), DurationToText(36000000000LL));
    // The start as the dialog's pickers would show it: the local date in
    // the user's format, then the local time.
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1709294400, Qt::LocalTime);
    // The expected text is built from local time, so the check holds in every time zone: at UTC+1
    // the recording from 12:00 UTC shows 13:00:00.
    EXPECT_EQ(TextOf(*page, three, CWndSearchedMKV::kColumnStart),
              (start.date().toString(LocaleDateFormat()) + " " + start.time().toString("HH:mm:ss")).toStdString());
    std::optional<S_RESOURCE_ITEM> item = page->DragItemOf(three);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->kind, kResourceRecording);
    EXPECT_EQ(item->path, Root() + "/b/three.mkv");
    // The trail stores seconds since 1970, but the dragged item carries a file time, so the start
    // has to be converted on the way.
    EXPECT_EQ(item->begin, static_cast<uint64_t>(UnixTimeToFileTime(1709294400)));

    // Enter on a file row asks to play it; on a folder row it does not.
    std::vector<std::string> opened;
    QObject::connect(m_tabs.get(), &CWndTabSearchedMKV::openResult,
                     [&](const S_RESOURCE_ITEM& resource) { opened.push_back(resource.path); });
    page->SelectItem(b);
    QTest::keyClick(page, Qt::Key_Return);
    page->SelectItem(three);
    QTest::keyClick(page, Qt::Key_Return);
    // Return was pressed on both rows, and the single path shows that the folder row sent nothing.
    EXPECT_EQ(opened, std::vector<std::string>{Root() + "/b/three.mkv"});
}

TEST_F(ResultPagesTest, TitlesPagesAndClose)
{
    m_next.folders = {Root() + "/a"};
    m_tabs->SearchVideoFiles(0);
    ASSERT_TRUE(WaitEnded(m_tabs->SelectedPage()));
    EXPECT_EQ(m_tabs->tabText(0), QStringLiteral("Search"));
    // With a single page there is nothing to switch between, so the tab bar stays hidden until a
    // second one opens.
    EXPECT_TRUE(m_tabs->tabBar()->isHidden());
    m_newPane = true;
    m_tabs->SearchVideoFiles(0);
    ASSERT_EQ(m_tabs->count(), 2);
    EXPECT_EQ(m_tabs->currentIndex(), 1);
    // An unnamed search in a further page gets a number, which keeps it apart from the first
    // "Search".
    EXPECT_EQ(m_tabs->tabText(1), QStringLiteral("Search(1)"));
    EXPECT_FALSE(m_tabs->tabBar()->isHidden());
    ASSERT_TRUE(WaitEnded(m_tabs->SelectedPage()));

    // Modify starts the dialog from the selected page's task.
    m_newPane = false;
    m_next.name = "Named";
    // Without a new pane the search runs in the selected page again, and the task's name replaces
    // the numbered title.
    m_tabs->SearchVideoFiles(CWndTabSearchedMKV::kCmdModify);
    ASSERT_TRUE(m_dialogStart.has_value());
    EXPECT_EQ(m_dialogStart->folders, std::vector<std::string>{Root() + "/a"});
    EXPECT_EQ(m_tabs->tabText(1), QStringLiteral("Named"));
    ASSERT_TRUE(WaitEnded(m_tabs->SelectedPage()));

    m_tabs->OnMenuCommand(CWndTabSearchedMKV::kCmdClose);
    EXPECT_EQ(m_tabs->count(), 1);
    EXPECT_TRUE(m_tabs->tabBar()->isHidden());
    m_tabs->OnMenuCommand(CWndTabSearchedMKV::kCmdClose);
    // The last page is never removed: closing it leaves one page without a task.
    ASSERT_EQ(m_tabs->count(), 1);
    EXPECT_TRUE(m_tabs->tabBar()->isHidden());
    EXPECT_EQ(m_tabs->SelectedPage()->Task(), nullptr);
    // Refresh and Stop on a page that never searched do nothing.
    m_tabs->OnMenuCommand(CWndTabSearchedMKV::kCmdRefresh);
    m_tabs->OnMenuCommand(CWndTabSearchedMKV::kCmdStop);
    EXPECT_EQ(m_tabs->SelectedPage()->StatusItem(), nullptr);
}

TEST_F(ResultPagesTest, StopWhileWaitingAndTheStatusDialog)
{
    // A search that holds the pool's worker keeps the page's search waiting.
    SPtr<CSearchMKV> pool = CSearchMKV::GetInstance();
    // PostProgress is called by the search's worker. The first call reports that it was entered
    // and then waits, which keeps the worker busy; later calls return at once. Waiting gives up
    // the lock, so the test can take it to set open. The two-minute limit frees the worker even if
    // the test ends early.
    struct Blocker : CSearchMKV::ProgressSinkIfc
    {
        std::mutex lock;
        std::condition_variable cv;
        bool entered = false, open = false;
        void PostProgress(uint32_t) override
        {
            std::unique_lock l(lock);
            if (entered)
                return;
            entered = true;
            cv.notify_all();
            cv.wait_for(l, std::chrono::seconds(120), [this] { return open; });
        }
    };
    auto blocker = std::make_shared<Blocker>();
    SPtr<CSearchMKV::ResultMKV> blocked(new CSearchMKV::ResultMKV);
    blocked->sink = blocker;
    CSearchMKV::TaskMKV task;
    task.folders = {Root() + "/a"};
    const uint32_t blockedId = pool->AddSearch(task, blocked);
    {
        std::unique_lock l(blocker->lock);
        // The page's search may be added only once the worker is known to be held; otherwise it
        // could start at once and never show "Waiting".
        ASSERT_TRUE(blocker->cv.wait_for(l, std::chrono::seconds(120), [&] { return blocker->entered; }));
    }

    m_next.folders = {Root()};
    m_tabs->SearchVideoFiles(0);
    CWndSearchedMKV* page = m_tabs->SelectedPage();
    ASSERT_NE(page->StatusItem(), nullptr);
    EXPECT_EQ(TextOf(*page, page->StatusItem()), "Waiting");

    // A new search while this one runs shows its status first; "Close"
    // ends the command.
    int shown = 0;
    // Stands in for running the status dialog and returns the button the user would press.
    m_tabs->m_runStatus = [&](CDlgSearchStatus& dialog)
    {
        ++shown;
        // The tab window exposes the dialog while it is being shown.
        EXPECT_EQ(m_tabs->StatusDialog(), &dialog);
        return CDlgSearchStatus::kClose;
    };
    m_dialogStart.reset();
    m_tabs->SearchVideoFiles(0);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(m_tabs->SelectedPage(), page);
    // "Stop" stops that search and goes on to the dialog.
    m_tabs->m_runStatus = [&](CDlgSearchStatus&)
    {
        ++shown;
        return CDlgSearchStatus::kStop;
    };
    // The new search opens in its own pane, so the stopped page stays available for the checks
    // below.
    m_next.folders = {Root() + "/c"};
    m_newPane = true;
    m_tabs->SearchVideoFiles(0);
    EXPECT_EQ(shown, 2);
    ASSERT_EQ(m_tabs->count(), 2);
    // The worker is still held at this point, so this shows that a waiting search can end without
    // ever having run.
    EXPECT_TRUE(WaitEnded(page));
    EXPECT_EQ(page->StatusItem(), nullptr);
    {
        // The result is shared with the search's worker, so its flag is read under the executor's
        // lock.
        std::scoped_lock l(CTaskExecutor::GetLock());
        EXPECT_TRUE(page->Result()->stopped);
    }
    {
        // open changes under the blocker's lock, so the waiting worker cannot miss the
        // notification. The second page's search can start only after this.
        std::scoped_lock l(blocker->lock);
        blocker->open = true;
        blocker->cv.notify_all();
    }
    CWndSearchedMKV* second = m_tabs->SelectedPage();
    ASSERT_TRUE(WaitEnded(second));
    // No file was skipped under "c", so the status row is gone at the end and only the folder row
    // remains.
    ASSERT_EQ(second->Model().Root()->Children().size(), 1u);
    EXPECT_EQ(TextOf(*second, second->Model().Root()->Children().front().get()), Root() + "/c/d");
    // The test added this search to the shared pool itself, so it also releases it.
    pool->ReleaseSearch(blockedId);
}
