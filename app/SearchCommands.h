// The main window's search of video files: the result pages in the
// "Search of video" bar and the "Search video file" command.
#pragma once

class CMainFrame;
class CWndTabSearchedMKV;
class QDockWidget;
class QWidget;

// The width the result pages need to show every column of the page shown.
int SearchResultsWidth(const CWndTabSearchedMKV& results);
// The result pages, made as the bar's client.
QWidget* CreateSearchResults(CMainFrame& frame, QDockWidget* bar);
// Registers the command's handler with the frame.
void InstallSearchCommands(CMainFrame& frame);
