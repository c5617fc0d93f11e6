// The program's main window: menu bar, tool bar and status bar built from
// the command table, the docking bars ("Resources", "Player control",
// "Search of video") with their layout kept between runs, the client area
// with the display frame, and the receiver proxy. It answers the commands of
// MainFrameCommands.h and the posted messages of playback/PlaybackEvents.h
// and playback/ProxyEvents.h, each on the GUI thread. Start-up and shut-down
// run in the order the player has always kept.
#pragma once

#include "app/MainFrameCommands.h"
#include "playback/CSyncPlayMgr.h"

#include <QMainWindow>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CAuditTrailReader;
class CDisplayFrame;
class CListingWorker;
class CPlayerCtrlBase;
class CPlayerCtrlDlg;
class CDlgLoopFiles;
class CDvdExportDlg;
class CInnerFrame;
class CPemoReceiverProxy;
class CRecInfoDlg;
class CTagViewDlg;
class CPlayerWnd;
class CProxyDisplayEngine;
class CShellNotifier;
class CTreeView;
class DisplayEngineIfc;
class QAction;
class QDockWidget;
class QLabel;
class QTabWidget;
class QToolBar;

struct SMainFrameOptions
{
    // The receiver library; empty for the one beside the program.
    std::string libraryPath;
    // A receiver to use instead of loading the library (tests); not owned.
    DisplayEngineIfc* engine = nullptr;
    // Where messages go; null for message boxes. Not owned.
    CShellNotifier* notifier = nullptr;
    // The file that keeps the bar layout; empty for the user's
    // "SelvoQuillbeam" configuration.
    QString layoutFile;
    // The settings database; empty for "config.dat" beside the program.
    std::string settingsDatabase;
    // The command line's arguments after Qt's own switches: switches are
    // dropped and relative names resolved (CAppCmdLineInfo) off the GUI
    // thread, then the recordings are opened.
    std::vector<std::string> commandLine;
    // Where the synchronous group's playback commands go instead of the
    // receiver proxy (tests with a stand-in receiver); not owned.
    CSyncPlayMgr::ReceiverIfc* syncReceiver = nullptr;
    // The build switch of the large tool bar, its logo button and the
    // "Custom" theme: off in this edition; tests turn it on.
    bool customLookEnabled = false;
};

class CSecret;

class CMainFrame : public QMainWindow
{
    Q_OBJECT
public:
    explicit CMainFrame(SMainFrameOptions options);
    ~CMainFrame() override;

    // The start-up sequence that makes the window's contents; false when a
    // window or bar could not be made.
    bool OnCreate();

    CInnerFrame& InnerFrame() { return *m_inner; }
    CDisplayFrame& DisplayFrame();
    DisplayEngineIfc* Engine() const { return m_engine; }
    CPemoReceiverProxy* Proxy() const { return m_proxy.get(); }
    // The group of displays that play in step; every playback command of
    // the player-control pages goes through it. Exists from OnCreate on.
    CSyncPlayMgr& SyncPlayMgr() { return *m_syncPlay; }

    // The action of a command; null for a command this edition removed.
    QAction* Action(int id) const;
    // Runs a command as the menu would.
    void RunCommand(int id);
    // Gives each action its enabled and checked state.
    void UpdateCommandStates();
    SCommandContext CommandContext() const;
    // Installs the handler of a command other parts provide; a command
    // without one stays disabled.
    void SetCommandHandler(int id, std::function<void()> handler);
    // Handles the events of `type` posted to the frame (a part's own
    // outcomes from its workers); the handler runs on the GUI thread.
    void SetEventHandler(int type, std::function<void(QEvent&)> handler);

    QDockWidget* ResourcesBar() const { return m_resourcesBar; }
    QDockWidget* PlayerControlBar() const { return m_playerControlBar; }
    QDockWidget* SearchBar() const { return m_searchBar; }
    // The loop-file browser, docked beside the resources; "Open loop file..." shows it.
    QDockWidget* LoopFilesBar() const { return m_loopFilesBar; }
    CTreeView* ResourceTree() const { return m_resourceTree; }
    CDlgLoopFiles* LoopFiles() const { return m_loopFiles; }
    CRecInfoDlg* RecInfoPage() const { return m_recInfoPage; }
    CTagViewDlg* TagPage() const { return m_tagPage; }
    // The one audit-trail reader of the window, made on first use: the
    // audit-trail viewer and the tag page show the same data for a path
    // for as long as the program runs.
    std::shared_ptr<CAuditTrailReader> AuditReader();
    QToolBar* ToolBar() const { return m_toolBar; }
    // The large tool bar "ToolBarBig"; null unless the custom look is built in.
    QToolBar* BigToolBar() const { return m_bigToolBar; }
    // The "Playback control" page.
    CPlayerCtrlDlg* PlaybackPage() const { return m_playbackPage; }
    // The selected page of the player-control bar: 0 playback control,
    // 1 recording information, 2 tags; -1 for none.
    int GetActivePage() const;
    int PageDisplay() const { return m_pageDisplay; }
    // The paint theme in use (SCommandContext::theme).
    int Theme() const { return m_theme; }
    void SetTheme(int theme);

    // Whether the analog-output window is open: its command stays off
    // meanwhile.
    void SetAnalogOutputOpen(bool open);
    bool AnalogOutputOpen() const { return m_analogOutputOpen; }

    // Export of the current display's recording: `kind` 1 AVI, 2 MPEG, 3 the
    // DVD exporter, 4 the analog output; `start` and `end` in 100 ns since
    // 1601, 0 where none is given (the synchronous set's range while the
    // display plays in step, else the whole recording).
    void ExportRecording(int kind, int64_t start, int64_t end, bool fixedFrameRate);
    // Something went wrong: an error box (the notifier's, in tests).
    void ReportError(const QString& text, const QString& caption);

    // Loads the recordings into displays 1000, 1001, ... (one recording:
    // the active display); a failure keeps its display for the next one.
    void OpenRecordings(const std::vector<std::string>& files);
    // True once the command line's recordings were handed to the displays.
    bool CommandLineOpened() const { return m_commandLineOpened; }
    // The worker of the window's file work (tests queue behind it).
    CListingWorker* FileWorker() const { return m_fileWorker.get(); }

protected:
    bool event(QEvent* event) override;
    // Keys no control took: the transport keys of the playback page.
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateActions();
    void CreateMenus();
    void CreateToolBar();
    void CreateBars();
    void DefaultDocking();
    void RestoreLayout();
    void SaveLayout();
    void InitReceiver();
    void CheckDecodingLibraries();
    void LoadSettings();
    void SaveSettings();
    void ShutDown();
    void OnOpenFile();
    void OnOpenLoopFile();
    // File > Export "Avi file", "Avi file with fixed framerate", "MPEG file",
    // over the range ExportRecording settled.
    void OnExportAviOrMpeg(bool rawMpeg, bool fixedFrameRate, int64_t start, int64_t end);
    // File > Export "DVD (MPEG2)" (the current recording into the DVD export
    // window) and "DVD exporter" (the window alone).
    void OnExportDvd(bool withRecording, int64_t start = 0, int64_t end = -1);
    // False when a DVD export runs and the operator keeps it.
    bool MayCloseDvdExport();
    bool DvdExportVisible() const;
    void OnLoopRecordingChosen(const QString& path, quint64 start, quint64 end);
    void OnActiveDisplay(int displayId);
    void OnReceiverDisplayEvent(int message, int displayId);
    void OnReloadDisplay(int displayId, int64_t resumeAt);
    void SetLayout(int layout, int displayId);
    void RefreshPage(int displayId);
    // The page of the selected tab; null when none is selected.
    CPlayerCtrlBase* CurrentPage() const;
    void ShowMessage(const QString& text, const QString& caption);
    // Tells the operator which recording failed to load and why.
    void ReportLoadFailure(const std::string& file, int32_t code);
    // Resolves the command line on the file worker, then opens its recordings.
    void OpenCommandLine();
    bool AskPassword(const std::string& file, CSecret& password);
    bool AskRetryPassword();
    QString Tr(const char* english) const;

    SMainFrameOptions m_options;
    std::unique_ptr<CShellNotifier> m_ownNotifier;
    CShellNotifier* m_notifier;
    std::unique_ptr<CPemoReceiverProxy> m_proxy;
    std::unique_ptr<CProxyDisplayEngine> m_proxyEngine;
    DisplayEngineIfc* m_engine = nullptr;
    std::unique_ptr<CSyncPlayMgr::ReceiverIfc> m_ownSyncReceiver;
    std::unique_ptr<CSyncPlayMgr::PlayersIfc> m_syncPlayers;
    std::unique_ptr<CSyncPlayMgr> m_syncPlay;
    std::shared_ptr<CAuditTrailReader> m_auditReader; // see AuditReader
    // File-system questions the GUI thread must not wait for.
    std::unique_ptr<CListingWorker> m_fileWorker;
    bool m_commandLineOpened = false;
    CDvdExportDlg* m_dvdExport = nullptr; // made when first needed; a child of the frame

    CInnerFrame* m_inner = nullptr;
    QToolBar* m_toolBar = nullptr;
    QToolBar* m_bigToolBar = nullptr;
    QDockWidget* m_resourcesBar = nullptr;
    QDockWidget* m_playerControlBar = nullptr;
    QDockWidget* m_searchBar = nullptr;
    QDockWidget* m_loopFilesBar = nullptr;
    CTreeView* m_resourceTree = nullptr;
    CDlgLoopFiles* m_loopFiles = nullptr;
    QTabWidget* m_pages = nullptr;
    CPlayerCtrlDlg* m_playbackPage = nullptr;
    CRecInfoDlg* m_recInfoPage = nullptr;
    CTagViewDlg* m_tagPage = nullptr;
    std::map<int, QAction*> m_actions;
    std::map<int, std::function<void()>> m_handlers;
    std::map<int, std::function<void(QEvent&)>> m_eventHandlers;
    int m_pageDisplay = 0;
    int m_theme = 4;
    bool m_settingsOpen = false;
    bool m_analogOutputOpen = false;
    bool m_shutDown = false;
};
