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
    view.List().setCurrentIndex(view.Model().index(3, 0));
    view.OkButton().click();
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(opened.at(0).at(0).toString().toStdString(), dir.File("loop") + "\\" + spec.recordings[0].name);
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
