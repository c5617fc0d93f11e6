// The resource tree's model over temporary folders and a settings
// database: the recordings root and its folders, the files of each folder
// in their groups, the folder commands with sqlite3 reading what they
// wrote, and listings stopped by listing the folder again.
#include "app/CResourceTreeModel.h"

#include "app/CSettingsDatabase.h"
#include "db/CDBLocalLink.h"
#include "tests/app/ListingWait.h"
#include "tests/app/SettingsDbTestUtil.h"
#include "tests/support/Oracle.h"

#include <QMimeData>

#include <gtest/gtest.h>

#include <filesystem>

namespace
{
// Answers the model's prompts at once from preset fields and records them, so no window opens.
// Both kinds of prompt go into one list as "caption|text", which makes asked.back() the latest
// prompt of either kind.
class CAnswers : public CResourcePrompts
{
public:
    bool Confirm(const std::string& caption, const std::string& text) override
    {
        asked.push_back(caption + "|" + text);
        return yes;
    }
    void Inform(const std::string& caption, const std::string& text) override
    {
        asked.push_back(caption + "|" + text);
    }
    // An empty string stands for a choice the operator gave up; adding a folder must then write
    // nothing.
    std::string ChooseFolder() override { return folder; }
    bool yes = false;
    std::string folder;
    std::vector<std::string> asked;
};

class ResourceTreeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QB_REQUIRE_TOOLS("sqlite3");
        m_db = m_dir.File("config.dat");
        // Opening creates the file with its schema through m_link. This object ends with SetUp(),
        // but the link stays open and is what the models use afterwards.
        CSettingsDatabase db(m_link, m_notifier);
        ASSERT_TRUE(db.OpenSettingsDatabase(m_db));
        m_program = m_dir.Path() + "/program/";
        std::filesystem::create_directories(m_program);
        WriteFileText(m_program + "own.mkv", "x");
        WriteFileText(m_program + "own.rec", "x");
    }
    // Files arrive through the event loop after Rebuild() has returned, so the rows of a folder
    // may be counted only once Listing() is false.
    std::unique_ptr<CResourceTreeModel> Built()
    {
        auto model = std::make_unique<CResourceTreeModel>(&m_link, m_program);
        model->Rebuild();
        RunEventsUntil([&] { return !model->Listing(); });
        return model;
    }
    // The display texts of the children in row order; an invalid parent gives the top level.
    static std::vector<std::string> Texts(CResourceTreeModel& model, const QModelIndex& parent)
    {
        std::vector<std::string> out;
        for (int r = 0; r < model.rowCount(parent); ++r)
            out.push_back(model.data(model.index(r, 0, parent)).toString().toStdString());
        return out;
    }
    // The path is returned without a trailing slash, while the model shows folders with one. Tests
    // therefore add "/" when they compare.
    std::string MakeFolder(const std::string& name, std::initializer_list<const char*> files)
    {
        const std::string path = m_dir.Path() + "/" + name;
        std::filesystem::create_directories(path);
        for (const char* file : files)
            WriteFileText(path + "/" + file, "x");
        return path;
    }

    // Declared first and so destroyed last: the link on the database inside this folder is gone
    // before the folder is.
    TempDir m_dir;
    std::string m_db;
    std::string m_program;
    CRecordingNotifier m_notifier;
    CDBLocalLink m_link;
};

TEST_F(ResourceTreeTest, RootFoldersAndFilesInOrder)
{
    // Created out of order and with one foreign extension. The expected rows are a.rec, b.mkv,
    // c.mbf: grouped by type, with x.txt left out.
    const std::string a = MakeFolder("a", {"b.mkv", "a.rec", "c.mbf", "x.txt"});
    const std::string missing = m_dir.Path() + "/gone";
    // The same folder goes in twice, once without and once with the slash. Both rows must show,
    // with one slash each: the path is completed where it lacks one, and duplicates are not
    // merged.
    Sqlite(m_db, "INSERT INTO T_FOLDER_SOURCE (FOLDER_NAME) VALUES ('" + a +
                     "');"
                     "INSERT INTO T_FOLDER_SOURCE (FOLDER_NAME) VALUES ('" +
                     missing +
                     "/');"
                     "INSERT INTO T_FOLDER_SOURCE (FOLDER_NAME) VALUES ('" +
                     a + "/');");
    auto model = Built();
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(Texts(*model, {}), (std::vector<std::string>{"Recordings"}));
    const QModelIndex root = model->RecordingsRoot();
    EXPECT_EQ(model->ItemAt(root)->kind, kResourceRecordingsRoot);
    EXPECT_EQ(Texts(*model, root), (std::vector<std::string>{m_program, a + "/", missing + "/", a + "/"}));
    const S_RESOURCE_ITEM* own = model->ItemAt(model->index(0, 0, root));
    EXPECT_EQ(own->kind, kResourceFolder);
    EXPECT_EQ(own->id, 0);
    EXPECT_EQ(Texts(*model, model->index(0, 0, root)), (std::vector<std::string>{"own.rec", "own.mkv"}));
    const QModelIndex folderA = model->index(1, 0, root);
    // Table folders carry their row's id, while the program's own folder has no row and uses 0.
    // The first insert has the smallest id, hence MIN.
    EXPECT_EQ(model->ItemAt(folderA)->id,
              std::stoi(Sqlite(m_db, "SELECT MIN(FOLDER_SOURCE_ID) FROM T_FOLDER_SOURCE;")));
    EXPECT_EQ(Texts(*model, folderA), (std::vector<std::string>{"a.rec", "b.mkv", "c.mbf"}));
    EXPECT_EQ(model->rowCount(model->index(2, 0, root)), 0); // a folder that is gone stays, empty
    const S_RESOURCE_ITEM* file = model->ItemAt(model->index(1, 0, folderA));
    EXPECT_EQ(file->kind, kResourceRecording);
    EXPECT_EQ(file->path, a + "/b.mkv");
    // mimeData() hands the object over to its caller, so it is owned here.
    std::unique_ptr<QMimeData> mime(model->mimeData({model->index(1, 0, folderA)}));
    ASSERT_NE(mime, nullptr);
    EXPECT_EQ(mime->data(kResourceItemMimeType).toStdString(), "7\n0\n" + a + "/b.mkv");
    EXPECT_EQ(model->mimeData({folderA}), nullptr); // folders are not dragged
}

TEST_F(ResourceTreeTest, CommandsOfferedPerKind)
{
    struct Row
    {
        int32_t kind;
        std::vector<int> commands;
    };
    // Written as plain numbers and not as the model's constants, so a changed command code fails
    // here. The vectors are compared whole, so order counts too.
    const Row rows[] = {{kResourceRecordingsRoot, {5118, 0, 5012}},
                        {kResourceFolder, {5119, 0, 5012}},
                        {kResourceRecording, {5012}}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.kind);
        EXPECT_EQ(CResourceTreeModel::CommandsFor(row.kind), row.commands);
    }
    EXPECT_EQ(CResourceTreeModel::CommandText(5118), "Add new folder");
    EXPECT_EQ(CResourceTreeModel::CommandText(5119), "Delete folder");
    EXPECT_EQ(CResourceTreeModel::CommandText(5012), "Refresh");
}

TEST_F(ResourceTreeTest, AddAndDeleteFoldersWriteTheTable)
{
    // The apostrophe would break an SQL statement that did not quote the name. "y.REC" checks that
    // an extension in capitals still puts the file in the first group, ahead of z.mbf.
    const std::string added = MakeFolder("it's here", {"z.mbf", "y.REC"});
    auto model = Built();
    const QModelIndex root = model->RecordingsRoot();
    CAnswers answers;

    answers.folder = "";
    // True means that the command was handled, not that something changed: with no folder chosen
    // the table stays empty.
    EXPECT_TRUE(model->RunCommand(root, CResourceTreeModel::kCmdAddFolder, answers));
    EXPECT_EQ(Sqlite(m_db, "SELECT COUNT(*) FROM T_FOLDER_SOURCE;"), "0");

    answers.folder = added;
    EXPECT_TRUE(model->RunCommand(root, CResourceTreeModel::kCmdAddFolder, answers));
    EXPECT_TRUE(model->RunCommand(root, CResourceTreeModel::kCmdAddFolder, answers)); // twice: two rows
    RunEventsUntil([&] { return !model->Listing(); });
    EXPECT_EQ(Sqlite(m_db, "SELECT FOLDER_SOURCE_ID || '|' || FOLDER_NAME FROM T_FOLDER_SOURCE ORDER BY 1;"),
              "1|" + added + "\n2|" + added);
    ASSERT_EQ(model->rowCount(root), 3);
    // Row 0 is the program's folder, so the table's rows start at 1. This index still holds after
    // the declined delete below, but must not be used once its row has been removed.
    const QModelIndex first = model->index(1, 0, root);
    EXPECT_EQ(model->ItemAt(first)->id, 1);
    EXPECT_EQ(model->ItemAt(model->index(2, 0, root))->id, 2);
    EXPECT_EQ(Texts(*model, first), (std::vector<std::string>{"y.REC", "z.mbf"}));

    // Delete: refused for the program's folder, asked for the others.
    EXPECT_TRUE(model->RunCommand(model->index(0, 0, root), CResourceTreeModel::kCmdDeleteFolder, answers));
    EXPECT_EQ(answers.asked.back(), "Delete folder!|This folder cannot be deleted from resources view.");
    answers.yes = false;
    EXPECT_TRUE(model->RunCommand(first, CResourceTreeModel::kCmdDeleteFolder, answers));
    EXPECT_EQ(answers.asked.back(),
              "Delete folder!|Do you really want to remove this folder from resources view?");
    EXPECT_EQ(Sqlite(m_db, "SELECT COUNT(*) FROM T_FOLDER_SOURCE;"), "2");
    answers.yes = true;
    EXPECT_TRUE(model->RunCommand(first, CResourceTreeModel::kCmdDeleteFolder, answers));
    // Both rows name the same folder, so id 2 being left shows that the delete goes by id and not
    // by name.
    EXPECT_EQ(Sqlite(m_db, "SELECT FOLDER_SOURCE_ID FROM T_FOLDER_SOURCE;"), "2");
    ASSERT_EQ(model->rowCount(root), 2);
    EXPECT_EQ(model->ItemAt(model->index(1, 0, root))->id, 2);
    // False, since deleting is not among the commands of the recordings root.
    EXPECT_FALSE(model->RunCommand(root, CResourceTreeModel::kCmdDeleteFolder, answers));

    // A rebuild reads the table again.
    auto again = Built();
    EXPECT_EQ(Texts(*again, again->RecordingsRoot()), (std::vector<std::string>{m_program, added + "/"}));
}

TEST_F(ResourceTreeTest, RefreshListsAgainAndStopsTheListingUnderWay)
{
    const std::string big = MakeFolder("big", {});
    for (int i = 0; i < 3000; ++i)
        WriteFileText(big + "/f" + std::to_string(i) + ".rec", "");
    Sqlite(m_db, "INSERT INTO T_FOLDER_SOURCE (FOLDER_NAME) VALUES ('" + big + "');");
    // Built by hand, as Built() would wait for the listing to finish and leave nothing under way
    // to interrupt.
    CResourceTreeModel model(&m_link, m_program);
    model.Rebuild();
    const QModelIndex root = model.RecordingsRoot();
    const QModelIndex folder = model.index(1, 0, root);
    CAnswers answers;
    // Listed again while its first listing is under way: its pages must not add up.
    for (int i = 0; i < 3; ++i)
    {
        // A single pass lets the running listing deliver some of its results before the next
        // refresh cuts it short.
        QCoreApplication::processEvents();
        EXPECT_TRUE(model.RunCommand(folder, CResourceTreeModel::kCmdRefresh, answers));
    }
    RunEventsUntil([&] { return !model.Listing(); });
    // Exactly the number of files: a late page of a stopped listing would push it above 3000.
    EXPECT_EQ(model.rowCount(folder), 3000);
    WriteFileText(big + "/new.mkv", "");
    EXPECT_TRUE(model.RunCommand(folder, CResourceTreeModel::kCmdRefresh, answers));
    RunEventsUntil([&] { return !model.Listing(); });
    ASSERT_EQ(model.rowCount(folder), 3001);
    // The 3000 .rec files take rows 0 to 2999, so the one .mkv file comes last, at row 3000.
    EXPECT_EQ(model.data(model.index(3000, 0, folder)).toString(), "new.mkv");

    // Refresh on a file rebuilds the whole tree.
    EXPECT_TRUE(model.RunCommand(model.index(0, 0, folder), CResourceTreeModel::kCmdRefresh, answers));
    RunEventsUntil([&] { return !model.Listing(); });
    // The indexes are fetched anew, since the rebuild replaced the items that `root` and `folder`
    // pointed to.
    EXPECT_EQ(model.rowCount(model.index(1, 0, model.RecordingsRoot())), 3001);
}

TEST_F(ResourceTreeTest, DeletingTheModelWhileListingIsSafe)
{
    const std::string big = MakeFolder("big", {});
    for (int i = 0; i < 2000; ++i)
        WriteFileText(big + "/f" + std::to_string(i) + ".mkv", "");
    Sqlite(m_db, "INSERT INTO T_FOLDER_SOURCE (FOLDER_NAME) VALUES ('" + big + "');");
    // Round n destroys the model after n event passes, so it goes away at different stages: at
    // once after Rebuild(), and with results possibly on their way.
    for (int round = 0; round < 5; ++round)
    {
        auto model = std::make_unique<CResourceTreeModel>(&m_link, m_program);
        model->Rebuild();
        for (int i = 0; i < round; ++i)
            QCoreApplication::processEvents();
        model.reset();
    }
    QCoreApplication::processEvents(); // results posted to a model that is gone are never delivered
}
} // namespace
