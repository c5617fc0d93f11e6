// The "Tags" page of the player-control bar: a grid of the tags stored with
// the followed display's recording in its audit data (begin time, end time,
// description). A double click on a tag seeks the display, or its whole
// synchronous group, to the tag's begin. Which rows stand and where a tag
// may seek is decided in RecordingPages.h; the page only shows it.
// Main thread only.
#pragma once

#include "app/CListingWorker.h"
#include "app/RecordingPages.h"
#include "controls/CWidgetPositioner.h"
#include "playback/CDialogWithTooltips.h"
#include "playback/CPlayerCtrlBase.h"

#include <QAbstractTableModel>

#include <functional>

class CSyncPlayMgr;
class QTableView;

// The grid's rows over the tag page's tags; the first cell of a row keeps
// the tag's begin as its Qt::UserRole data.
class CTagTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    struct Row
    {
        int64_t begin = 0;
        QString beginText;
        QString endText;
        QString description;
    };
    void SetRows(std::vector<Row> rows);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<Row> m_rows;
};

class CTagViewDlg : public CDialogWithTooltips, public CPlayerCtrlBase
{
    Q_OBJECT
public:
    // Shows an error to the operator: translated text and caption.
    using ErrorSink = std::function<void(const QString& text, const QString& caption)>;

    // `reader` gives a recording's tags; `sync` (not owned, may be null)
    // takes the seeks.
    CTagViewDlg(TagReader reader, CSyncPlayMgr* sync, QWidget* parent = nullptr);

    void OnSyncGroupJoined(int displayId) override;
    void OnDisplayReloading(int displayId) override;
    // A player that shows a recording keeps the rows until its next
    // status; no player, none connected or a live stream empties the grid.
    void OnPlayerChanged(CPlayerWnd* player) override;
    // Reads the tags, off the GUI thread, when the display's file changed.
    void Refresh() override;
    // Blocks until the tags asked for are read and shown (tests).
    void WaitForReads();
    // Where the page's errors go instead of an error box (tests).
    void SetErrorSink(ErrorSink sink) { m_errorSink = std::move(sink); }

    QTableView* Grid() const { return m_grid; }
    // What a double click on the row does.
    void SeekToRow(int row);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Show(CTagRows::EOutcome outcome);
    void SetColumnWidths();
    void ShowError(const char* text);

    CSyncPlayMgr* m_sync;
    TagReader m_reader;
    CTagRows m_rows;
    CTagTableModel m_model;
    QTableView* m_grid = nullptr;
    CWidgetPositioner m_positioner;
    ErrorSink m_errorSink;
    CListingWorker m_worker; // last: stopped before the rest goes
};
