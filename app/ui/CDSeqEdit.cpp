/*
 * Loads one row of a sequence or of a step into a property grid and writes it back in a single
 * transaction. The setters choose the table, the id and whether the row is new, and have to be
 * called before the first show, which runs Initialize. On OK, accept closes the open cell, checks
 * the dwell time, has the grid prepare the row, writes it and commits. A return on the way leaves
 * the dialog open with its ids unchanged.
 */
#include "app/ui/CDSeqEdit.h"

#include "app/ui/CSQLGrid.h"
#include "db/CDBRecord.h"
#include "db/CDBTransaction.h"
#include "playback/PlaybackTexts.h"

#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdlib>
#include <string>

CDSeqEdit::CDSeqEdit(CDBLink* link, QWidget* parent) : QDialog(parent), m_link(link)
{
    setObjectName(QStringLiteral("SequenceProperties"));
    setWindowTitle(PlaybackText("Sequence properties"));
    m_grid = new CSQLGrid(this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(PlaybackText("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(PlaybackText("Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &CDSeqEdit::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CDSeqEdit::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_grid);
    layout->addWidget(buttons);
    resize(360, 200);
    m_message = [this](const QString& caption, const QString& text)
    { QMessageBox::warning(this, caption, text); };
}

void CDSeqEdit::SetMessageSink(std::function<void(const QString&, const QString&)> sink)
{
    // The copy has to come first: once the sink is moved into the grid, nothing dependable is left
    // to store here.
    m_message = sink;
    m_grid->SetMessageSink(std::move(sink));
}

void CDSeqEdit::showEvent(QShowEvent* event)
{
    if (!m_initialized)
        Initialize();
    QDialog::showEvent(event);
}

bool CDSeqEdit::Initialize()
{
    // Set before the load, so that a failed load is not repeated by the next show.
    m_initialized = true;
    if (m_link == nullptr)
        return false;
    CDBRecord row(m_link);
    if (m_stepMode)
    {
        // The step row is found by its own id; the sequence it belongs to reaches the grid as a
        // variable.
        const CSQLGrid::Variables variables{{"$SEQUENCE_ID", std::to_string(m_sequenceId)}};
        row.Query("SELECT * FROM T_SEQ_STEP WHERE STEP_ID=%u", m_stepId);
        return m_grid->Load(m_link, kStepGrid, &row, m_new, &variables);
    }
    row.Query("SELECT * FROM T_SEQUENCE WHERE SEQUENCE_ID=%u", m_sequenceId);
    return m_grid->Load(m_link, kSequenceGrid, &row, m_new);
}

void CDSeqEdit::accept()
{
    if (m_link == nullptr)
        return;
    // Text still being typed into a cell has to reach the model before the dwell time is read from
    // it.
    m_grid->CommitEdit();
    if (m_grid->Model()->rowCount() > kDwellRow)
    {
        const QModelIndex dwell = m_grid->ValueIndex(kDwellRow);
        // atoi reads leading digits and gives 0 when there are none: "10 s" counts as 10, while
        // "abc" counts as 0 and is refused as below 5.
        const int seconds = std::atoi(dwell.data(Qt::EditRole).toString().toUtf8().constData());
        if (seconds < kMinDwell || seconds > kMaxDwell)
        {
            QString text = PlaybackText("Please enter dwell time between %d and %d.");
            // Each pass fills the first "%d" still left, so 5 goes in before 1000000; a
            // translation has to name the bounds in that order.
            for (int bound : {kMinDwell, kMaxDwell})
                if (const int at = text.indexOf(QStringLiteral("%d")); at >= 0)
                    text.replace(at, 2, QString::number(bound));
            if (m_message)
                m_message(PlaybackText("Sequence properties"), text);
            m_grid->setFocus();
            m_grid->setCurrentIndex(dwell);
            return;
        }
    }
    SQLGridRow row;
    if (!m_grid->Prepare(row))
        return;
    CDBTransaction transaction(m_link, true, nullptr, false, false);
    if (!transaction.IsBegun() || !CSQLGrid::Write(row))
        return;
    int id = 0;
    if (m_new)
    {
        // The id is read inside the transaction, straight after the write, before another insert
        // on this connection can replace it.
        CDBRecord last(m_link);
        if (last.QueryInt(id, "SELECT last_insert_rowid()") != kDBOk)
            return;
    }
    if (transaction.Commit() != kDBOk)
        return;
    // The conditional picks the member itself, so the new id lands in m_stepId or m_sequenceId
    // according to the mode.
    if (m_new)
        (m_stepMode ? m_stepId : m_sequenceId) = static_cast<unsigned>(id);
    QDialog::accept();
}
