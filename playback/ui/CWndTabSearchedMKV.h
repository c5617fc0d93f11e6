// The client of the "Search of video" bar: result pages in tabs (the tab
// strip shown only while there are several), the "Search MKV" menu (New,
// Modify, Refresh, Stop, Close) and the whole command that searches video
// files: the status of searches still running, the search dialog, a new
// page when asked for, the page's title and the start. GUI thread only.
#pragma once

#include "playback/CSearchMKV.h"
#include "playback/ResourceItem.h"
#include "playback/ui/CWndFilesCheckTree.h"

#include <QTabWidget>

#include <functional>
#include <memory>

class CDBLink;
class CDlgSearchStatus;
class CSearchProgressPoster;
class CWndSearchedMKV;

class CWndTabSearchedMKV : public QTabWidget
{
    Q_OBJECT

public:
    enum ECommand
    {
        kCmdRefresh = 5133,
        kCmdNew = 5134,
        kCmdClose = 5135,
        kCmdModify = 5136,
        kCmdStop = 5137,
    };

    // `link` keeps the saved searches (may be null); `roots` lists the
    // volumes the search dialog offers.
    CWndTabSearchedMKV(QWidget* parent, CDBLink* link, CWndFilesCheckTree::RootsProvider roots = {});
    ~CWndTabSearchedMKV() override;

    CWndSearchedMKV* AddResultPage();
    CWndSearchedMKV* Page(int index) const;
    CWndSearchedMKV* SelectedPage() const;
    // A command of the "Search MKV" menu.
    void OnMenuCommand(int command);
    // Command 0 or kCmdNew: a new search; kCmdModify; kCmdRefresh.
    void SearchVideoFiles(int command);
    CDlgSearchStatus* StatusDialog() const { return m_statusDialog; }

    // Runs the search dialog; replaceable by tests. True on "Search", with
    // the task and the new-pane flag filled.
    std::function<bool(const CSearchMKV::TaskMKV* start, CSearchMKV::TaskMKV& task, bool& newPane)>
        m_runDialog;
    // Runs the status dialog modally; replaceable by tests.
    std::function<int(CDlgSearchStatus& dialog)> m_runStatus;

signals:
    // The result bar should be shown and raised.
    void showResultBar();
    // A page asked to play a found file in the active display.
    void openResult(const S_RESOURCE_ITEM& item);

protected:
    bool event(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void UpdateTabStrip();

    CDBLink* m_link;
    CWndFilesCheckTree::RootsProvider m_roots;
    std::shared_ptr<CSearchProgressPoster> m_poster;
    CDlgSearchStatus* m_statusDialog = nullptr;
};

// The title for a page: `base` (the task's name, or "Search" when empty),
// followed by "(n)" with the first n from 1 that no other page's title has.
QString UniquePageTitle(const QString& base, const QStringList& otherTitles);
