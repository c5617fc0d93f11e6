// Result pages, their menu and the search command.
#include "playback/ui/CWndTabSearchedMKV.h"

#include "playback/PlaybackTexts.h"
#include "playback/ui/CDlgSearchMKV.h"
#include "playback/ui/CDlgSearchStatus.h"
#include "playback/ui/CWndSearchedMKV.h"
#include "playback/ui/SearchProgress.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QTabBar>

// Tries the base, then adds (1), (2) and so on until the title is free: with "Search" and
// "Search(1)" taken, the result is "Search(2)". The page's own title must not be in the list, or
// it would count as taken.
QString UniquePageTitle(const QString& base, const QStringList& otherTitles)
{
    QString title = base;
    for (int n = 1; otherTitles.contains(title); ++n)
        title = base + QStringLiteral("(") + QString::number(n) + QStringLiteral(")");
    return title;
}

CWndTabSearchedMKV::CWndTabSearchedMKV(QWidget* parent, CDBLink* link,
                                       CWndFilesCheckTree::RootsProvider roots)
    : QTabWidget(parent), m_link(link), m_roots(std::move(roots)),
      m_poster(std::make_shared<CSearchProgressPoster>(this))
{
    setDocumentMode(true);
    // `task` and `newPane` are written only when the dialog is accepted; after a cancel the caller
    // must not use them.
    m_runDialog = [this](const CSearchMKV::TaskMKV* start, CSearchMKV::TaskMKV& task, bool& newPane)
    {
        CDlgSearchMKV dialog(this, m_link, start, m_roots);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        task = dialog.Task();
        newPane = dialog.NewPane();
        return true;
    };
    m_runStatus = [](CDlgSearchStatus& dialog) { return dialog.exec(); };
    // Needs m_poster, which the new page hands to its searches.
    AddResultPage();
    UpdateTabStrip();
}

CWndTabSearchedMKV::~CWndTabSearchedMKV()
{
    // Pages and their results share the poster, so it can outlive this widget. It is detached
    // here, before the base class destroys the pages.
    m_poster->Detach();
}

CWndSearchedMKV* CWndTabSearchedMKV::AddResultPage()
{
    auto* page = new CWndSearchedMKV(this, m_poster);
    connect(page, &CWndSearchedMKV::openResult, this, &CWndTabSearchedMKV::openResult);
    page->ShowHeader(true);
    addTab(page->GetOuterWnd(), PlaybackText("Search"));
    // The new page becomes the current one; SearchVideoFiles relies on this when it sets the title
    // through currentIndex().
    setCurrentIndex(count() - 1);
    UpdateTabStrip();
    return page;
}

CWndSearchedMKV* CWndTabSearchedMKV::Page(int index) const
{
    // An index out of range, such as -1 when there is no tab, gives null.
    return qobject_cast<CWndSearchedMKV*>(widget(index));
}

CWndSearchedMKV* CWndTabSearchedMKV::SelectedPage() const
{
    return Page(currentIndex());
}

void CWndTabSearchedMKV::UpdateTabStrip()
{
    tabBar()->setVisible(count() > 1);
}

bool CWndTabSearchedMKV::event(QEvent* event)
{
    if (event->type() == CSearchProgressEvent::EventType())
    {
        const uint32_t id = static_cast<CSearchProgressEvent*>(event)->TaskId();
        // The event goes to every page, and each ignores an id that is not its own.
        for (int i = count() - 1; i >= 0; --i)
            if (CWndSearchedMKV* page = Page(i))
                page->OnSearchProgress(id);
        // While the status dialog runs its own event loop, progress still arrives here, so this
        // keeps its numbers moving.
        if (m_statusDialog != nullptr)
            m_statusDialog->Refresh();
        return true;
    }
    return QTabWidget::event(event);
}

void CWndTabSearchedMKV::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    menu.setTitle(PlaybackText("Search MKV"));
    const std::pair<int, const char*> entries[] = {{kCmdNew, "New"},
                                                   {kCmdModify, "Modify"},
                                                   {kCmdRefresh, "Refresh"},
                                                   {kCmdStop, "Stop"},
                                                   {kCmdClose, "Close"}};
    for (const auto& [command, text] : entries)
        menu.addAction(PlaybackText(text))->setData(command);
    QAction* chosen = menu.exec(event->globalPos());
    // Null when the menu is dismissed without a choice.
    if (chosen != nullptr)
        OnMenuCommand(chosen->data().toInt());
}

void CWndTabSearchedMKV::OnMenuCommand(int command)
{
    switch (command)
    {
    case kCmdClose:
    {
        QWidget* page = currentWidget();
        if (page == nullptr)
            return;
        removeTab(currentIndex());
        // removeTab takes the page out of the tabs without deleting it. Its destructor then
        // releases the search.
        delete page;
        if (count() == 0)
            AddResultPage();
        UpdateTabStrip();
        break;
    }
    case kCmdStop:
        if (CWndSearchedMKV* page = SelectedPage())
            page->Stop();
        break;
    case kCmdNew:
    case kCmdModify:
    case kCmdRefresh:
        SearchVideoFiles(command);
        break;
    default:
        break;
    }
}

// Goes through the running searches first, asking about each in turn, and only then carries out
// the command. Refresh repeats the selected page's task; New and Modify get theirs from the
// dialog.
void CWndTabSearchedMKV::SearchVideoFiles(int command)
{
    for (int i = 0; i < count(); ++i)
    {
        CWndSearchedMKV* page = Page(i);
        SPtr<CSearchMKV::ResultMKV> result = page ? page->Result() : nullptr;
        if (!result)
            continue;
        {
            // The lock ends with this block, before the dialog opens. Holding it during the dialog
            // would block the searches that need it.
            std::scoped_lock lock(CTaskExecutor::GetLock());
            if (result->finished || result->stopped)
                continue;
        }
        CDlgSearchStatus dialog(this, result);
        m_statusDialog = &dialog;
        const int answer = m_runStatus(dialog);
        // The dialog lives only for this pass, so the pointer is cleared before event() could use
        // it again.
        m_statusDialog = nullptr;
        // Stop ends this search and goes on to the next page, Close gives up the whole command,
        // and any other answer leaves the search running.
        if (answer == CDlgSearchStatus::kStop)
            page->Stop();
        else if (answer == CDlgSearchStatus::kClose)
            return;
    }
    CWndSearchedMKV* selected = SelectedPage();
    if (command == kCmdRefresh)
    {
        if (selected == nullptr || selected->Task() == nullptr)
            return;
        emit showResultBar();
        // Copied because Task() points into the page's own m_task, which StartSearch assigns.
        const CSearchMKV::TaskMKV task = *selected->Task();
        selected->StartSearch(task);
        return;
    }
    CSearchMKV::TaskMKV task;
    bool newPane = false;
    // Null for New, and for Modify on a page that has not searched yet.
    const CSearchMKV::TaskMKV* start = command == kCmdModify && selected ? selected->Task() : nullptr;
    if (!m_runDialog(start, task, newPane))
        return;
    if (newPane)
        selected = AddResultPage();
    if (selected == nullptr)
        return;
    // The current page is left out, so searching again under the same name keeps "Gate" instead of
    // turning it into "Gate(1)".
    QStringList others;
    for (int i = 0; i < count(); ++i)
        if (i != currentIndex())
            others << tabText(i);
    const QString base = task.name.empty() ? PlaybackText("Search") : QString::fromStdString(task.name);
    setTabText(currentIndex(), UniquePageTitle(base, others));
    emit showResultBar();
    selected->StartSearch(task);
}
