// The file dialog: the rules of the returned path as tables, and the dialog
// driven on the offscreen platform.
#include "controls/CFileDialog.h"

#include "tests/support/TempDir.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QToolButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace ZORERODIDAZI;
using namespace ZORERODIDAZI::CustomFileDlgRules;

namespace
{
// One case of the extension rule: FilterExt draws an extension from the pattern, and
// AppendFilterExt adds it to the typed name if that has none and appending is on.
struct ExtRow
{
    const char* label;
    const char* typed;
    const char* pattern;
    bool append;
    const char* expected;
};

// An extension with a wildcard is passed over: "*.*;*.rec" yields rec, while "*.mp?" alone yields
// nothing and the name stays as typed. Only a point in the last part of the path counts as an
// extension, so "/home/a.b/clip" still gets one.
const ExtRow kExtRows[] = {
    {"NoExtensionGetsTheFilters", "clip", "*.avi", true, "clip.avi"},
    {"OwnExtensionIsKept", "clip.mpg", "*.avi", true, "clip.mpg"},
    {"AllFilesAddsNoStar", "clip", "*.*", true, "clip"},
    {"BareStarAddsNothing", "clip", "*", true, "clip"},
    {"FirstOfSeveral", "clip", "*.mkv;*.mbf", true, "clip.mkv"},
    {"FirstRealExtensionAfterAWildOne", "clip", "*.*;*.rec", true, "clip.rec"},
    {"WildcardInsideTheExtension", "clip", "*.mp?", true, "clip"},
    {"PointInAFolderName", "/home/a.b/clip", "*.avi", true, "/home/a.b/clip.avi"},
    {"PointAtTheEndGetsNoSecond", "clip.", "*.avi", true, "clip.avi"},
    {"AppendSwitchedOff", "clip", "*.avi", false, "clip"},
    {"NoPattern", "clip", "", true, "clip"},
};

class ExtensionRule : public ::testing::TestWithParam<ExtRow>
{
};

TEST_P(ExtensionRule, ANameWithoutExtensionGetsTheChosenFiltersFirstOne)
{
    const ExtRow& row = GetParam();
    EXPECT_EQ(AppendFilterExt(QString::fromUtf8(row.typed), FilterExt(QString::fromUtf8(row.pattern)), row.append),
              QString::fromUtf8(row.expected));
}

INSTANTIATE_TEST_SUITE_P(Table, ExtensionRule, ::testing::ValuesIn(kExtRows),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(SelectedExtension, IsTheTextAfterTheLastPointOfTheName)
{
    // Both kinds of slash end a folder name, so the point in "x.y\a" does not count. A name that
    // starts with its only point, like ".rec", is all extension.
    const std::pair<const char*, const char*> rows[] = {
        {"a.avi", "avi"},          {"a.tar.gz", "gz"}, {"a", ""},       {"a.", ""},
        {"/x.y/a", ""},            {"x.y\\a", ""},     {".rec", "rec"}, {"/r/loop.d/cam 1.mkv", "mkv"},
    };
    for (const auto& [path, ext] : rows)
        EXPECT_EQ(SelectedExt(QString::fromUtf8(path)), QString::fromUtf8(ext)) << path;
}

TEST(FilterString, SplitsIntoDescriptionAndPatternPairs)
{
    // Descriptions and patterns alternate between the bars. The double bar at the end closes the
    // list and must not produce a third, empty pair.
    const QList<FilterPair> pairs = ParseFilter("Recordings (*.rec;*.mkv)|*.rec;*.mkv|All files (*.*)|*.*||");
    ASSERT_EQ(pairs.size(), 2);
    EXPECT_EQ(pairs[0].description, "Recordings (*.rec;*.mkv)");
    EXPECT_EQ(pairs[0].pattern, "*.rec;*.mkv");
    EXPECT_EQ(pairs[1].pattern, "*.*");
    EXPECT_TRUE(ParseFilter("").isEmpty());
}

// Runs `step` once the event loop of the next modal dialog runs.
void WhenModal(std::function<void(QWidget*)> step)
{
    // The step is copied into the timer's function because it runs after WhenModal has returned.
    // It has to be queued before the call that opens the dialog, since that call blocks until the
    // dialog is closed.
    QTimer::singleShot(0, [step]
                       {
                           QWidget* modal = QApplication::activeModalWidget();
                           // The timer may fire before the dialog is up. The step is then queued
                           // again, and this repeats until a modal widget is there.
                           if (modal == nullptr)
                           {
                               WhenModal(step);
                               return;
                           }
                           step(modal);
                       });
}

QLineEdit* NameEdit(QWidget* dialog)
{
    // This is the object name Qt gives the line edit of its own widget-based dialog; a native
    // platform dialog has no such child, and the result would be null.
    return dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

// Three filters, addressed below by index 0 to 2. The second has two patterns, of which only the
// first supplies an extension.
const QString kFilter = QStringLiteral("AVI files|*.avi|Recordings|*.rec;*.mkv|All files|*.*||");

struct SaveRow
{
    const char* label;
    int filterIndex;
    const char* typed;
    const char* expectedName;
    // What GetFilterExt returns depends on the filter and not on the name: in AviKeepsOwn the path
    // ends in mpg while this stays avi. It is empty for the filter of all files.
    const char* expectedFilterExt;
};

const SaveRow kSaveRows[] = {
    {"Avi", 0, "export", "export.avi", "avi"},
    {"AviKeepsOwn", 0, "export.mpg", "export.mpg", "avi"},
    {"Recordings", 1, "cut", "cut.rec", "rec"},
    {"AllFiles", 2, "raw", "raw", ""},
};

class SaveDialog : public ::testing::TestWithParam<SaveRow>
{
};

TEST_P(SaveDialog, ReturnsThePathWithTheFilterExtensionRule)
{
    const SaveRow& row = GetParam();
    TempDir dir;
    // The current directory belongs to the whole process, so it is noted here and put back at the
    // end; otherwise later tests would run in this test's folder.
    const QString start = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir.Path())));
    // No start folder is given, so the dialog is expected to open in the current directory, and
    // the returned path must lie there.
    CCustomFileDlg dialog(false, QString(), QString(), CCustomFileDlg::kOverwritePrompt | CCustomFileDlg::kNoChangeDir,
                          kFilter);
    // The step may hold references to locals, because it runs inside DoModalEx while this function
    // is still active.
    WhenModal(
        [&](QWidget*)
        {
            dialog.selectNameFilter(dialog.nameFilters().at(row.filterIndex));
            QLineEdit* edit = NameEdit(&dialog);
            ASSERT_NE(edit, nullptr);
            edit->setText(QString::fromUtf8(row.typed));
            // Return in the name field accepts the dialog, which lets DoModalEx come back.
            QTest::keyClick(edit, Qt::Key_Return);
        });
    EXPECT_EQ(dialog.DoModalEx(), CCustomFileDlg::kIdOk);
    EXPECT_EQ(dialog.GetSelectedPath(), QDir(QString::fromStdString(dir.Path())).absoluteFilePath(row.expectedName));
    EXPECT_EQ(dialog.GetFilterExt(), QString::fromUtf8(row.expectedFilterExt));
    QDir::setCurrent(start);
}

INSTANTIATE_TEST_SUITE_P(Table, SaveDialog, ::testing::ValuesIn(kSaveRows),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(FileDialog, CancelReturnsCancelAndNoPath)
{
    CCustomFileDlg dialog(true, QString(), QString(), 0, kFilter);
    // Without this queued step nothing would close the dialog and DoModalEx would not return.
    WhenModal([&](QWidget*) { dialog.reject(); });
    EXPECT_EQ(dialog.DoModalEx(), CCustomFileDlg::kIdCancel);
    EXPECT_TRUE(dialog.GetSelectedPath().isEmpty());
}

TEST(FileDialog, FolderModeWithNothingSelectedReturnsTheFolderShown)
{
    TempDir dir;
    const QString folder = QString::fromStdString(dir.Path());
    CCustomFileDlg dialog(true, QString(), QString(), 0, kFilter);
    dialog.SetFolderMode(1);
    dialog.setDirectory(folder);
    WhenModal([&](QWidget*) { dialog.accept(); });
    EXPECT_EQ(dialog.DoModalEx(), CCustomFileDlg::kIdOk);
    // Both sides are made canonical, so that symbolic links in the path of the temporary folder or
    // a closing slash cannot make equal folders look different.
    EXPECT_EQ(QDir(dialog.GetSelectedPath()).canonicalPath(), QDir(folder).canonicalPath());
}

TEST(FileDialog, AMultipleSelectionIsWalkedNameByName)
{
    TempDir dir;
    const QDir folder(QString::fromStdString(dir.Path()));
    for (const char* name : {"a.rec", "b.rec"})
    {
        QFile file(folder.absoluteFilePath(name));
        // The files must really exist, because the dialog is opened with kFileMustExist. They can
        // stay empty and are closed when the QFile goes out of scope.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    CCustomFileDlg dialog(true, QString(), QString(), CCustomFileDlg::kAllowMultiSelect | CCustomFileDlg::kFileMustExist,
                          kFilter);
    dialog.setDirectory(folder);
    WhenModal(
        [&](QWidget*)
        {
            // The second filter, whose patterns include *.rec, fits both files.
            dialog.selectNameFilter(dialog.nameFilters().at(1));
            // Several names are entered each in quotes with a space between them, the form the
            // name field of Qt's dialog reads as a multiple selection.
            NameEdit(&dialog)->setText("\"a.rec\" \"b.rec\"");
            dialog.accept();
        });
    ASSERT_EQ(dialog.DoModalEx(), CCustomFileDlg::kIdOk);
    QString path;
    int position = 0;
    QStringList walked;
    // The position starts at 0 and is moved on by each call; false ends the walk.
    while (dialog.GetNextPathName(path, position))
        walked.push_back(QFileInfo(path).fileName());
    // Sorted because the test does not depend on the order in which the dialog lists the files.
    walked.sort();
    EXPECT_EQ(walked, (QStringList{"a.rec", "b.rec"}));
}

TEST(FileDialog, PastingAndFunctionKeysDoNotReachTheDialog)
{
    CCustomFileDlg dialog(false, QString(), QString(), 0, kFilter);
    dialog.show();
    QLineEdit* edit = NameEdit(&dialog);
    ASSERT_NE(edit, nullptr);
    edit->setText("name");
    edit->selectAll();
    // With the whole name selected and text on the clipboard, pasting would replace the name, and
    // cutting or deleting would empty the field. The unchanged text shows that none of the three
    // keys took effect.
    QApplication::clipboard()->setText("pasted");
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_X, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    EXPECT_EQ(edit->text(), "name");
    // An ordinary letter still gets through. It replaces the whole name, which also shows that the
    // selection outlived the blocked keys.
    QTest::keyClick(edit, Qt::Key_A);
    EXPECT_EQ(edit->text(), "a");
    dialog.hide();
}

struct FolderRow
{
    const char* label;
    const char* typed;
    bool created;
    // Kept apart from created because of the row Taken: the request is refused, yet the folder is
    // there afterwards since the test made it.
    bool existsAfter;
};

class NewFolder : public ::testing::TestWithParam<FolderRow>
{
};

TEST_P(NewFolder, IsMadeOnlyInsideTheFolderShown)
{
    const FolderRow& row = GetParam();
    TempDir dir;
    const QDir folder(QString::fromStdString(dir.Path()));
    // The dialog shows sub and not the temporary folder itself, so "../escape" would land in a
    // place the test owns and can look at afterwards.
    ASSERT_TRUE(folder.mkdir("sub"));
    ASSERT_TRUE(folder.mkdir("sub/Taken"));
    CCustomFileDlg dialog(false, QString(), QString(), 0, kFilter);
    dialog.setDirectory(folder.absoluteFilePath("sub"));
    dialog.show();
    bool faultShown = false;
    // The name dialog, then (for a refused name) the message, then the file
    // dialog is closed.
    WhenModal(
        [&](QWidget* nameDialog)
        {
            auto* edit = nameDialog->findChild<QLineEdit*>(QStringLiteral("folderName"));
            ASSERT_NE(edit, nullptr);
            EXPECT_EQ(edit->text(), "New Folder");
            edit->setText(QString::fromUtf8(row.typed));
            // Queued before the name dialog is accepted: a refused name opens the message box,
            // whose own event loop then runs this step. For an accepted name no box comes, and a
            // queued step would go on waiting for one.
            if (!row.created)
                WhenModal(
                    [&](QWidget* message)
                    {
                        // The cast makes sure that the modal widget is the message box and not the
                        // name dialog.
                        auto* box = qobject_cast<QMessageBox*>(message);
                        ASSERT_NE(box, nullptr);
                        EXPECT_EQ(box->text(), "Folder creation fault");
                        EXPECT_EQ(box->windowTitle(), "Error");
                        faultShown = true;
                        box->accept();
                    });
            static_cast<QDialog*>(nameDialog)->accept();
        });
    auto* button = dialog.findChild<QToolButton*>(QStringLiteral("createNewFolderButton"));
    ASSERT_NE(button, nullptr);
    // The click returns only after the name dialog and a possible message are closed, so
    // faultShown can be checked straight away.
    button->click();
    EXPECT_EQ(faultShown, !row.created);
    // The typed text is resolved against sub, so for "../escape" this looks in the folder above,
    // as the check on "escape" below does directly.
    EXPECT_EQ(QDir(folder.absoluteFilePath("sub")).exists(QString::fromUtf8(row.typed)), row.existsAfter);
    EXPECT_FALSE(folder.exists("escape"));
    dialog.hide();
}

// Parent and Nested are refused because the text is a path and not a plain name, Taken because the
// folder already exists.
INSTANTIATE_TEST_SUITE_P(Table, NewFolder,
                         ::testing::Values(FolderRow{"Plain", "Evidence", true, true},
                                           FolderRow{"Parent", "../escape", false, false},
                                           FolderRow{"Nested", "a/b", false, false},
                                           FolderRow{"Taken", "Taken", false, true}),
                         [](const auto& info) { return std::string(info.param.label); });
} // namespace
