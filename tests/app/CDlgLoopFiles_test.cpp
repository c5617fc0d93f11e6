// The resource views as widgets on the offscreen platform: the browser's
// caption and OK label per view, its keys, the folder box, and the
// requests to open a recording from either view.
#include "app/CDlgLoopFiles.h"
#include "app/CLoopBrowserModel.h"
#include "app/CTreeView.h"

#include "app/CSettingsDatabase.h"
#include "db/CDBLocalLink.h"
#include "tests/app/ListingWait.h"
#include "tests/app/SettingsDbTestUtil.h"
#include "tests/storage/support/LoopFixture.h"
#include "tests/support/Oracle.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTableView>
#include <QTreeView>

#include <gtest/gtest.h>

#include <filesystem>

namespace
{
void WaitListed(CDlgLoopFiles& view)
{
    RunEventsUntil([&] { return !view.Model().Listing(); });
}

TEST(CDlgLoopFiles, CaptionAndOkFollowTheView)
{
    TempDir dir;
    LoopFixtureSpec spec = LoopFixture::Standard();
    spec.video.assign(4096, 3);
    ASSERT_EQ(LoopFixture::Build(dir.File("loop"), spec), "");
    struct Row
    {
        const char* name;
        std::string start;
        QString caption;
        QString ok;
    };
    const Row rows[] = {{"a loop directory at once", dir.File("loop"), "Tav files", "Play"},
                        {"a folder", dir.Path(), "System folders", "Browse"}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        CDlgLoopFiles view(row.start);
        WaitListed(view);
        EXPECT_EQ(view.windowTitle(), row.caption);
        EXPECT_EQ(view.OkButton().text(), row.ok);
        EXPECT_TRUE(view.BackButton().isEnabled());
    }
}

TEST(CDlgLoopFiles, KeysAndFolderBox)
{
    TempDir dir;
    std::filesystem::create_directories(dir.File("one/two"));
    CDlgLoopFiles view(dir.File("one/two"));
    view.show();
    WaitListed(view);
    // Backspace goes up; Enter on the selected row enters it.
    QTest::keyClick(&view.List(), Qt::Key_Backspace);
    WaitListed(view);
    EXPECT_EQ(view.Model().Path(), dir.File("one") + "/");
    view.List().setCurrentIndex(view.Model().index(0, 0));
    QTest::keyClick(&view.List(), Qt::Key_Return);
    WaitListed(view);
    EXPECT_EQ(view.Model().Path(), dir.File("one/two") + "/");
    // The folder box has one item per level and shows the path.
    EXPECT_EQ(view.FolderBox().count(), LoopBrowserPath::LevelCount(view.Model().Path()) + 1);
    EXPECT_EQ(view.FolderBox().currentText().toStdString(), dir.File("one/two") + "/");
    // A typed path that does not exist falls back to its nearest parent.
    view.FolderBox().lineEdit()->setText(QString::fromStdString(dir.File("one/nothing/here")));
    QTest::keyClick(view.FolderBox().lineEdit(), Qt::Key_Return);
    WaitListed(view);
    EXPECT_EQ(view.Model().Path(), dir.File("one") + "/");
    // Typed into the box as a user types, with the box holding the focus.
    view.FolderBox().setFocus();
    view.FolderBox().lineEdit()->clear();
    QTest::keyClicks(&view.FolderBox(), QString::fromStdString(dir.File("one/two")));
    EXPECT_EQ(view.FolderBox().currentText().toStdString(), dir.File("one/two"));
    QTest::keyClick(&view.FolderBox(), Qt::Key_Return);
    WaitListed(view);
    EXPECT_EQ(view.Model().Path(), dir.File("one/two") + "/");
    // Choosing level 0 goes to "My Computer", where Back is off and Backspace does nothing.
    emit view.FolderBox().activated(0);
    WaitListed(view);
    EXPECT_EQ(view.Model().Path(), "");
    EXPECT_FALSE(view.BackButton().isEnabled());
    QTest::keyClick(&view.List(), Qt::Key_Backspace);
    EXPECT_EQ(view.Model().Path(), "");
}

TEST(CDlgLoopFiles, PlayAsksForTheRecording)
{
    TempDir dir;
    LoopFixtureSpec spec = LoopFixture::Standard();
    spec.video.assign(4096, 3);
    ASSERT_EQ(LoopFixture::Build(dir.File("loop"), spec), "");
    CDlgLoopFiles view(dir.File("loop"));
    WaitListed(view);
    QSignalSpy opened(&view, &CDlgLoopFiles::openRecording);
    view.OkButton().click(); // nothing selected: nothing happens
    EXPECT_EQ(opened.count(), 0);
    view.List().setCurrentIndex(view.Model().index(1, 0)); // after the tag's row
    view.OkButton().click();
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(opened.at(0).at(0).toString().toStdString(), dir.File("loop") + "\\" + spec.recordings[0].name);
}

// Counts the paints of a widget.
class CPaintCounter : public QObject
{
public:
    explicit CPaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

TEST(CDlgLoopFiles, PagesBelowTheViewScrollAndSortingRepaints)
{
    TempDir dir;
    LoopFixtureSpec spec;
    spec.sectorCount = 700;
    spec.video.assign(1024, 9);
    for (int i = 0; i < 600; ++i)
    {
        FixtureRecording r;
        r.name = "cam_" + std::to_string(1000 + i);
        r.description = "Recording " + std::to_string(i);
        r.indexType = "MPEG4";
        r.sectorCount = 1;
        spec.recordings.push_back(r);
    }
    ASSERT_EQ(LoopFixture::Build(dir.File("loop"), spec), "");
    CDlgLoopFiles view(dir.Path());
    view.resize(700, 400);
    view.show();
    WaitListed(view);
    QTableView& list = static_cast<QTableView&>(view.List());
    CPaintCounter counter(list.viewport());

    // Pages that arrive while a sort is set are sorted in as they come.
    view.Model().SetPath(dir.File("loop"));
    // The worker tells first whether the folder is a loop directory.
    while (!view.Model().IsLoop())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    view.Model().SortByColumnClick(CLoopBrowserModel::kColName);
    view.Model().SortByColumnClick(CLoopBrowserModel::kColName);
    WaitListed(view);
    QCoreApplication::processEvents();
    ASSERT_GT(view.Model().rowCount(), 600);
    EXPECT_EQ(list.rowAt(0), 0);
    EXPECT_EQ(view.Model().data(view.Model().index(0, CLoopBrowserModel::kColName)).toString(), "cam_1599");
    // Every row can be scrolled to.
    list.scrollToBottom();
    EXPECT_EQ(list.rowAt(list.viewport()->height() - 1), view.Model().rowCount() - 1);

    // Unsorted, the first page is painted; the pages after it land below
    // the view, and the scroll range takes them in.
    view.Model().SetPath(dir.Path());
    WaitListed(view);
    view.Model().SetPath(dir.File("loop"));
    RunEventsUntil([&] { return view.Model().rowCount() > 0; });
    QCoreApplication::processEvents();
    EXPECT_GT(counter.paints, 0);
    WaitListed(view);
    QCoreApplication::processEvents();
    ASSERT_GT(view.Model().rowCount(), 600);
    EXPECT_EQ(list.rowAt(0), 0);
    EXPECT_EQ(view.Model().data(view.Model().index(0, CLoopBrowserModel::kColName)).toString(), "cam_1000");
    list.scrollToBottom();
    EXPECT_EQ(list.rowAt(list.viewport()->height() - 1), view.Model().rowCount() - 1);
    list.scrollToTop();
    QCoreApplication::processEvents();
    const int beforeSort = counter.paints;
    // A sort changes the rows shown: they are painted again.
    view.Model().SortByColumnClick(CLoopBrowserModel::kColDescription);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_GT(counter.paints, beforeSort);
}

TEST(CTreeView, DoubleClickOnARecordingAsksToOpenIt)
{
    QB_REQUIRE_TOOLS("sqlite3");
    TempDir dir;
    CRecordingNotifier notifier;
    CDBLocalLink link;
    CSettingsDatabase db(link, notifier);
    ASSERT_TRUE(db.OpenSettingsDatabase(dir.File("config.dat")));
    std::filesystem::create_directories(dir.File("program"));
    WriteFileText(dir.File("program/a.mkv"), "");
    CTreeView view(&link, dir.File("program"));
    view.resize(300, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    RunEventsUntil([&] { return !view.Model().Listing(); });
    QSignalSpy opened(&view, &CTreeView::openRecording);
    const QModelIndex folder = view.Model().index(0, 0, view.Model().RecordingsRoot());
    view.Tree().expand(folder);
    for (const QModelIndex& index : {view.Model().index(0, 0, folder), folder})
    {
        const QPoint at = view.Tree().visualRect(index).center();
        QTest::mouseClick(view.Tree().viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(view.Tree().viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(view.Tree().viewport(), Qt::LeftButton, {}, at);
    }
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(opened.at(0).at(0).toString().toStdString(), dir.File("program") + "/a.mkv");
}
} // namespace
