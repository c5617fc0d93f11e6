/*
 * Spreads one T_SOURCE row over three grids and saves them together. The first show runs
 * Initialize, which fills the grids from the stored row or, for a new source, from a provisional
 * row that it inserts, reads and rolls back. On OK, accept first prepares all three grids, then
 * opens a transaction, inserts the row if the source is new, and writes the prepared values.
 * m_sourceId changes only after the commit, so a failed OK leaves the dialog open and still on its
 * former id.
 */
#include "app/ui/CDStreamEdit.h"

#include "app/ui/CSQLGrid.h"
#include "db/CDBRecord.h"
#include "db/CDBTransaction.h"
#include "playback/PlaybackTexts.h"

#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <string>

CDStreamEdit::CDStreamEdit(CDBLink* link, QWidget* parent) : QDialog(parent), m_link(link)
{
    setObjectName(QStringLiteral("SourceParameters"));
    setWindowTitle(PlaybackText("Source parameters"));
    m_tabs = new QTabWidget(this);
    const char* names[] = {"StreamGrid", "CameraGrid", "ConnectionGrid"};
    // One index ties the parts together: grid i has names[i] here, and tab i and the grid number
    // grids[i] in Initialize.
    for (int i = 0; i < 3; ++i)
    {
        m_grids[i] = new CSQLGrid(this);
        m_grids[i]->setObjectName(QString::fromLatin1(names[i]));
    }
    m_sdp = new QPlainTextEdit(this);
    m_sdp->setObjectName(QStringLiteral("Sdp"));
    m_sdp->setReadOnly(true);
    m_sdp->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(PlaybackText("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(PlaybackText("Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &CDStreamEdit::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CDStreamEdit::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addWidget(buttons);
    resize(520, 380); // room for the four tabs
}

void CDStreamEdit::showEvent(QShowEvent* event)
{
    if (!m_initialized)
        Initialize();
    QDialog::showEvent(event);
}

bool CDStreamEdit::Initialize()
{
    m_initialized = true;
    // Clearing a tab widget removes its pages without deleting them, so the same grids and text
    // can be added again when Initialize runs a second time.
    m_tabs->clear();
    m_tabs->addTab(m_grids[0], PlaybackText("Stream parameters"));
    m_tabs->addTab(m_grids[1], PlaybackText("Camera control"));
    m_tabs->addTab(m_grids[2], PlaybackText("Control connection"));
    m_tabs->addTab(m_sdp, PlaybackText("SDP"));
    if (m_link == nullptr)
        return false;
    // These numbers select the grid definitions to load; they are not source ids.
    const unsigned grids[] = {kStreamGrid, kCameraGrid, kConnectionGrid};
    bool loaded = true;
    if (m_new)
    {
        // The grids show the row the table would make, read inside a
        // transaction that is rolled back: nothing is stored before OK.
        CDBTransaction provisional(m_link, true, nullptr, false, false);
        CDBRecord insert(m_link);
        int id = 0;
        if (!provisional.IsBegun() ||
            insert.Query("INSERT INTO T_SOURCE (SOURCE_NAME) VALUES(%Q)",
                         PlaybackText("<new camera>").toUtf8().constData()) != kDBOk ||
            insert.QueryInt(id, "SELECT last_insert_rowid()") != kDBOk)
            return false;
        for (int i = 0; i < 3; ++i)
        {
            CDBRecord row(m_link);
            row.Query("SELECT * FROM T_SOURCE WHERE SOURCE_ID=%u", static_cast<unsigned>(id));
            // Load stands before "&& loaded" so that it runs for each grid even after an earlier
            // one has failed. The new flag is false because the provisional row does exist while
            // it is read.
            loaded = m_grids[i]->Load(m_link, grids[i], &row, false) && loaded;
        }
        // From here on the provisional id names no row; accept inserts a row of its own and hands
        // the grids' values the key of that one.
        provisional.Rollback();
    }
    else
    {
        for (int i = 0; i < 3; ++i)
        {
            CDBRecord row(m_link);
            row.Query("SELECT * FROM T_SOURCE WHERE SOURCE_ID=%u", m_sourceId);
            loaded = m_grids[i]->Load(m_link, grids[i], &row, false) && loaded;
        }
        // Id 0 stands for no source, so there is no description to look for.
        if (m_sourceId != 0)
        {
            CDBRecord sdp(m_link);
            if (sdp.Query("SELECT STREAM_SDP FROM T_SOURCE WHERE SOURCE_ID=%u;", m_sourceId) == kDBOk &&
                !sdp.IsEmpty() && sdp.GetValue(0) != nullptr)
                m_sdp->setPlainText(QString::fromLocal8Bit(sdp.GetValue(0)));
        }
    }
    // The text tab is the last one, at index 3, so removing it leaves the indexes of the grid tabs
    // as they are.
    if (m_sdp->toPlainText().isEmpty())
        m_tabs->removeTab(3);
    m_tabs->setCurrentIndex(0);
    return loaded;
}

void CDStreamEdit::accept()
{
    if (m_link == nullptr)
        return;
    // Every cell of every grid is checked before anything is written.
    SQLGridRow rows[3];
    for (int i = 0; i < 3; ++i)
        if (!m_grids[i]->Prepare(rows[i]))
        {
            // The tab of the refused grid is brought forward, so the user sees where the cell to
            // correct is.
            m_tabs->setCurrentWidget(m_grids[i]);
            return;
        }
    CDBTransaction transaction(m_link, true, nullptr, false, false);
    if (!transaction.IsBegun())
        return;
    // The id is worked out in a local variable, because a later step can still fail and m_sourceId
    // must then keep its value.
    unsigned id = m_sourceId;
    if (m_new)
    {
        CDBRecord insert(m_link);
        int newId = 0;
        // The row starts with the same placeholder name as the provisional one, and the grids'
        // values are written over it afterwards. The test for a positive id guards the conversion
        // to unsigned below.
        if (insert.Query("INSERT INTO T_SOURCE (SOURCE_NAME) VALUES(%Q)",
                         PlaybackText("<new camera>").toUtf8().constData()) != kDBOk ||
            insert.QueryInt(newId, "SELECT last_insert_rowid()") != kDBOk || newId <= 0)
            return;
        id = static_cast<unsigned>(newId);
        // The rows were prepared from the provisional row, whose key is no longer valid; without
        // the new key the writes would not be directed at the row just inserted.
        for (SQLGridRow& row : rows)
            row.SetKey(std::to_string(id));
    }
    for (SQLGridRow& row : rows)
        if (!CSQLGrid::Write(row))
            return; // the transaction rolls back
    if (transaction.Commit() != kDBOk)
        return;
    m_sourceId = id;
    QDialog::accept();
}
