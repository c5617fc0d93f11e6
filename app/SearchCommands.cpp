/*
 * Builds the video search pages for a dock bar and ties them to the main window.
 * CreateSearchResults connects the pages' signals: one brings the bar forward and widens it, the
 * other hands a found item to the active display. The command handler does not keep the pages but
 * finds them through the bar's widget at each use, so it does nothing until they have been
 * installed there.
 */
#include "app/SearchCommands.h"

#include "app/CMainFrame.h"
#include "app/CSettingsDatabase.h"
#include "app/FolderListing.h"
#include "app/MainFrameCommands.h"
#include "db/CDBLocalLink.h"
#include "playback/CDisplayFrame.h"
#include "playback/CPlayerWnd.h"
#include "playback/ui/CWndSearchedMKV.h"
#include "playback/ui/CWndTabSearchedMKV.h"

#include <QDockWidget>
#include <QScrollBar>

#include <algorithm>

namespace
{
// Mounted volumes that hold files, as the search dialog's roots.
std::vector<std::string> SearchRoots()
{
    std::vector<std::string> roots;
    for (const DriveEntry& drive : ListDrives())
    {
        std::string root = drive.root;
        // Trailing slashes go, so "/media/disk/" becomes "/media/disk"; the size test keeps "/"
        // itself from becoming empty.
        while (root.size() > 1 && root.back() == '/')
            root.pop_back();
        roots.push_back(root);
    }
    // With no volume listed, the search starts at the root of the file system and not with an
    // empty list.
    if (roots.empty())
        roots.push_back("/");
    return roots;
}
} // namespace

int SearchResultsWidth(const CWndTabSearchedMKV& results)
{
    CWndSearchedMKV* page = results.SelectedPage();
    if (page == nullptr)
        return 0;
    // The last two terms add what the tab widget takes up around its page. With columns of 400, a
    // frame of 1, a scroll bar of 16, and 310 for the tabs against 300 for the page, the result is
    // 400 + 2 + 16 + 10 = 428.
    return page->TotalColumnWidth() + page->frameWidth() * 2 + page->verticalScrollBar()->sizeHint().width() +
           results.width() - page->width();
}

QWidget* CreateSearchResults(CMainFrame& frame, QDockWidget* bar)
{
    CDBLocalLink& link = SettingsLink();
    auto* results = new CWndTabSearchedMKV(bar, &link, &SearchRoots);
    results->setObjectName(QStringLiteral("SearchResults"));
    QObject::connect(results, &CWndTabSearchedMKV::showResultBar, &frame,
                     [&frame, bar, results]
                     {
                         bar->show();
                         bar->raise();
                         // Wide enough for the result columns, as far as the
                         // window leaves room for the displays.
                         const int wanted = SearchResultsWidth(*results);
                         const int room = frame.width() / 2;
                         // The bar only grows, and to half the frame at most: in a frame 1600
                         // wide, a wanted width of 900 gives 800, while a bar already at 850 is
                         // left alone. A floating bar is not part of the dock layout that
                         // resizeDocks divides.
                         if (bar->width() < std::min(wanted, room) && !bar->isFloating())
                             frame.resizeDocks({bar}, {std::min(wanted, room)}, Qt::Horizontal);
                     });
    // Enter on a found file plays it in the active display, as a drop does.
    QObject::connect(results, &CWndTabSearchedMKV::openResult, &frame,
                     [&frame](const S_RESOURCE_ITEM& item)
                     {
                         // Without an active display the item is dropped.
                         if (CPlayerWnd* player = frame.DisplayFrame().GetActivePlayer())
                             player->PostResourceItem(item);
                     });
    return results;
}

void InstallSearchCommands(CMainFrame& frame)
{
    CMainFrame* owner = &frame;
    frame.SetCommandHandler(ID_SEARCH_VIDEO_FILE,
                            [owner]
                            {
                                if (QDockWidget* bar = owner->SearchBar())
                                    if (auto* results = qobject_cast<CWndTabSearchedMKV*>(bar->widget()))
                                        results->SearchVideoFiles(0);
                            });
}
