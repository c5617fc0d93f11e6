// The tag page: its grid, its rows and the seek to a tag.
#include "app/CTagViewDlg.h"

#include "app/CTranslator.h"
#include "controls/CLocalTimeFormat.h"
#include "playback/CDisplayFrame.h"
#include "playback/CPlayerWnd.h"
#include "playback/CSyncPlayMgr.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QResizeEvent>
#include <QStyle>
#include <QTableView>

namespace
{
// Fills a three-column grid with a recording's tags and turns a double click or Enter on a row
// into a seek. Player changes and status refreshes go to m_rows, and Show acts on the outcome: it
// keeps, clears or fills the grid, or queues a read on the worker. A finished read returns as an
// event that event() hands to the worker, and its closure calls Show again on the GUI thread.
// SeekToRow takes its time from the model, so the model's rows and the grid's rows must stay the
// same.
QString Tr(const char* english)
{
    return QString::fromStdString(CTranslator::Instance().TranslateUtf8(english));
}

// The width both time columns share in every tag page, fixed by the first
// measurement that gives one.
int g_fixedColumnWidth = 0;

// A change here also needs a title in headerData, a case in data and a width in SetColumnWidths.
constexpr int kColumns = 3;
} // namespace

// The swap stands between the two reset calls, so an attached view drops its selection and current
// cell along with the old rows.
void CTagTableModel::SetRows(std::vector<Row> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

// The table is flat: a valid parent is a cell, and cells have no children.
int CTagTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int CTagTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

QVariant CTagTableModel::data(const QModelIndex& index, int role) const
{
    // A valid index has no negative row, so only the upper bound is left to check before the cast
    // to size_t.
    if (!index.isValid() || index.row() >= static_cast<int>(m_rows.size()))
        return {};
    const Row& row = m_rows[static_cast<size_t>(index.row())];
    // The begin is kept as a number beside its text, so SeekToRow need not parse a time formatted
    // by the regional settings.
    if (role == Qt::UserRole && index.column() == 0)
        return QVariant::fromValue<qlonglong>(row.begin);
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column())
    {
    case 0:
        return row.beginText;
    case 1:
        return row.endText;
    case 2:
        return row.description;
    default:
        return {};
    }
}

QVariant CTagTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char* const kTitles[kColumns] = {"Begin time", "End time", "Description"};
    return section >= 0 && section < kColumns ? Tr(kTitles[section]) : QVariant();
}

CTagViewDlg::CTagViewDlg(TagReader reader, CSyncPlayMgr* sync, QWidget* parent)
    : CDialogWithTooltips(parent), m_sync(sync), m_reader(std::move(reader)), m_model(this), m_worker(this)
{
    MakePage();
    setObjectName(QStringLiteral("tags"));
    // The size comes first because the grid's rectangle is cut from rect(): 600 by 160 less 4
    // pixels on each side gives 592 by 152.
    resize(600, 160);
    m_grid = new QTableView(this);
    m_grid->setObjectName(QStringLiteral("tagGrid"));
    SetControlId(m_grid, 6109);
    m_grid->setGeometry(rect().adjusted(4, 4, -4, -4));
    m_grid->setModel(&m_model);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab then moves on to the next control instead of walking through the cells.
    m_grid->setTabKeyNavigation(false);
    m_grid->verticalHeader()->hide();
    m_grid->horizontalHeader()->setHighlightSections(false);
    m_grid->setWordWrap(false);
    connect(m_grid, &QTableView::doubleClicked, this,
            [this](const QModelIndex& index)
            {
                if (index.isValid())
                    SeekToRow(index.row());
            });
    // Enter on the selected tag seeks as a double click does.
    m_grid->installEventFilter(this);
    SetColumnWidths();
    m_positioner.SetParentWnd(this);
    m_positioner.AddWidget(m_grid, CWidgetPositioner::kStretchHorz, CWidgetPositioner::kStretchVert);
    m_positioner.SaveLayout();
    CreateToolTips();
}

bool CTagViewDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_grid && event->type() == QEvent::KeyPress)
    {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Return is the main key and Enter the one on the keypad. Without a current row the key
        // goes on to the grid as usual.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && m_grid->currentIndex().isValid())
        {
            SeekToRow(m_grid->currentIndex().row());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CTagViewDlg::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The grid must have its new size before SetColumnWidths measures it.
    m_positioner.Reposition();
    SetColumnWidths();
}

void CTagViewDlg::SetColumnWidths()
{
    const QRect client = m_grid->contentsRect();
    // The extent is asked of the style, so it is known even while no scroll bar is visible.
    const int scrollBar = m_grid->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_grid);
    const std::optional<STagColumnWidths> widths =
        TagColumnWidths(client.width(), client.height(), scrollBar, g_fixedColumnWidth);
    // Without a result the columns keep the widths they have.
    if (!widths)
        return;
    m_grid->setColumnWidth(0, widths->time);
    m_grid->setColumnWidth(1, widths->time);
    // The description width may come back negative; -20, for instance, becomes 0.
    m_grid->setColumnWidth(2, std::max(widths->description, 0));
}

// Nothing about groups is stored here, since SeekToRow reads inSyncPlayback from the current
// status at each seek.
void CTagViewDlg::OnSyncGroupJoined(int) {}

void CTagViewDlg::OnDisplayReloading(int) {}

// A missing player is reported as ConnectionNone, so ConnectionState is not called through a null
// pointer.
void CTagViewDlg::OnPlayerChanged(CPlayerWnd* player)
{
    Show(m_rows.PlayerChanged(player != nullptr,
                              player != nullptr ? player->ConnectionState() : ConnectionNone));
}

void CTagViewDlg::Refresh()
{
    Show(m_rows.Refresh(GetPlaybackStatus()));
}

bool CTagViewDlg::event(QEvent* event)
{
    if (event->type() == CListingResultEvent::EventType())
    {
        // The type test above is what permits this cast.
        m_worker.Deliver(*static_cast<CListingResultEvent*>(event));
        return true;
    }
    return CDialogWithTooltips::event(event);
}

void CTagViewDlg::WaitForReads()
{
    // Both steps are needed in this order: an idle worker has posted its results, but they reach
    // the grid only when this page's queued events are sent.
    m_worker.WaitIdle();
    QCoreApplication::sendPostedEvents(this, CListingResultEvent::EventType());
}

void CTagViewDlg::Show(CTagRows::EOutcome outcome)
{
    if (outcome == CTagRows::EOutcome::Keep)
        return;
    if (outcome == CTagRows::EOutcome::Read)
    {
        // The audit data is read off the GUI thread; a read for a file no
        // longer shown is dropped (a newer generation, or CTagRows::Loaded).
        m_worker.CancelPending();
        // The job gets its own copies of the reader and the path, so the worker thread does not
        // touch the page's members. m_rows is used again only in the posted closure. Without a
        // reader the grid is just cleared.
        if (m_reader)
            m_worker.Queue([this, reader = m_reader, path = m_rows.Path()](const CListingWorker::Context& context) {
                std::vector<SRecordingTag> tags;
                const int result = reader(path, tags);
                context.Post([this, path, result, tags = std::move(tags)]() mutable {
                    Show(m_rows.Loaded(path, result, std::move(tags)));
                });
            });
        // The grid is emptied while the read runs, so the former file's tags do not stand there
        // for the new one.
        outcome = CTagRows::EOutcome::Clear;
    }
    // Rows are added only for Fill; any other outcome that gets here sets an empty table.
    std::vector<CTagTableModel::Row> rows;
    if (outcome == CTagRows::EOutcome::Fill)
    {
        // Made for each filling, so a change of the regional settings shows.
        const CLocalTimeFormat format;
        for (const SRecordingTag& tag : m_rows.Rows())
            rows.push_back({tag.begin, format.FormatDateTime(tag.begin), format.FormatDateTime(tag.end),
                            QString::fromStdString(tag.description)});
    }
    m_model.SetRows(std::move(rows));
}

void CTagViewDlg::ShowError(const char* text)
{
    const QString caption = Tr("Time cursor error!");
    if (m_errorSink)
        m_errorSink(Tr(text), caption);
    else
        QMessageBox::critical(this, caption, Tr(text));
}

void CTagViewDlg::SeekToRow(int row)
{
    const PlaybackStatus* status = GetPlaybackStatus();
    // The row is tested against the model because this method is public and may be called with any
    // number.
    if (status == nullptr || row < 0 || row >= m_model.rowCount())
        return;
    const int64_t time = m_model.data(m_model.index(row, 0), Qt::UserRole).toLongLong();
    // Only the Seek outcome reaches m_sync; the other two show an error and leave the playback
    // position alone.
    switch (CheckTagSeek(*status, time))
    {
    case ETagSeek::BeforeBegin:
        ShowError("You are trying to set playback position earlier than start time of the recording!");
        return;
    case ETagSeek::AtOrAfterEnd:
        ShowError("You are trying to set playback position later than end time of the recording!");
        return;
    case ETagSeek::Seek:
        // The display's group flag goes along with the time. Without m_sync a permitted seek does
        // nothing.
        if (m_sync != nullptr)
            m_sync->SeekTime(DisplayId(), status->inSyncPlayback, time);
        return;
    }
}
