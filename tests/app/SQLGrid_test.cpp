// The database-driven grid over a real "config.dat" (its schema and seed
// rows made by the settings database), read back with the sqlite3 tool:
// every cell kind loaded and saved, the address check, protected cells,
// hostile specification rows, the source and sequence editors, the "SAP"
// page of the settings dialog, and keyboard use.
#include "app/ui/CSQLGrid.h"

#include "app/CSettingsDatabase.h"
#include "app/ui/CDLangOptions.h"
#include "app/ui/CDSeqEdit.h"
#include "app/ui/CDStreamEdit.h"
#include "app/ui/CSettingsDlg.h"
#include "db/CDBLocalLink.h"
#include "db/CDBRecord.h"
#include "db/ProtectedCells.h"
#include "media/OverlaySettings.h"
#include "tests/app/SettingsDbTestUtil.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace
{
// A table with one column per cell kind and specification 90 over it.
const char* const kKindsFixture =
    "CREATE TABLE T_KINDS (ID INTEGER PRIMARY KEY, E TEXT, N INTEGER, C INTEGER, L INTEGER, I TEXT, H TEXT, "
    "P1 TEXT, P2 TEXT, RO TEXT);"
    "INSERT INTO T_KINDS VALUES (1,'hello',42,1,2,'10.0.0.1','hid','old1','old2','fixed');"
    "INSERT INTO t_common_dict VALUES (900,1,'One'),(900,2,'Two'),(900,3,'Three');"
    "INSERT INTO T_GRID_SPEC VALUES (90,0,'!key!','ID','T_KINDS','KW','0',NULL);"
    "INSERT INTO T_GRID_SPEC VALUES (90,1,'Text','E','T_KINDS','EW','<new>',NULL);"
    "INSERT INTO T_GRID_SPEC VALUES (90,2,'Number','N','T_KINDS','NW','7',NULL);"
    "INSERT INTO T_GRID_SPEC VALUES (90,3,'Check','C','T_KINDS','CW','1',NULL);"
    "INSERT INTO T_GRID_SPEC VALUES (90,4,'List','L','T_KINDS','LW','3',"
    "'SELECT DICT_VALUE, DICT_DESCR FROM t_common_dict WHERE DICT_ID=900');"
    "INSERT INTO T_GRID_SPEC VALUES (90,5,'Address','I','T_KINDS','IW','0.0.0.0',NULL);"
    "INSERT INTO T_GRID_SPEC VALUES (90,6,'Hidden','H','T_KINDS','H','#VAR',NULL);"
    "INSERT INTO T_GRID_SPEC VALUES (90,7,'Cipher','P1','T_KINDS','P1W','',NULL);"
    "INSERT INTO T_GRID_SPEC VALUES (90,8,'Hash','P2','T_KINDS','P2W','',NULL);"
    "INSERT INTO T_GRID_SPEC VALUES (90,9,'Fixed','RO','T_KINDS','ER','x',NULL);";

// With QB_GRID_SCREENSHOTS naming a folder, a picture of the widget as
// shown goes there, to be looked at.
void Screenshot(QWidget& widget, const char* name)
{
    // An unset variable ends the call before anything is shown, so an ordinary run doesn't open
    // the widget for a picture.
    const char* folder = std::getenv("QB_GRID_SCREENSHOTS");
    if (folder == nullptr)
        return;
    // The grab comes after the wait so that the widget has been laid out and painted at its shown
    // size. The result is dropped on purpose: a window that is never exposed costs a picture, not
    // the test.
    widget.show();
    (void)QTest::qWaitForWindowExposed(&widget);
    // A failed save, say into a folder that doesn't exist, is silent too.
    widget.grab().save(QString::fromLocal8Bit(folder) + "/" + name);
}

// The grid's open editor of a type: closed ones are hidden until deleted.
template <typename T>
T* OpenEditor(CSQLGrid& grid)
{
    // Item views make their editors children of the viewport, so the search starts there and not
    // at the grid. A widget counts as visible only when its window is shown, so the caller must
    // show the window first or this finds nothing.
    for (T* editor : grid.viewport()->findChildren<T*>())
        if (editor->isVisible())
            return editor;
    // Callers assert on the pointer before they type into it.
    return nullptr;
}

// Model rows of specification 90, in the order of the second column of its T_GRID_SPEC rows.
// Hidden rows keep their numbers, so kKey is 0 and kFixed is 9. A row put into the fixture must be
// put in at the same place here, or the tests after it address the wrong cells.
enum Row
{
    kKey,
    kText,
    kNumber,
    kCheck,
    kList,
    kAddress,
    kHidden,
    kCipher,
    kHash,
    kFixed
};

// Gives each test its own folder and database, so ids start afresh and no test sees rows of
// another. Edits go through the program's link, while checks read the file with the sqlite3 tool.
class SQLGridTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QB_REQUIRE_TOOLS("sqlite3");
        path = dir.File("config.dat");
        // The settings object lives only through SetUp, but the link it opened is a member and
        // serves the grids and dialogs of the test.
        CSettingsDatabase db(link, notifier);
        ASSERT_TRUE(db.OpenSettingsDatabase(path));
        // The fixture inserts into T_GRID_SPEC and t_common_dict, so it can run only after the
        // database was opened and its schema made. The tool prints nothing for statements that
        // succeed, so any text here is an error.
        ASSERT_EQ(Sql(kKindsFixture), "");
    }
    // The tool opens the file on its own connection, so it sees what was committed and not what an
    // open transaction of the link still holds.
    std::string Sql(const std::string& sql) { return Sqlite(path, sql); }
    // Holds the schema and the rows of every table, so comparing two dumps also catches a change
    // or a dropped table outside the one being edited.
    std::string Dump() { return Sql(".dump"); }

    // Loads specification `grid` over the row of `select` (or a new row).
    bool Load(CSQLGrid& grid, unsigned gridId, const char* select, bool newRow,
              const CSQLGrid::Variables* variables = nullptr)
    {
        // The record is gone when this function returns, while tests call Save later. Whatever
        // Save needs from the row must be taken over during the grid's Load.
        CDBRecord record(&link);
        if (select != nullptr)
        {
            // The statement is passed as an argument, not as the format, so a percent sign in it
            // would stay plain text. EXPECT is used because ASSERT can't return from a function
            // that yields a bool. A query that finds no row is still kDBOk.
            EXPECT_EQ(record.Query("%s", select), kDBOk);
        }
        // Set before loading, so a message raised by Load is caught as well. Caption and text are
        // joined by a bar, and a test can compare both as one string.
        grid.SetMessageSink([this](const QString& caption, const QString& text)
                            { messages.push_back((caption + "|" + text).toStdString()); });
        return grid.Load(&link, gridId, &record, newRow, variables);
    }
    static void Set(CSQLGrid& grid, int row, const QString& text)
    {
        ASSERT_TRUE(grid.Model()->setData(grid.ValueIndex(row), text));
    }
    // Reads the display text, so a list cell gives its description, such as 'Two' for a stored 2,
    // and a protected cell gives an empty string.
    static QString Shown(CSQLGrid& grid, int row) { return grid.ValueIndex(row).data().toString(); }

    // Members are destroyed in reverse order, so the link is closed before the folder with its
    // database is removed, and the notifier outlives the link that was opened with it.
    TempDir dir;
    std::string path;
    CRecordingNotifier notifier;
    CDBLocalLink link;
    std::vector<std::string> messages;
};

// The cases fix how loosely the letters are read. 'WP2' equals 'P2W', so order doesn't matter
// there; 'LKW' stays a list despite the K; 'P21' takes only the first digit as its variant. Empty
// or unknown text falls back to a read-only text cell, and so does 'RW', in spite of its W.
TEST_F(SQLGridTest, CellAttributesNameKindAccessAndVariant)
{
    struct Case
    {
        const char* attr;
        char kind;
        bool writable;
        int variant;
    } cases[] = {
        {"KW", 'K', true, 1},   {"EW", 'E', true, 1},  {"NW", 'N', true, 1},   {"CW", 'C', true, 1},
        {"LW", 'L', true, 1},   {"IW", 'I', true, 1},  {"H", 'H', false, 1},   {"P1W", 'P', true, 1},
        {"P2W", 'P', true, 2},  {"WP2", 'P', true, 2}, {"", 'E', false, 1},    {"RW", 'E', false, 1},
        {"xyz", 'E', false, 1}, {"LKW", 'L', true, 1}, {"P21", 'P', false, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.attr);
        const GridCellAttr attr = ParseCellAttr(c.attr);
        EXPECT_EQ(attr.kind, c.kind);
        EXPECT_EQ(attr.writable, c.writable);
        EXPECT_EQ(attr.variant, c.variant);
    }
}

TEST_F(SQLGridTest, EveryKindLoadsAndSavesItsColumn)
{
    CSQLGrid grid;
    ASSERT_TRUE(Load(grid, 90, "SELECT * FROM T_KINDS WHERE ID=1", false));
    // Hidden rows are counted, which is what lets the Row values serve as model rows.
    ASSERT_EQ(grid.Model()->rowCount(), 10);
    EXPECT_EQ(grid.Model()->index(kText, 0).data().toString(), "Text");
    EXPECT_EQ(Shown(grid, kText), "hello");
    EXPECT_EQ(Shown(grid, kNumber), "42");
    // A check cell keeps its state under the check role, so the display text used by Shown
    // wouldn't tell.
    EXPECT_EQ(grid.ValueIndex(kCheck).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(Shown(grid, kList), "Two");
    EXPECT_EQ(grid.Model()->Rows()[kList].choices, QStringList({"One", "Two", "Three"}));
    EXPECT_EQ(Shown(grid, kAddress), "10.0.0.1");
    EXPECT_EQ(Shown(grid, kCipher), "") << "protected cells never show the stored value";
    EXPECT_EQ(Shown(grid, kHash), "");
    EXPECT_TRUE(grid.isRowHidden(kKey));
    EXPECT_TRUE(grid.isRowHidden(kHidden));
    EXPECT_FALSE(grid.isRowHidden(kText));
    // Attribute 'ER' has no W, so the cell is shown but can't be edited. Column 0 holds the
    // caption and isn't editable even where the value beside it is.
    EXPECT_FALSE(grid.Model()->flags(grid.ValueIndex(kFixed)) & Qt::ItemIsEditable);
    EXPECT_TRUE(grid.Model()->flags(grid.ValueIndex(kText)) & Qt::ItemIsEditable);
    EXPECT_FALSE(grid.Model()->flags(grid.Model()->index(kText, 0)) & Qt::ItemIsEditable);

    // The apostrophe would end an SQL literal that was pasted in unquoted, and the semicolon would
    // then end the statement.
    Set(grid, kText, "it's; world");
    Set(grid, kNumber, "-3");
    ASSERT_TRUE(grid.Model()->setData(grid.ValueIndex(kCheck), Qt::Unchecked, Qt::CheckStateRole));
    Set(grid, kList, "Three");
    Set(grid, kAddress, "255.255.255.255");
    Set(grid, kCipher, "cam-secret");
    ASSERT_TRUE(grid.Save());
    EXPECT_TRUE(messages.empty());
    // P1 is left out because its stored form isn't the typed text. Unchecked is stored as 0 and
    // 'Three' as its value 3, while the hidden, hash and read-only columns keep what the fixture
    // gave them.
    EXPECT_EQ(Sql("SELECT ID,E,N,C,L,I,H,P2,RO FROM T_KINDS;"),
              "1|it's; world|-3|0|3|255.255.255.255|hid|old2|fixed");
    std::string revealed;
    ASSERT_TRUE(RevealCellText(Sql("SELECT P1 FROM T_KINDS;"), &revealed));
    EXPECT_EQ(revealed, "cam-secret") << "a camera password stays readable by the program";

    // A P2 cell stores a salted hash that compares with the password.
    CSQLGrid again;
    // A second grid reads the saved row afresh. Only the hash cell is filled in, so the cipher
    // cell is empty when Save runs.
    ASSERT_TRUE(Load(again, 90, "SELECT * FROM T_KINDS WHERE ID=1", false));
    Set(again, kHash, "operator");
    ASSERT_TRUE(again.Save());
    const std::string hash = Sql("SELECT P2 FROM T_KINDS;");
    // 32 hex digits are 16 bytes of salt and 64 are the 32 bytes of a SHA-256 result. The number
    // in the second field isn't fixed here, so it can change without breaking the test.
    EXPECT_TRUE(std::regex_match(hash, std::regex("pbkdf2-sha256\\$[0-9]+\\$[0-9a-f]{32}\\$[0-9a-f]{64}")))
        << hash;
    EXPECT_TRUE(CellPasswordMatches(hash, "operator"));
    EXPECT_EQ(Sql("SELECT E FROM T_KINDS;"), "it's; world") << "an empty P1 cell keeps the stored value";
    ASSERT_TRUE(RevealCellText(Sql("SELECT P1 FROM T_KINDS;"), &revealed));
    EXPECT_EQ(revealed, "cam-secret");
}

TEST_F(SQLGridTest, AddressCellsAcceptWhatTheAddressParserTakes)
{
    struct Case
    {
        const char* name;
        const char* text;
        bool accepted;
    } cases[] = {
        {"broadcast", "255.255.255.255", true},
        {"any", "0.0.0.0", true},
        {"plain", "192.168.1.20", true},
        {"short form", "10.1", true},
        {"octet too large", "256.1.1.1", false},
        {"a name", "camera.local", false},
        {"empty", "", false},
        {"five parts", "1.2.3.4.5", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        messages.clear();
        const std::string before = Dump();
        CSQLGrid grid;
        ASSERT_TRUE(Load(grid, 90, "SELECT * FROM T_KINDS WHERE ID=1", false));
        // A valid edit in a row ahead of the address. If cells were written one by one as they
        // were checked, this text would reach the table before the address is refused, and the
        // dumps would differ.
        Set(grid, kText, "changed");
        Set(grid, kAddress, c.text);
        EXPECT_EQ(grid.Save(), c.accepted);
        if (c.accepted)
        {
            EXPECT_TRUE(messages.empty());
            // The text is stored as typed: '10.1' stays '10.1' and isn't spelled out as four
            // numbers.
            EXPECT_EQ(Sql("SELECT I FROM T_KINDS;"), c.text);
        }
        else
        {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0], std::string("Data validation|'") + c.text + "' is not valid IP address");
            EXPECT_EQ(Dump(), before) << "nothing written";
            // The refused cell becomes current, so the user is taken to what has to be mended.
            EXPECT_EQ(grid.currentIndex(), grid.ValueIndex(kAddress));
        }
    }
}

TEST_F(SQLGridTest, ListCellsShowAndStoreChoices)
{
    {
        // A stored value matching no choice shows the first; saved as its value.
        ASSERT_EQ(Sql("UPDATE T_KINDS SET L=99;"), "");
        CSQLGrid grid;
        ASSERT_TRUE(Load(grid, 90, "SELECT * FROM T_KINDS WHERE ID=1", false));
        // 99 is not among the values 1 to 3, so the first choice stands in for it. Saving without
        // any edit then writes 1 over the 99.
        EXPECT_EQ(Shown(grid, kList), "One");
        ASSERT_TRUE(grid.Save());
        EXPECT_EQ(Sql("SELECT L FROM T_KINDS;"), "1");
    }
    {
        // A text that is no choice is refused.
        const std::string before = Dump();
        CSQLGrid grid;
        ASSERT_TRUE(Load(grid, 90, "SELECT * FROM T_KINDS WHERE ID=1", false));
        // The model accepts the text; the look-up among the choices fails only on Save.
        Set(grid, kList, "Four");
        EXPECT_FALSE(grid.Save());
        EXPECT_EQ(messages, std::vector<std::string>{"Data validation|Missing value!"});
        EXPECT_EQ(Dump(), before);
    }
}

TEST_F(SQLGridTest, ANewRowTakesDefaultsAndVariablesAndLetsTheKeyBeAssigned)
{
    CSQLGrid grid;
    const CSQLGrid::Variables variables{{"#VAR", "from variable"}};
    // No query is run, so the record is empty and every value comes from the defaults in the
    // specification. The default '#VAR' is replaced by the variable of that name.
    ASSERT_TRUE(Load(grid, 90, nullptr, true, &variables));
    EXPECT_EQ(Shown(grid, kText), "<new>");
    EXPECT_EQ(Shown(grid, kList), "Three");
    EXPECT_EQ(Shown(grid, kHidden), "from variable");
    EXPECT_EQ(grid.ValueIndex(kCheck).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    ASSERT_TRUE(grid.Save());
    // quote() prints NULL for a missing value, where plain output would look the same as an empty
    // text. Protected cells left empty are stored as NULL in a new row. The new key is 2, the next
    // after 1, and not the '0' given as its default. The read-only column still receives its
    // default x.
    EXPECT_EQ(
        Sql("SELECT ID,E,N,C,L,I,H,quote(P1),quote(P2),RO FROM T_KINDS ORDER BY ID;"),
        "1|hello|42|1|2|10.0.0.1|hid|'old1'|'old2'|fixed\n2|<new>|7|1|3|0.0.0.0|from variable|NULL|NULL|x");
    // Without a row to edit nothing loads.
    CSQLGrid none;
    // The query succeeds but finds no row, and newRow is false, so there is nothing to edit. The
    // grid stays empty and Save must refuse it rather than write a row.
    EXPECT_FALSE(Load(none, 90, "SELECT * FROM T_KINDS WHERE ID=77", false));
    EXPECT_EQ(none.Model()->rowCount(), 0);
    EXPECT_FALSE(none.Save());
}

// Each case puts SQL into one field of a specification row. Such a row still loads, but Save must
// return false and leave the whole database as it was.
TEST_F(SQLGridTest, HostileSpecificationRowsChangeNothing)
{
    struct Case
    {
        const char* name;
        const char* column;
        const char* table;
        const char* attr;
        const char* selections;
    } cases[] = {
        {"a statement in the column", "E=E; DELETE FROM T_SOURCE; --", "T_KINDS", "EW", nullptr},
        {"quotes in the column", "E\"='x' WHERE 1; DROP TABLE T_SOURCE; --", "T_KINDS", "EW", nullptr},
        {"a single quote in the column", "E'x", "T_KINDS", "EW", nullptr},
        {"a statement in the table", "E", "T_KINDS SET E=1; DELETE FROM T_SOURCE; --", "EW", nullptr},
        {"a delete as the choices", "L", "T_KINDS", "LW", "DELETE FROM T_SOURCE"},
        {"a delete behind the choices", "L", "T_KINDS", "LW",
         "SELECT DICT_VALUE, DICT_DESCR FROM t_common_dict WHERE DICT_ID=900; DELETE FROM T_SOURCE"},
        {"a drop behind a comment", "L", "T_KINDS", "LW", "SELECT 1,'One' /* x */; DROP TABLE T_SOURCE"},
    };
    // A delete on an empty table would leave no trace, so there has to be a row to lose.
    ASSERT_EQ(Sql("INSERT INTO T_SOURCE (SOURCE_NAME) VALUES ('kept');"), "");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        messages.clear();
        // Removes the specification of the case before, so that grid 91 holds only the two rows
        // inserted next.
        ASSERT_EQ(Sql("DELETE FROM T_GRID_SPEC WHERE GRID_ID=91;"), "");
        CDBRecord insert(&link);
        // %Q writes a text as a quoted literal with its quotes doubled, and a null pointer as
        // NULL. The hostile text is thus stored as data and can take effect only when the grid
        // uses it. The key row names the same table as the hostile row.
        ASSERT_EQ(
            insert.Query("INSERT INTO T_GRID_SPEC VALUES (91,0,'!key!','ID',%Q,'KW','0',NULL);", c.table),
            kDBOk);
        ASSERT_EQ(insert.Query("INSERT INTO T_GRID_SPEC VALUES (91,1,'Hostile',%Q,%Q,%Q,'1',%Q);", c.column,
                               c.table, c.attr, c.selections),
                  kDBOk);
        // Taken after the specification rows went in, so only Load and Save can make a difference.
        const std::string before = Dump();
        CSQLGrid grid;
        ASSERT_TRUE(Load(grid, 91, "SELECT * FROM T_KINDS WHERE ID=1", false));
        // 'One' is a description that the hostile choice queries would deliver, so a list filled
        // by running them would find a match and Save would go through.
        Set(grid, 1, "One");
        EXPECT_FALSE(grid.Save());
        EXPECT_EQ(Dump(), before);
        EXPECT_EQ(Sql("SELECT SOURCE_NAME FROM T_SOURCE;"), "kept");
    }
}

TEST_F(SQLGridTest, SourceEditorWritesOnlyOnOkAndAllGridsAsOne)
{
    const std::string empty = Dump();
    {
        // Opening a new source stores nothing; Cancel leaves it so.
        CDStreamEdit editor(&link);
        // Mode and id are set before Initialize, which loads the grids from them.
        editor.SetNew(true);
        ASSERT_TRUE(editor.Initialize());
        EXPECT_EQ(Sql("SELECT COUNT(*) FROM T_SOURCE;"), "0");
        EXPECT_EQ(editor.Tabs()->count(), 3) << "no description, no SDP tab";
        EXPECT_EQ(editor.Tabs()->tabText(0), "Stream parameters");
        EXPECT_EQ(editor.Tabs()->tabText(1), "Camera control");
        EXPECT_EQ(editor.Tabs()->tabText(2), "Control connection");
        EXPECT_EQ(Shown(*editor.Grid(0), 1), "<new camera>");
        editor.reject();
        EXPECT_EQ(Dump(), empty);
    }
    {
        // A refused cell on the last tab keeps the dialog open and writes nothing.
        CDStreamEdit editor(&link);
        editor.SetNew(true);
        ASSERT_TRUE(editor.Initialize());
        editor.Grid(2)->SetMessageSink([this](const QString& c, const QString& t)
                                       { messages.push_back((c + "|" + t).toStdString()); });
        // A good value on the first tab, which must not be stored while a cell on the third is
        // refused.
        Set(*editor.Grid(0), 1, "Gate");
        const int ip = 6; // Terminal server IP, after the key and five rows
        // Checking the caption ties the bare row number to the seeded specification. If rows are
        // added there, this fails instead of the test editing another cell.
        ASSERT_EQ(editor.Grid(2)->Model()->index(ip, 0).data().toString(), "Terminal server IP");
        Set(*editor.Grid(2), ip, "999.0.0.1");
        editor.accept();
        // Rejected is also the result of a dialog that hasn't been finished, so this shows that
        // accept() did not go through. The same dialog can then be corrected and accepted.
        EXPECT_EQ(editor.result(), QDialog::Rejected);
        EXPECT_EQ(messages, std::vector<std::string>{"Data validation|'999.0.0.1' is not valid IP address"});
        // The tab with the refused cell is brought to the front; otherwise the message would speak
        // of a cell the user can't see.
        EXPECT_EQ(editor.Tabs()->currentIndex(), 2);
        EXPECT_EQ(Dump(), empty);
        // Mended, OK stores the one row with every grid's values.
        Set(*editor.Grid(2), ip, "255.255.255.255");
        editor.accept();
        EXPECT_EQ(editor.result(), QDialog::Accepted);
        EXPECT_EQ(editor.SourceId(), 1u);
    }
    // The test set only the name and the address. The other columns come from defaults of the
    // grids, and a single row shows that the grids filled one source together.
    EXPECT_EQ(Sql("SELECT SOURCE_ID, SOURCE_NAME, STREAM_TYPE, STREAM_ENCODING, STREAM_SESSION, "
                  "CAMERA_WASHER_MASK, "
                  "CAMERA_WIPER_MASK, CAMERA_CTRL_IP, CAMERA_CTRL_PORT, CAMERA_CTRL_PROTOCOL_TYPE, "
                  "USES_SERIAL_PORT "
                  "FROM T_SOURCE;"),
              "1|Gate|2|4|0|1|2|255.255.255.255|1234|1|0");
    {
        // Editing: a write refused by the database after the first grid
        // wrote leaves the row as it was.
        ASSERT_EQ(Sql("CREATE TRIGGER no_zoom BEFORE UPDATE ON T_SOURCE WHEN NEW.CAMERA_IS_ZOOM=1 "
                      "BEGIN SELECT RAISE(ABORT,'refused'); END;"),
                  "");
        const std::string before = Dump();
        CDStreamEdit editor(&link);
        editor.SetNew(false);
        editor.SetSourceId(1);
        ASSERT_TRUE(editor.Initialize());
        EXPECT_EQ(Shown(*editor.Grid(0), 1), "Gate");
        // The trigger lets this change pass because zoom is still off, and aborts the update that
        // turns zoom on. Without one transaction around all grids, the new name would remain after
        // the failure.
        Set(*editor.Grid(0), 1, "Renamed");
        const int zoom = 8; // Zoom control, display order 9
        ASSERT_EQ(editor.Grid(1)->Model()->index(zoom, 0).data().toString(), "Zoom control");
        ASSERT_TRUE(editor.Grid(1)->Model()->setData(editor.Grid(1)->ValueIndex(zoom), Qt::Checked,
                                                     Qt::CheckStateRole));
        editor.accept();
        EXPECT_EQ(editor.result(), QDialog::Rejected);
        EXPECT_EQ(Dump(), before);
        // With zoom off again the trigger no longer fires. The name typed before the failure must
        // still be in the grid, since it isn't set again and is expected in the table below.
        ASSERT_TRUE(editor.Grid(1)->Model()->setData(editor.Grid(1)->ValueIndex(zoom), Qt::Unchecked,
                                                     Qt::CheckStateRole));
        Set(*editor.Grid(0), 8, "stream-pass"); // Password
        editor.accept();
        EXPECT_EQ(editor.result(), QDialog::Accepted);
        EXPECT_EQ(Sql("SELECT SOURCE_NAME FROM T_SOURCE;"), "Renamed");
        std::string password;
        ASSERT_TRUE(RevealCellText(Sql("SELECT STREAM_PASSWD FROM T_SOURCE;"), &password));
        EXPECT_EQ(password, "stream-pass");
    }
    {
        // An announced source shows its description on a fourth tab.
        ASSERT_EQ(Sql("UPDATE T_SOURCE SET STREAM_SDP='v=0';"), "");
        // The description was written to the row beforehand, and the editor picks it up on
        // Initialize. The tab is for reading only.
        CDStreamEdit editor(&link);
        editor.SetNew(false);
        editor.SetSourceId(1);
        ASSERT_TRUE(editor.Initialize());
        ASSERT_EQ(editor.Tabs()->count(), 4);
        EXPECT_EQ(editor.Tabs()->tabText(3), "SDP");
        EXPECT_EQ(editor.SdpText()->toPlainText(), "v=0");
        EXPECT_TRUE(editor.SdpText()->isReadOnly());
        Screenshot(editor, "source-editor.png");
        editor.Tabs()->setCurrentIndex(2);
        Screenshot(editor, "source-editor-connection.png");
    }
}

TEST_F(SQLGridTest, SequenceEditorChecksTheDwellTimeAndReturnsNewIds)
{
    {
        CDSeqEdit editor(&link);
        editor.SetNew(true);
        ASSERT_TRUE(editor.Initialize());
        ASSERT_EQ(editor.Grid()->Model()->rowCount(), 2) << "a sequence has no dwell time to check";
        EXPECT_EQ(Shown(*editor.Grid(), 1), "<new sequence>");
        Set(*editor.Grid(), 1, "Patrol");
        editor.accept();
        EXPECT_EQ(editor.result(), QDialog::Accepted);
        EXPECT_EQ(editor.SequenceId(), 1u);
        EXPECT_EQ(Sql("SELECT SEQUENCE_ID, SEQUENCE_NAME FROM T_SEQUENCE;"), "1|Patrol");
    }
    // Ids and names run in opposite orders: Door is 4 and Alley is 5. Alley shown first proves
    // sorting by name, and a stored 4 for Door proves that the value is saved and not the position
    // in the list.
    ASSERT_EQ(Sql("INSERT INTO T_SOURCE (SOURCE_ID, SOURCE_NAME) VALUES (4,'Door'),(5,'Alley');"), "");
    struct Case
    {
        const char* name;
        const char* dwell;
        bool accepted;
    } cases[] = {
        {"4 is too short", "4", false},
        {"1000001 is too long", "1000001", false},
        {"5 is the least", "5", true},
        {"1000000 is the most", "1000000", true},
    };
    // Carried across the cases, so each accepted step must get a higher id than the last. It also
    // names the step that the final block edits.
    unsigned lastStep = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        messages.clear();
        const std::string before = Dump();
        CDSeqEdit editor(&link);
        // The sink is set on the dialog and not on its grid, because the limits on the dwell time
        // are checked by the dialog under a caption of its own.
        editor.SetMessageSink([this](const QString& caption, const QString& text)
                              { messages.push_back((caption + "|" + text).toStdString()); });
        // In step mode the new row belongs to this sequence, so its id must be known before
        // Initialize fills the hidden cell.
        editor.SetSequenceId(1);
        editor.SetNew(true);
        editor.SetStepMode(true);
        ASSERT_TRUE(editor.Initialize());
        ASSERT_EQ(editor.Grid()->Model()->rowCount(), 4);
        // Looks the hidden row up by its kind instead of fixing its number. The row count was
        // asserted as 4 just before, so the index stays in range, and reaching 4 means no hidden
        // row was found.
        int hidden = 0;
        while (hidden < 4 && editor.Grid()->Model()->Rows()[static_cast<size_t>(hidden)].attr.kind != 'H')
            ++hidden;
        ASSERT_LT(hidden, 4);
        EXPECT_TRUE(editor.Grid()->isRowHidden(hidden));
        EXPECT_EQ(Shown(*editor.Grid(), hidden), "1") << "the hidden SEQUENCE_ID holds the sequence";
        EXPECT_EQ(Shown(*editor.Grid(), 2), "Alley") << "first choice of the sorted sources";
        Set(*editor.Grid(), 2, "Door");
        Set(*editor.Grid(), CDSeqEdit::kDwellRow, c.dwell);
        editor.accept();
        EXPECT_EQ(editor.result() == QDialog::Accepted, c.accepted);
        if (c.accepted)
        {
            EXPECT_TRUE(messages.empty());
            EXPECT_GT(editor.StepId(), lastStep);
            lastStep = editor.StepId();
            // For a dwell time of 5 the row reads 1|4|5: the hidden sequence, the id of Door, and
            // the number as typed.
            EXPECT_EQ(Sql("SELECT SEQUENCE_ID, SOURCE_ID, DWELL_TIME_SEC FROM T_SEQ_STEP WHERE STEP_ID=" +
                          std::to_string(lastStep) + ";"),
                      std::string("1|4|") + c.dwell);
        }
        else
        {
            EXPECT_EQ(messages, std::vector<std::string>{
                                    "Sequence properties|Please enter dwell time between 5 and 1000000."});
            EXPECT_EQ(editor.Grid()->currentIndex(), editor.Grid()->ValueIndex(CDSeqEdit::kDwellRow));
            EXPECT_EQ(Dump(), before);
        }
    }
    {
        // Editing a step keeps its id; Cancel writes nothing.
        const std::string before = Dump();
        CDSeqEdit editor(&link);
        editor.SetStepId(lastStep);
        editor.SetNew(false);
        editor.SetStepMode(true);
        ASSERT_TRUE(editor.Initialize());
        EXPECT_EQ(Shown(*editor.Grid(), 2), "Door");
        // 60 lies within the limits, so only the Cancel below keeps it from being stored.
        Set(*editor.Grid(), CDSeqEdit::kDwellRow, "60");
        Screenshot(editor, "sequence-step.png");
        editor.reject();
        EXPECT_EQ(Dump(), before);
    }
}

TEST_F(SQLGridTest, SettingsDialogSavesTheSapGridWithTheLanguageAsOne)
{
    ASSERT_EQ(Sql("UPDATE T_SETTINGS SET SAP_ADDR='224.2.127.254', SAP_PORT=9875, LANGUAGE='English';"), "");
    OverlaySettings overlay;
    QString language = "English";
    TempDir folder;
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // dialog is given the folder. Its name supplies the choice 'Deutsch'.
    std::ofstream(folder.File("QBRes_Deutsch.txt")) << "x";
    {
        // The file-player edition neither loads nor saves the grid.
        CSettingsDlg dialog(nullptr, &overlay, false, true, true, &link, &language,
                            QStringList{QString::fromStdString(folder.Path())});
        // Without the grid there is no SAP tab either, and the language page moves up to be the
        // first.
        EXPECT_EQ(dialog.SapGrid(), nullptr);
        EXPECT_EQ(dialog.Tabs()->tabText(0), "Language");
    }
    CSettingsDlg dialog(nullptr, &overlay, true, true, true, &link, &language,
                        QStringList{QString::fromStdString(folder.Path())});
    ASSERT_NE(dialog.SapGrid(), nullptr);
    EXPECT_EQ(dialog.Tabs()->tabText(0), "SAP");
    EXPECT_EQ(dialog.Tabs()->currentIndex(), 0);
    CSQLGrid& grid = *dialog.SapGrid();
    grid.SetMessageSink([this](const QString& c, const QString& t)
                        { messages.push_back((c + "|" + t).toStdString()); });
    ASSERT_EQ(grid.Model()->rowCount(), 4);
    EXPECT_EQ(grid.Model()->index(1, 0).data().toString(), "SAP listener");
    EXPECT_EQ(grid.Model()->index(2, 0).data().toString(), "SAP muticast group");
    EXPECT_EQ(Shown(grid, 1), "Enabled");
    EXPECT_EQ(Shown(grid, 2), "224.2.127.254");
    EXPECT_EQ(Shown(grid, 3), "9875");
    // An empty handler takes the warnings of the language page, so changing the language can't
    // hold up the test with a message to be answered.
    dialog.LanguagePage()->SetWarning([](const QString&, const QString&) {});
    dialog.LanguagePage()->List()->setCurrentIndex(dialog.LanguagePage()->List()->findText("Deutsch"));
    // The second text replaces the first, and only the last one is checked when the dialog is
    // accepted.
    Set(grid, 2, "224.2.127");
    Set(grid, 2, "not an address");
    const std::string before = Dump();
    // The new language is valid but the address isn't. Both belong to one save, so neither the
    // table nor the caller's string may change.
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(Dump(), before);
    EXPECT_EQ(language, "English");
    Set(grid, 1, "Disabled");
    Set(grid, 2, "239.255.255.255");
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(Sql("SELECT ENABLE_LISTENER, SAP_ADDR, SAP_PORT, LANGUAGE FROM T_SETTINGS;"),
              "0|239.255.255.255|9875|Deutsch");
    // The dialog was given a pointer to this string and updates it only once the save has
    // succeeded.
    EXPECT_EQ(language, "Deutsch");
    Screenshot(dialog, "settings-sap.png");
}

TEST_F(SQLGridTest, EveryCellIsReachableFromTheKeyboard)
{
    QWidget window;
    // The window owns the grid and deletes it, so there is no delete here.
    auto* grid = new CSQLGrid(&window);
    grid->resize(400, 260);
    ASSERT_TRUE(Load(*grid, 90, "SELECT * FROM T_KINDS WHERE ID=1", false));
    window.show();
    // Editors are visible, and OpenEditor can find them, only in a window that is really shown.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    grid->setFocus();
    EXPECT_EQ(grid->currentIndex(), grid->ValueIndex(kText)) << "the first shown value cell is current";
    // Type into the text cell and confirm.
    QTest::keyClick(grid, Qt::Key_F2);
    auto* editor = OpenEditor<QLineEdit>(*grid);
    ASSERT_NE(editor, nullptr);
    // Typing replaces a selection; without one, 'typed' could be added to the old 'hello'.
    editor->selectAll();
    QTest::keyClicks(editor, "typed");
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents(); // the view commits an editor by a queued call
    EXPECT_EQ(Shown(*grid, kText), "typed");
    // Down twice to the check box; space toggles it.
    QTest::keyClick(grid, Qt::Key_Down);
    // From the text cell the first key leads to the number and the second to the check box.
    QTest::keyClick(grid, Qt::Key_Down);
    ASSERT_EQ(grid->currentIndex(), grid->ValueIndex(kCheck));
    QTest::keyClick(grid, Qt::Key_Space);
    EXPECT_EQ(grid->ValueIndex(kCheck).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    // The list opens with F2 and takes a choice by arrows.
    QTest::keyClick(grid, Qt::Key_Down);
    QTest::keyClick(grid, Qt::Key_F2);
    auto* list = OpenEditor<QComboBox>(*grid);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->currentText(), "Two");
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(Shown(*grid, kList), "Three");
    // Down skips the hidden row to the protected cell, typed masked.
    QTest::keyClick(grid, Qt::Key_Down);
    // Row 4 is the list. The first key goes to the address in row 5, the second passes over hidden
    // row 6 and lands on the cipher cell in row 7.
    QTest::keyClick(grid, Qt::Key_Down);
    ASSERT_EQ(grid->currentIndex(), grid->ValueIndex(kCipher));
    QTest::keyClick(grid, Qt::Key_F2);
    auto* secret = OpenEditor<QLineEdit>(*grid);
    ASSERT_NE(secret, nullptr);
    EXPECT_EQ(secret->echoMode(), QLineEdit::Password);
    // Return is not pressed here, so the text is still only in the open editor when Save is
    // called.
    QTest::keyClicks(secret, "pw");
    // Saving takes the text still being typed.
    ASSERT_TRUE(grid->Save());
    // The three values come from the keyboard steps above: the typed text, the box switched off as
    // 0, and 'Three' as 3.
    EXPECT_EQ(Sql("SELECT E, C, L FROM T_KINDS;"), "typed|0|3");
    std::string revealed;
    ASSERT_TRUE(RevealCellText(Sql("SELECT P1 FROM T_KINDS;"), &revealed));
    EXPECT_EQ(revealed, "pw");
    Screenshot(window, "grid-kinds.png");
}
} // namespace
