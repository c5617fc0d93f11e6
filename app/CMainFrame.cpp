// The main window: start-up, commands, posted messages and shut-down.
#include "app/CMainFrame.h"

#include "app/AnalogOutCommand.h"
#include "app/AudioCommands.h"
#include "app/EvidenceCommands.h"
#include "app/SearchCommands.h"
#include "app/SettingsCommand.h"
#include "app/VideoProcessingCommand.h"

#include "app/CAboutDialog.h"
#include "app/CAppCmdLineInfo.h"
#include "app/CBrandManager.h"
#include "app/CDlgLoopFiles.h"
#include "app/CLoopBrowserModel.h"
#include "app/CInnerFrame.h"
#include "app/CListingWorker.h"
#include "app/CPasswordDlg.h"
#include "app/CRecInfoDlg.h"
#include "app/CSettingsDatabase.h"
#include "app/CShellNotifier.h"
#include "app/CTranslator.h"
#include "app/CLogoButton.h"
#include "app/PaintThemes.h"
#include "app/SettingsRecords.h"
#include "media/CKDWrapperMgr.h"
#include "audio/AudioManager.h"
#include "app/CTreeView.h"
#include "app/CTagViewDlg.h"
#include "audit/CAuditTrailReader.h"
#include "base/CLCLogger.h"
#include "base/LCTime.h"
#include "base/StringUtils.h"
#include "controls/CFileDialog.h"
#include "controls/ProgramIcons.h"
#include "db/CDBLocalLink.h"
#include "media/CFfmpegLoader.h"
#include "playback/CDisplayFrame.h"
#include "playback/CPlayerCtrlDlg.h"
#include "playback/CPemoReceiver.h"
#include "playback/CPemoReceiverProxy.h"
#include "playback/CPlayerWnd.h"
#include "playback/CProxyDisplayEngine.h"
#include "playback/LoadFailure.h"
#include "playback/PlaybackEvents.h"
#include "playback/PlaybackTexts.h"
#include "playback/ProxyEvents.h"
#include "playback/ReceiverAudio.h"
#include "playback/RxErrorText.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QMenuBar>
#include <QMessageBox>
#include <QSettings>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>

#include <cstring>

#include <dlfcn.h>

namespace
{
// The profile the bar layout is kept under.
constexpr const char* kCompanyKey = "SelvoQuillbeam";
// Names the group inside the settings store. Another text here would leave the saved geometry,
// bars and menu bar state unread.
constexpr const char* kProfileName = "Tav Viewer";

// As many recordings as the 3x2 layout has displays, the largest layout OpenRecordings switches
// to.
constexpr int kMaxOpenFiles = 6;

QString FromUtf8(const std::string& text)
{
    return QString::fromStdString(text);
}

// A layout file named in the options is read and written as an INI file. Without one, the
// platform's per-user settings store is used.
std::unique_ptr<QSettings> LayoutSettings(const QString& file)
{
    if (!file.isEmpty())
        return std::make_unique<QSettings>(file, QSettings::IniFormat);
    return std::make_unique<QSettings>(QString::fromLatin1(kCompanyKey), QString::fromLatin1(kCompanyKey));
}

// A notifier that keeps the message boxes of the running program.
class CFrameNotifier : public CShellNotifier
{
public:
    explicit CFrameNotifier(QWidget* parent) : m_box(parent) {}
    void ShowMessage(const std::string& text, const std::string& caption) override
    {
        // A message without a caption gets the program title, so no box appears with an empty
        // title bar.
        m_box.Show(QMessageBox::Information, FromUtf8(caption.empty() ? AppTitle() : caption), FromUtf8(text));
    }
    void ShowWarning(const std::string& text, const std::string& caption) override
    {
        m_box.Show(QMessageBox::Warning, FromUtf8(caption.empty() ? AppTitle() : caption), FromUtf8(text));
    }
    void ShowError(const std::string& text, const std::string& caption) override
    {
        m_box.Show(QMessageBox::Critical, FromUtf8(caption.empty() ? AppTitle() : caption), FromUtf8(text));
    }

private:
    CSingleMessageBox m_box;
};

// Without a receiver the group's commands have nowhere to go.
class CNoSyncReceiver : public CSyncPlayMgr::ReceiverIfc
{
public:
    // OnCreate picks this class when the display engine came from the options and there is no
    // proxy. The group manager takes its receiver by reference and so needs an object in that case
    // too.
    void Play(int32_t, PemoRcvTime) override {}
    void Stop(int32_t, PemoRcvTime) override {}
    void SlowForward(int32_t, PemoRcvTime) override {}
    void SeekTime(int32_t, PemoRcvTime) override {}
    void JogMotion(int32_t, PemoRcvTime, int32_t) override {}
    void NextFrame(int32_t) override {}
    void PreviousFrame(int32_t) override {}
};
} // namespace

// Sets up the services only; windows, bars and displays are made in OnCreate. A notifier or engine
// passed in the options is borrowed and must outlive the window, while one made here is owned by
// it. ShutDown therefore has to cope with a window that never went through OnCreate.
CMainFrame::CMainFrame(SMainFrameOptions options) : m_options(std::move(options))
{
    setObjectName(QStringLiteral("mainFrame"));
    // Carries the work that may hang on a slow file system. Its results arrive in event() as
    // CListingResultEvent.
    m_fileWorker = std::make_unique<CListingWorker>(this);
    if (m_options.notifier != nullptr)
    {
        m_notifier = m_options.notifier;
    }
    else
    {
        m_ownNotifier = std::make_unique<CFrameNotifier>(this);
        m_notifier = m_ownNotifier.get();
    }
    if (m_options.engine != nullptr)
    {
        m_engine = m_options.engine;
    }
    else
    {
        // The engine refers to the proxy, so the proxy is made first. From here on, an empty
        // m_proxy means that the engine was supplied from outside.
        m_proxy = std::make_unique<CPemoReceiverProxy>();
        m_proxyEngine = std::make_unique<CProxyDisplayEngine>(*m_proxy);
        m_engine = m_proxyEngine.get();
    }
    // Installed for the playback code as a whole, not for this window, which is why ShutDown takes
    // it out again.
    SetPlaybackTranslator([](const char* english) {
        return FromUtf8(CTranslator::Instance().TranslateUtf8(english));
    });

    // The settings database and the language it names.
    CSettingsDatabase database(SettingsLink(), *m_notifier);
    // The notifier has to exist by now, because the database object is given it for its messages.
    // The object is local, but the link it opens stays open until ShutDown closes it.
    m_settingsOpen = m_options.settingsDatabase.empty()
                         ? database.OpenSettingsDatabase()
                         : database.OpenSettingsDatabase(m_options.settingsDatabase);
    // Read before OnCreate builds the first action or caption, since those texts are translated
    // once, when they are made.
    if (m_settingsOpen)
        SettingsValues().currentLanguage = ReadLanguage(&SettingsLink());
}

CMainFrame::~CMainFrame()
{
    // Covers a window that is destroyed without a closeEvent; after a normal close the call
    // returns at once.
    ShutDown();
}

CDisplayFrame& CMainFrame::DisplayFrame()
{
    // Usable only after OnCreate has made m_inner; there is no check here.
    return m_inner->DisplayFrame();
}

QString CMainFrame::Tr(const char* english) const
{
    return FromUtf8(CTranslator::Instance().TranslateUtf8(english));
}

void CMainFrame::ShowMessage(const QString& text, const QString& caption)
{
    m_notifier->ShowMessage(text.toStdString(), caption.toStdString());
}

void CMainFrame::ReportLoadFailure(const std::string& file, int32_t code)
{
    // After ShutDown has removed the worker, there is nobody left to report to.
    if (!m_fileWorker)
        return;
    // What the file system says about the file is asked off the GUI thread;
    // the warning follows when the answer is back.
    m_fileWorker->Queue([this, file, code](const CListingWorker::Context& context) {
        // The reason is an error number of the system, or 0 when the file can be reached and the
        // failure lies in its content or in the receiver.
        const int reason = ProbeRecordingFile(file);
        AppLog().Log(LogLevel::Warning, "Loading '%s' failed: result %d, %s", file.c_str(), code,
                     reason != 0 ? std::strerror(reason) : "the file is there");
        context.Post([this, file, code, reason] {
            // The answer can come back after the window has begun to close, and then no box may
            // appear.
            if (!m_shutDown)
                m_notifier->ShowWarning(LoadFailureText(code, reason, file).toStdString(),
                                        LoadFailureCaption().toStdString());
        });
    });
}

// The order of the steps carries dependencies: the receiver is started before the displays that
// use the engine, the actions exist before menus and tool bars look them up, and the bars exist
// before the saved layout is restored. Failures up to here are reported but do not stop the start,
// so the result is true.
bool CMainFrame::OnCreate()
{
    setWindowTitle(FromUtf8(CBrandManager::Instance().GetAppName()));
    setWindowIcon(ProgramIcon(QStringLiteral("application")));
    setDockNestingEnabled(true);

    // The database was tried in the constructor; the message waits until now, when title and icon
    // are set.
    if (!m_settingsOpen)
        ShowMessage(Tr("Failed to read configuration file!") + "\n" + Tr("Program will not operate correctly!"),
                    Tr("Program configuration error!"));

    InitReceiver();
    CheckDecodingLibraries();

    m_inner = new CInnerFrame(m_engine, this, this);
    setCentralWidget(m_inner);
    // A click on a display takes the keys from the bars, so the transport
    // keys reach the playback page.
    DisplayFrame().setFocusPolicy(Qt::ClickFocus);
    // A receiver from the options comes first, then one that talks to the proxy, and last the one
    // that does nothing. Only the latter two are owned here.
    CSyncPlayMgr::ReceiverIfc* syncReceiver = m_options.syncReceiver;
    if (syncReceiver == nullptr)
    {
        if (m_proxy)
            m_ownSyncReceiver = std::make_unique<CSyncPlayProxyReceiver>(*m_proxy);
        else
            m_ownSyncReceiver = std::make_unique<CNoSyncReceiver>();
        syncReceiver = m_ownSyncReceiver.get();
    }
    // The manager keeps working with both objects, so the receiver and the players adapter are
    // made before it.
    m_syncPlayers = std::make_unique<CSyncPlayFramePlayers>(DisplayFrame());
    m_syncPlay = std::make_unique<CSyncPlayMgr>(*syncReceiver, *m_syncPlayers);
    connect(m_inner, &CInnerFrame::fullScreenChanged, this, &CMainFrame::UpdateCommandStates);
    DisplayFrame().SetPasswordPrompts([this](const std::string& file, CSecret& pw) { return AskPassword(file, pw); },
                                      [this] { return AskRetryPassword(); });
    DisplayFrame().SetMainViewStateQuery([this] {
        return CDisplayFrame::SMainViewState{m_inner->IsFullScreen(), menuBar()->isVisible()};
    });
    // `work` runs on the worker and `done` afterwards on the GUI thread, where it may touch
    // widgets. Once the worker is gone, neither of them runs.
    DisplayFrame().SetFileJobRunner([this](std::function<void()> work, std::function<void()> done) {
        if (m_fileWorker)
            m_fileWorker->Queue([work = std::move(work), done = std::move(done)](const CListingWorker::Context& context) {
                work();
                context.Post(done);
            });
    });

    // Menus and tool bar find their commands through Action(), so an action made later than this
    // would not appear in them.
    CreateActions();
    CreateMenus();
    CreateToolBar();
    CreateBars();
    // After the bars: the playback page's "Save selection as..." is one of them.
    InstallEvidenceCommands(*this);
    statusBar()->showMessage(Tr("Ready"));

    // Needs the finished bars: restoreState finds each of them by its object name.
    RestoreLayout();
    // Applied before the settings are read, because LoadSettings returns early without a database
    // and would leave the window without a theme.
    ApplyPaintTheme(m_theme);
    LoadSettings();
    // The settings come first, so the displays are created with the stored layout, intro video and
    // settings link in place.
    DisplayFrame().CreatePlayers();
    AttachReceiverAudio(m_proxy ? m_proxy->GetReceiver() : nullptr);
    LoadPlayersVideoProcessing(DisplayFrame());

    // Posted, not called, so both messages are handled when the event loop runs and the window is
    // complete. Qt delivers them in this order: the active display is known before the command
    // line loads anything.
    if (CPlayerWnd* active = DisplayFrame().GetActivePlayer())
        QCoreApplication::postEvent(this, new CFrameMessageEvent(WM_APP_ACTIVE_DISPLAY, active->DisplayId()));
    QCoreApplication::postEvent(this, new CFrameMessageEvent(WM_APP_OPEN_COMMAND_LINE));
    UpdateCommandStates();
    return true;
}

// Starts the receiver library, if the engine is not a supplied one. A failure is logged and shown,
// and the program goes on without playback.
void CMainFrame::InitReceiver()
{
    if (!m_proxy)
        return;
    int rc = m_options.libraryPath.empty() ? m_proxy->Initialize(this) : m_proxy->Initialize(this, m_options.libraryPath);
    QString text;
    switch (rc)
    {
    case kPemoInitOk:
        return;
    case kPemoInitNoLibrary:
        text = Tr("Failed to load receiver library (PemoReceiver.dll is missing)!") + "\n" +
               Tr("Program will not operate correctly!");
        break;
    case kPemoInitWrongVersion:
        text = Tr("Mismatch of PemoReceiver.dll versions (expected %d, available %d), please upgrade software "
                  "installation!")
                   .replace(QStringLiteral("%d"), QStringLiteral("%1"))
                   .arg(PEMO_RCV_INTERFACE_VERSION)
                   .arg(m_proxy->GetVersion());
        break;
    case kPemoInitNoReceiver:
        // The translated texts carry printf-style marks; the mark is turned into Qt's "%1" so that
        // arg() can fill it.
        text = Tr("Failed to create receiver object (interface version = %u)")
                   .replace(QStringLiteral("%u"), QStringLiteral("%1"))
                   .arg(m_proxy->GetVersion());
        break;
    default:
        text = Tr("Failed to load receiver library (PemoReceiver.dll is missing)!") + "\n" +
               FromUtf8(m_proxy->GetLoadError());
        break;
    }
    AppLog().Log(LogLevel::Warning, "Receiver library not started (%d): %s", rc, m_proxy->GetLoadError().c_str());
    ShowMessage(text, Tr("Error!"));
}

// Only tries whether the libraries can be loaded. All names that fail are gathered first, so the
// user gets one message and not one per library.
void CMainFrame::CheckDecodingLibraries()
{
    QStringList missing;
    for (const char* name : {CFfmpegLoader::DefaultCodecLibrary(), CFfmpegLoader::DefaultUtilLibrary()})
    {
        // Kept mapped: the receiver loads the same libraries, and their
        // set-up allocations stay theirs.
        void* handle = ::dlopen(name, RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
        // A null handle must not reach dlclose. For a library that was found, dlclose balances the
        // count while RTLD_NODELETE keeps it mapped.
        if (handle == nullptr)
            missing << QString::fromLatin1(name);
        else
            ::dlclose(handle);
    }
    if (missing.isEmpty())
        return;
    QString text = Tr("Failed to load AVCodec libraries (%s missing)!").replace(QStringLiteral("%s"), missing.join(", "));
    ShowMessage(text + "\n" + Tr("Program will not operate correctly!"), Tr("Error!"));
}

// Builds one action for each command offered and then the table of what each command does. The two
// are joined by the command id alone: an action without an entry in m_handlers is disabled by
// UpdateCommandStates.
void CMainFrame::CreateActions()
{
    QString appName = FromUtf8(CBrandManager::Instance().GetAppName());
    for (const SCommandInfo& info : CommandTable())
    {
        // A command skipped here has no action, and menus and tool bar leave it out by themselves
        // because Action() gives null.
        if (RemovedCommands().count(info.id) != 0)
            continue;
        // The "Custom" theme is offered only with the custom look.
        if (info.id == ID_THEME_CUSTOM && !m_options.customLookEnabled)
            continue;
        QString text = Tr(info.menuText);
        if (info.id == ID_APP_ABOUT)
            text = Tr("About") + " " + appName + "...";
        auto* action = new QAction(text, this);
        action->setObjectName(QStringLiteral("command%1").arg(info.id));
        action->setData(info.id);
        if (info.icon != nullptr)
            action->setIcon(ProgramIcon(QString::fromLatin1(info.icon)));
        if (info.shortcut != nullptr)
            action->setShortcut(QKeySequence(QString::fromLatin1(info.shortcut)));
        QString tip = text;
        // Takes out the mark for the menu's access key, which would show as a plain character in a
        // tool tip or the status bar.
        tip.remove('&');
        action->setToolTip(info.shortcut != nullptr ? tip + " (" + QString::fromLatin1(info.shortcut) + ")" : tip);
        action->setStatusTip(tip);
        // The id is copied into the handler, and the work is looked up when the command runs. A
        // handler installed later through SetCommandHandler therefore takes effect without a new
        // connection.
        int id = info.id;
        connect(action, &QAction::triggered, this, [this, id] { RunCommand(id); });
        addAction(action); // shortcuts work while the menu bar is hidden
        m_actions[info.id] = action;
    }

    // Makes a handler for each layout command. The display 0 passed along names no particular
    // display.
    auto layout = [this](int layoutType) { return [this, layoutType] { SetLayout(layoutType, 0); }; };
    m_handlers[ID_OPEN_FILE] = [this] { OnOpenFile(); };
    // The menu commands pass 0 for start and end; the export handler of the playback page fills in
    // times of its own.
    m_handlers[ID_EXPORT_AVI] = [this] { ExportRecording(1, 0, 0, false); };
    m_handlers[ID_EXPORT_AVI_FIXED] = [this] { ExportRecording(1, 0, 0, true); };
    m_handlers[ID_EXPORT_MPEG] = [this] { ExportRecording(2, 0, 0, false); };
    m_handlers[ID_EXPORT_DVD] = [this] { ExportRecording(3, 0, 0, false); };
    m_handlers[ID_DVD_EXPORTER] = [this] { OnExportDvd(false); };
    m_handlers[ID_SINGLE_VIEW] = layout(LayoutSingle);
    m_handlers[ID_QUAD_VIEW] = layout(LayoutQuad);
    m_handlers[ID_LEFT_VIEW] = layout(LayoutLeftView);
    m_handlers[ID_TOP_VIEW] = layout(LayoutTopView);
    m_handlers[ID_3X2_VIEW] = layout(Layout3x2);
    m_handlers[ID_FULL_SCREEN] = [this] { m_inner->SetFullScreen(!m_inner->IsFullScreen()); };
    m_handlers[ID_KEEP_ASPECT_RATIO] = [this] { DisplayFrame().SetKeepAspectRatio(!DisplayFrame().KeepAspectRatio()); };
    m_handlers[ID_VIEW_MENUBAR] = [this] { menuBar()->setVisible(!menuBar()->isVisible()); };
    m_handlers[ID_VIEW_TOOLBAR] = [this] { m_toolBar->setVisible(!m_toolBar->isVisible()); };
    m_handlers[ID_VIEW_STATUS_BAR] = [this] { statusBar()->setVisible(!statusBar()->isVisible()); };
    m_handlers[ID_VIEW_RESOURCES] = [this] { m_resourcesBar->setVisible(!m_resourcesBar->isVisible()); };
    m_handlers[ID_OPEN_LOOP_FILE] = [this] { OnOpenLoopFile(); };
    m_handlers[ID_VIEW_PLAYER_CONTROL] = [this] { m_playerControlBar->setVisible(!m_playerControlBar->isVisible()); };
    m_handlers[ID_VIEW_SEARCH_RESULTS] = [this] { m_searchBar->setVisible(!m_searchBar->isVisible()); };
    m_handlers[ID_APP_EXIT] = [this] { close(); };
    m_handlers[ID_APP_ABOUT] = [this] {
        CAboutDialog about(this);
        about.exec();
    };
    for (int id : {ID_THEME_2000, ID_THEME_XP, ID_THEME_2003, ID_THEME_2005, ID_THEME_2005_2})
        m_handlers[id] = [this, id] {
            // A result of 0 means that the command changes nothing, and the theme stays as it is.
            if (int theme = ThemeCommandResult(id, m_theme))
                SetTheme(theme);
        };
    m_handlers[ID_THEME_CUSTOM] = [this] {
        if (m_options.customLookEnabled)
            SetTheme(ThemeCommandResult(ID_THEME_CUSTOM, m_theme));
    };
    // The empty function still counts as a handler; without it UpdateCommandStates would disable
    // the action and with it the logo button.
    m_handlers[ID_TEST] = [] {};
    InstallSearchCommands(*this);
    InstallAudioCommands(*this);
    InstallVideoProcessingCommand(*this);
    InstallSettingsCommand(*this);
    InstallAnalogOutCommand(*this);
}

// m_theme is also what SaveSettings stores and what the check marks of the theme commands are
// drawn from, so a theme has to be changed through this method.
void CMainFrame::SetTheme(int theme)
{
    m_theme = theme;
    ApplyPaintTheme(theme);
    UpdateCommandStates();
}

void CMainFrame::SetAnalogOutputOpen(bool open)
{
    // Read in two places: by CommandContext for the state of the commands, and by the query given
    // to the playback page.
    m_analogOutputOpen = open;
    UpdateCommandStates();
}

void CMainFrame::SetCommandHandler(int id, std::function<void()> handler)
{
    // Replaces a handler already there. The states are updated because a command that had no
    // handler can now be enabled.
    m_handlers[id] = std::move(handler);
    UpdateCommandStates();
}

void CMainFrame::SetEventHandler(int type, std::function<void(QEvent&)> handler)
{
    // Holds one handler per event type, and a later call replaces the earlier one. event() looks
    // here before its own cases and treats the event as done, so a handler takes over its type
    // completely.
    m_eventHandlers[type] = std::move(handler);
}

void CMainFrame::CreateMenus()
{
    // A std::function, since the lambda calls itself for submenus. An entry with id 0 is a
    // separator, and an entry whose command has no action is left out.
    std::function<void(QMenu*, const std::vector<SMenuEntry>&)> fill = [&](QMenu* menu,
                                                                         const std::vector<SMenuEntry>& entries) {
        for (const SMenuEntry& e : entries)
        {
            if (e.submenu != nullptr)
                fill(menu->addMenu(Tr(e.submenu)), e.children);
            else if (e.id == 0)
                menu->addSeparator();
            else if (QAction* action = Action(e.id))
                menu->addAction(action);
        }
    };
    for (const SMenu& m : MainMenus())
    {
        // A menu of which nothing would remain except separators is not added. A submenu counts as
        // content without a look inside.
        bool any = false;
        for (const SMenuEntry& e : m.entries)
            any = any || e.submenu != nullptr || (e.id != 0 && Action(e.id) != nullptr);
        if (any)
            fill(menuBar()->addMenu(Tr(m.title)), m.entries);
    }
    // Each menu is brought up to date as it opens.
    for (QMenu* menu : menuBar()->findChildren<QMenu*>())
        connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandStates);
}

// Works through the list of ids, where 0 stands for a separator, and skips commands that have no
// action.
void CMainFrame::CreateToolBar()
{
    m_toolBar = addToolBar(QStringLiteral("ToolBar"));
    m_toolBar->setObjectName(QStringLiteral("ToolBar"));
    m_toolBar->setIconSize(QSize(24, 24));
    bool separatorPending = false;
    for (int id : ToolBarButtons())
    {
        if (id == 0)
        {
            // The separator is only noted and then drawn before the next button that really
            // appears. With A, 0, an absent B, 0, C the bar shows A, one separator, C; no
            // separator comes first, last or twice in a row.
            separatorPending = true;
            continue;
        }
        QAction* action = Action(id);
        if (action == nullptr)
            continue;
        if (separatorPending && !m_toolBar->actions().isEmpty())
            m_toolBar->addSeparator();
        separatorPending = false;
        m_toolBar->addAction(action);
    }
    if (!m_options.customLookEnabled)
        return;
    // The large tool bar ends with the logo button of the "TEST" command.
    m_bigToolBar = addToolBar(QStringLiteral("ToolBarBig"));
    m_bigToolBar->setObjectName(QStringLiteral("ToolBarBig"));
    auto* logo = new CLogoButton(m_bigToolBar);
    // Makes the button trigger the same action as the command, so it shares its enabled state.
    if (QAction* test = Action(ID_TEST))
        logo->setDefaultAction(test);
    m_bigToolBar->addWidget(logo);
}

// Creates the dock windows and the three pages without arranging them; DefaultDocking does that.
// The object names are keys of the saved layout: a renamed bar is not found again by restoreState.
void CMainFrame::CreateBars()
{
    // Gives the bottom left corner to the left area, so the bars there run down the full height
    // beside the playback control.
    setCorner(Qt::BottomLeftCorner, Qt::LeftDockWidgetArea);

    m_searchBar = new QDockWidget(Tr("Search of video"), this);
    m_searchBar->setObjectName(QStringLiteral("SearchOfVideo"));
    m_searchBar->setWidget(CreateSearchResults(*this, m_searchBar));

    m_resourcesBar = new QDockWidget(QStringLiteral("Resources"), this);
    m_resourcesBar->setObjectName(QStringLiteral("Resources"));
    m_resourceTree = new CTreeView(&SettingsLink(), GetModuleFolder(), m_resourcesBar);
    m_resourcesBar->setWidget(m_resourceTree);
    connect(m_resourceTree, &CTreeView::openRecording, this,
            [this](const QString& path) { OpenRecordings({path.toStdString()}); });

    // The loop-file browser starts on the folder shown last.
    m_loopFilesBar = new QDockWidget(Tr("Load loop file"), this);
    m_loopFilesBar->setObjectName(QStringLiteral("LoopFiles"));
    // The stored settings have not been read at this point of the start; LoadSettings sets the
    // browser's path again when it has the stored folder.
    m_loopFiles = new CDlgLoopFiles(WStringToUtf8String(SettingsValues().lastLoopLocation), m_loopFilesBar);
    m_loopFilesBar->setWidget(m_loopFiles);
    connect(m_loopFiles, &CDlgLoopFiles::openRecording, this, &CMainFrame::OnLoopRecordingChosen);
    connect(m_loopFiles, &QWidget::windowTitleChanged, m_loopFilesBar, &QWidget::setWindowTitle);

    m_playerControlBar = new QDockWidget(QStringLiteral("Player control"), this);
    m_playerControlBar->setObjectName(QStringLiteral("PlayerControl"));
    m_pages = new QTabWidget(m_playerControlBar);
    m_pages->setTabPosition(QTabWidget::South);
    // The page works on the display frame and the synchronous group, so both have to exist before
    // this call.
    m_playbackPage = new CPlayerCtrlDlg(DisplayFrame(), *m_syncPlay, m_pages);
    m_pages->addTab(m_playbackPage, Tr("Playback control"));
    m_playbackPage->SetExportHandler([this](int kind, PemoRcvTime start, PemoRcvTime end, bool fixedRate) {
        ExportRecording(kind, static_cast<int64_t>(start), static_cast<int64_t>(end), fixedRate);
    });
    m_playbackPage->SetAnalogDialogQuery([this] { return m_analogOutputOpen; });
    m_recInfoPage = new CRecInfoDlg(m_pages);
    m_recInfoPage->SetDisplayFrame(&DisplayFrame());
    m_pages->addTab(m_recInfoPage, Tr("Recording information"));
    // The lambda holds a share of the audit reader, so the reader lives at least as long as the
    // page that calls it.
    m_tagPage =
        new CTagViewDlg([reader = AuditReader()](const std::string& path, std::vector<SRecordingTag>& tags)
                        { return ReadAuditTags(*reader, path, tags); },
                        m_syncPlay.get(), m_pages);
    m_tagPage->SetDisplayFrame(&DisplayFrame());
    m_pages->addTab(m_tagPage, Tr("Tags"));
    m_pages->setCurrentIndex(0);
    m_playerControlBar->setWidget(m_pages);
    // The newly selected page follows the active display.
    connect(m_pages, &QTabWidget::currentChanged, this, [this] {
        // Only the page in front is refreshed while displays change, so a page that comes to the
        // front may be out of date. The message runs it through OnActiveDisplay, which gives it
        // the display and refreshes it.
        if (CPlayerWnd* active = DisplayFrame().GetActivePlayer())
            QCoreApplication::postEvent(this, new CFrameMessageEvent(WM_APP_ACTIVE_DISPLAY, active->DisplayId()));
    });

    for (QDockWidget* bar : {m_resourcesBar, m_searchBar, m_playerControlBar, m_loopFilesBar})
    {
        bar->setAllowedAreas(Qt::AllDockWidgetAreas);
        // A bar can also be closed by its own button, past the menu. This keeps the check marks of
        // the view commands right.
        connect(bar, &QDockWidget::visibilityChanged, this, [this] { UpdateCommandStates(); });
    }
    m_toolBar->setAllowedAreas(Qt::AllToolBarAreas);
}

// The arrangement of a first start. It also is the base on which RestoreLayout applies a saved
// state, so bars get a place even when nothing was saved.
void CMainFrame::DefaultDocking()
{
    addToolBar(Qt::TopToolBarArea, m_toolBar);
    addDockWidget(Qt::LeftDockWidgetArea, m_resourcesBar);
    tabifyDockWidget(m_resourcesBar, m_searchBar);
    // The tab added last could otherwise cover the resources; this puts them in front.
    m_resourcesBar->raise();
    addDockWidget(Qt::RightDockWidgetArea, m_loopFilesBar);
    m_loopFilesBar->hide();
    addDockWidget(Qt::BottomDockWidgetArea, m_playerControlBar);
    resizeDocks({m_resourcesBar}, {220}, Qt::Horizontal);
    resizeDocks({m_playerControlBar}, {m_pages->sizeHint().height()}, Qt::Vertical);
}

void CMainFrame::RestoreLayout()
{
    DefaultDocking();
    auto settings = LayoutSettings(m_options.layoutFile);
    settings->beginGroup(QString::fromLatin1(kProfileName));
    QByteArray geometry = settings->value(QStringLiteral("Geometry")).toByteArray();
    QByteArray state = settings->value(QStringLiteral("BarState")).toByteArray();
    // Kept under its own key, because saveState covers tool bars and dock windows but not the menu
    // bar. Without a stored value the menu bar is shown.
    bool menuBarVisible = settings->value(QStringLiteral("MenuBar"), true).toBool();
    settings->endGroup();
    // Nothing stored and stored bytes that Qt rejects lead to the same default size. On a screen
    // with 1024 x 728 usable pixels, 1100 x 760 is cut to 1024 x 728.
    if (geometry.isEmpty() || !restoreGeometry(geometry))
    {
        // A first start fits the screen, so no bar is cut off on a small one.
        QSize size(1100, 760);
        if (QScreen* screen = QGuiApplication::primaryScreen())
            size = size.boundedTo(screen->availableGeometry().size());
        resize(size);
    }
    if (!state.isEmpty())
        restoreState(state);
    menuBar()->setVisible(menuBarVisible);
}

// Must run while the window and its bars still exist, which is why ShutDown calls it before it
// takes things apart. The sync writes the values out now and does not wait for a later moment.
void CMainFrame::SaveLayout()
{
    auto settings = LayoutSettings(m_options.layoutFile);
    settings->beginGroup(QString::fromLatin1(kProfileName));
    settings->setValue(QStringLiteral("Geometry"), saveGeometry());
    settings->setValue(QStringLiteral("BarState"), saveState());
    settings->setValue(QStringLiteral("MenuBar"), menuBar()->isVisible());
    settings->endGroup();
    settings->sync();
}

// Brings the stored values into the running window: global settings first, then libraries and
// audio, then the browser's folder, the layout and the theme. Without a database everything keeps
// its defaults.
void CMainFrame::LoadSettings()
{
    if (!m_settingsOpen)
        return;
    SMainSettings main;
    LoadSettingsValues(&SettingsLink(), GetModuleFolder(), SettingsValues(), main);
    DisplayFrame().SetIntroVideo(SettingsValues().introVideoPath);
    DisplayFrame().SetSettingsLink(&SettingsLink());
    // The picture-database client library: the setting's path (a relative
    // one beside the program), else the library beside the program.
    const std::string pictureDbLibrary =
        LibraryPathSetting(&SettingsLink(), kKDLibrarySetting, kKDLibraryName, GetModuleFolder());
    SetKDLibraryPath(pictureDbLibrary);
    // The engine reads recordings with its own copy of the reader.
    if (m_proxy && m_proxy->GetReceiver())
        m_proxy->GetReceiver()->SetPictureDbLibrary(pictureDbLibrary);
    LoadAudioSettings(&SettingsLink(), main.audioSamplingRate);
    // The loop-file browser, made before the settings were read, starts
    // where the last browse ended.
    if (m_loopFiles != nullptr && !SettingsValues().lastLoopLocation.empty())
        m_loopFiles->Model().SetPath(
            LoopBrowserPath::NearestExisting(WStringToUtf8String(SettingsValues().lastLoopLocation)));
    int layout = 0, lastLayout = 0;
    ResolveStoredLayouts(main.layoutType, main.lastLayoutType, layout, lastLayout);
    // A stored display number outside the known range becomes 0, so a damaged or old value does
    // not pick a display that does not exist.
    int top = main.topDisplay >= kFirstPlayerId && main.topDisplay <= kLastPlayerId ? main.topDisplay : 0;
    // The earlier layout is set first and the current one after it, so the display frame ends with
    // the current layout and knows the other as its previous one. SaveSettings reads both back.
    if (lastLayout != 0)
        DisplayFrame().SetLayout(lastLayout, 0);
    if (layout != 0)
        DisplayFrame().SetLayout(layout, top);
    DisplayFrame().SetKeepAspectRatio(main.keepAspectRatio != 0);
    if (m_options.customLookEnabled)
    {
        SetTheme(kThemeCustom); // whatever is stored
        return;
    }
    // A stored theme that means "default" is shown as the first 2005 style.
    EPaintTheme theme = PaintThemeFromSetting(main.paintTheme);
    SetTheme(theme == EPaintTheme::Default ? static_cast<int>(EPaintTheme::Studio2005Style1) : static_cast<int>(theme));
}

// Asks the display frame for its state, so it has to run before the displays are destroyed and
// before the settings link is closed.
void CMainFrame::SaveSettings()
{
    if (!m_settingsOpen)
        return;
    SMainSettings main;
    // The stored record is read first and then overwritten field by field. Fields this window does
    // not manage are thereby written back as they were.
    LoadMainSettings(&SettingsLink(), main);
    main.layoutType = DisplayFrame().Layout();
    main.lastLayoutType = DisplayFrame().PreviousLayout();
    main.topDisplay = DisplayFrame().ActiveDisplay();
    main.keepAspectRatio = DisplayFrame().KeepAspectRatio() ? 1 : 0;
    main.lastLoopLocation = SettingsValues().lastLoopLocation;
    main.paintTheme = PaintThemeToSetting(static_cast<EPaintTheme>(m_theme));
    // Entry i of the flags belongs to the display with the id kFirstPlayerId + i.
    for (int i = 0; i < kSettingsDisplays; ++i)
        main.displayFlags[i] = static_cast<int>(DisplayFrame().GetDisplayOptions(kFirstPlayerId + i));
    main.audioSamplingRate = SettingsValues().audioSamplingRate;
    SaveMainSettings(&SettingsLink(), main);
    SaveOverlaySettings(&SettingsLink(), SettingsValues().overlay);
    SaveAudioSettings(&SettingsLink());
}

// Gives null for a command that was removed or is not offered; callers check for it.
QAction* CMainFrame::Action(int id) const
{
    auto it = m_actions.find(id);
    return it != m_actions.end() ? it->second : nullptr;
}

// The common way for menus, tool bars, shortcuts and posted command messages. It does not look at
// whether the action is enabled, so a posted command runs in any state.
void CMainFrame::RunCommand(int id)
{
    auto it = m_handlers.find(id);
    if (it != m_handlers.end() && it->second)
        it->second();
    // A checkable action flips its own mark when it is clicked. Working the states out again sets
    // the mark to what the window really shows, also when the command changed nothing.
    UpdateCommandStates();
}

int CMainFrame::GetActivePage() const
{
    int page = m_pages != nullptr ? m_pages->currentIndex() : -1;
    // The three pages have the indices 0 to 2. Anything else, including the time before the tabs
    // exist, is -1, "no page".
    return page >= 0 && page <= 2 ? page : -1;
}

// Takes a snapshot of all that decides whether a command is enabled or checked, so CommandState
// can work from values alone. Before the inner frame exists, the context keeps its defaults.
SCommandContext CMainFrame::CommandContext() const
{
    SCommandContext c;
    if (m_inner == nullptr)
        return c;
    CDisplayFrame& frame = m_inner->DisplayFrame();
    c.layout = frame.Layout();
    c.fullScreen = m_inner->IsFullScreen();
    c.keepAspect = frame.KeepAspectRatio();
    c.theme = m_theme;
    c.dvdExporterVisible = DvdExportVisible();
    c.analogOutputDialog = m_analogOutputOpen;
    c.customLookEnabled = m_options.customLookEnabled;
    if (CPlayerWnd* player = frame.GetActivePlayer())
    {
        c.hasActivePlayer = true;
        c.activePlayingIntro = player->IsPlayingIntro();
        c.activeConnection = player->ConnectionState();
    }
    if (GetActivePage() >= 0)
    {
        // The page follows m_pageDisplay, which OnActiveDisplay sets. That can differ for a moment
        // from the active display asked above, so the format is taken from the page's own display.
        if (CPlayerWnd* pagePlayer = frame.FindPlayer(m_pageDisplay))
        {
            c.pageSelected = true;
            c.pageFormatCode = pagePlayer->GetPlaybackStatus().info.format_code;
        }
    }
    // A bar not made yet counts as hidden; handlers are installed, and states updated, before the
    // bars exist. isHidden tells about the bar itself and does not depend on the main window being
    // on screen.
    auto visible = [&](int id, const QWidget* w) {
        if (w != nullptr && !w->isHidden())
            c.visibleBars.insert(id);
    };
    visible(ID_VIEW_MENUBAR, menuWidget());
    visible(ID_VIEW_TOOLBAR, m_toolBar);
    // QMainWindow::statusBar() is not const, because it creates the status bar on first use.
    visible(ID_VIEW_STATUS_BAR, const_cast<CMainFrame*>(this)->statusBar());
    visible(ID_VIEW_RESOURCES, m_resourcesBar);
    visible(ID_VIEW_PLAYER_CONTROL, m_playerControlBar);
    visible(ID_VIEW_SEARCH_RESULTS, m_searchBar);
    return c;
}

void CMainFrame::UpdateCommandStates()
{
    // Handlers and signals can call this while the window is still being built or already being
    // taken down, and in both cases there is nothing to update.
    if (m_inner == nullptr || m_shutDown)
        return;
    SCommandContext context = CommandContext();
    for (auto& [id, action] : m_actions)
    {
        SCommandState state = CommandState(id, context);
        bool handled = m_handlers.count(id) != 0;
        action->setEnabled(state.enabled && handled);
        // Comes before setChecked, which Qt ignores for an action that is not checkable. Setting
        // the mark does not emit triggered, so no command runs from here.
        action->setCheckable(state.checkable);
        if (state.checkable)
            action->setChecked(state.checked);
    }
}

void CMainFrame::SetLayout(int layout, int displayId)
{
    DisplayFrame().SetLayout(layout, displayId);
    UpdateCommandStates();
}

void CMainFrame::OnOpenFile()
{
    ZORERODIDAZI::CCustomFileDlg dialog(true, QString(), QString(),
                          ZORERODIDAZI::CCustomFileDlg::kAllowMultiSelect | ZORERODIDAZI::CCustomFileDlg::kPathMustExist |
                              ZORERODIDAZI::CCustomFileDlg::kFileMustExist | ZORERODIDAZI::CCustomFileDlg::kHideReadOnly,
                          QStringLiteral("Recordings (*.rec; *.mkv; *.mbf)|*.rec;*.mkv;*.mbf|Pictures(*.jpg,*.jpeg)|"
                                         "*.jpg;*.jpeg;|All Files (*.*)|*.*||"),
                          this);
    if (dialog.DoModalEx() != ZORERODIDAZI::CCustomFileDlg::kIdOk)
        return;
    std::vector<std::string> list;
    QString path;
    int position = 0;
    while (dialog.GetNextPathName(path, position))
        list.push_back(path.toStdString());
    if (list.empty())
        return;
    // With seven files chosen nothing is opened, not even the first six. The command is posted so
    // that the dialog comes up again after this one has been destroyed, and not nested inside it.
    if (static_cast<int>(list.size()) > kMaxOpenFiles)
    {
        ShowMessage(Tr("You have selected too many files. Please try again."), Tr("Too many files selected!"));
        QCoreApplication::postEvent(this, new CFrameMessageEvent(WM_COMMAND_MESSAGE, ID_OPEN_FILE));
        return;
    }
    OpenRecordings(list);
}

// Made at the first request and shared from then on, so all users work with the same reader.
std::shared_ptr<CAuditTrailReader> CMainFrame::AuditReader()
{
    if (!m_auditReader)
        m_auditReader = std::make_shared<CAuditTrailReader>(&ReadMatroskaAuditTrail);
    return m_auditReader;
}

void CMainFrame::OnOpenLoopFile()
{
    // Showing is not enough when the bar is tabbed behind another one; raising brings it to the
    // front. The focus then lets the keyboard work in the list.
    m_loopFilesBar->show();
    m_loopFilesBar->raise();
    m_loopFiles->List().setFocus();
}

void CMainFrame::OnLoopRecordingChosen(const QString& path, quint64 start, quint64 end)
{
    // The loop directory shown is where the next browse starts.
    SettingsValues().lastLoopLocation = Utf8StringToWString(m_loopFiles->Model().Path());
    const PemoRcvTime begin = static_cast<PemoRcvTime>(start);
    const PemoRcvTime finish = static_cast<PemoRcvTime>(end);
    if (!DisplayFrame().LoadRecording(path.toStdString(), -1, &begin, &finish, true))
        ShowMessage(Tr("Cannot load loop recording!"), Tr("File open error"));
}

void CMainFrame::OpenRecordings(const std::vector<std::string>& names)
{
    // Relative names are the working directory's, which the first load
    // below moves: each is made absolute first.
    std::vector<std::string> files;
    // All names are resolved before the first load, because a successful load changes the current
    // directory further down.
    for (const std::string& name : names)
        files.push_back(AbsoluteRecordingPath(name));
    // More recordings than the layout shows: the smallest layout that shows
    // them all, so that none plays unseen.
    int shown = LayoutDisplayCount(DisplayFrame().Layout());
    // Three files in the single layout switch to the quad layout, five to 3x2, while three files
    // in 3x2 leave the layout alone. A single file does not change it.
    if (files.size() > 1 && static_cast<int>(files.size()) > shown)
        SetLayout(files.size() <= 4 ? LayoutQuad : Layout3x2, 0);
    // A single recording passes -1 and so names no display of its own. Several recordings are laid
    // out from the first display on.
    int display = files.size() == 1 ? -1 : kFirstPlayerId;
    bool first = true;
    for (const std::string& file : files)
    {
        if (DisplayFrame().LoadRecording(file, display, nullptr, nullptr, true))
        {
            // Only the first recording that loads moves the current directory, so the result does
            // not depend on the files after it.
            if (first)
            {
                QString folder = QFileInfo(FromUtf8(file)).absolutePath();
                QDir::setCurrent(folder);
                first = false;
            }
            // Reached only after a success: if the second of three files fails, the third takes
            // the second display and no gap is left.
            display = display == -1 ? kFirstPlayerId + 1 : display + 1;
        }
        else
        {
            ShowMessage(Tr("Cannot load recording '%s'!").replace(QStringLiteral("%s"), FromUtf8(file)),
                        Tr("File open error"));
        }
    }
}

// Runs from the message OnCreate has posted. m_commandLineOpened becomes true on each way that
// completes, also when there was nothing to open.
void CMainFrame::OpenCommandLine()
{
    if (m_options.commandLine.empty() || !m_fileWorker)
    {
        m_commandLineOpened = true;
        return;
    }
    // Telling a switch from a file asks the file system, which may hang on
    // a network folder: the worker does it, and the loads follow its answer.
    m_fileWorker->Queue([this, args = m_options.commandLine](const CListingWorker::Context& context) {
        CAppCmdLineInfo commandLine;
        commandLine.Parse(args);
        context.Post([this, recordings = commandLine.Recordings()] {
            if (m_shutDown)
                return;
            // One recording gets the whole window. For several, OpenRecordings chooses a layout,
            // and with none it does nothing.
            if (recordings.size() == 1)
                DisplayFrame().SetLayout(LayoutSingle, kFirstPlayerId);
            OpenRecordings(recordings);
            m_commandLineOpened = true;
            UpdateCommandStates();
        });
    });
}

bool CMainFrame::AskPassword(const std::string& file, CSecret& password)
{
    return PasswordPrompts::AskPassword(this, file, password);
}

bool CMainFrame::AskRetryPassword()
{
    return PasswordPrompts::AskRetry(this);
}

void CMainFrame::OnActiveDisplay(int displayId)
{
    // Without a page in front, m_pageDisplay keeps its old value; the next change of tab posts the
    // active display again.
    if (GetActivePage() >= 0)
    {
        // Display ids are turned into the numbers the user sees: id 1000 becomes "#1" and id 1003
        // "#4".
        m_playerControlBar->setWindowTitle(Tr("Player control #%d").replace(QStringLiteral("%d"),
                                                                             QString::number(displayId - 999)));
        m_pageDisplay = displayId;
        if (CPlayerCtrlBase* page = CurrentPage())
        {
            page->SetDisplay(displayId);
            // A paused display sends no new status: the page shows the
            // display it follows now at once.
            page->RefreshIfDisplay(displayId);
        }
    }
    CloseVideoProcessingFor(*this, displayId);
    UpdateCommandStates();
}

void CMainFrame::RefreshPage(int displayId)
{
    // The page itself decides whether it follows this display. Pages behind the front one are not
    // told; they catch up when their tab is chosen.
    if (CPlayerCtrlBase* page = CurrentPage())
        page->RefreshIfDisplay(displayId);
}

CPlayerCtrlBase* CMainFrame::CurrentPage() const
{
    if (GetActivePage() < 0)
        return nullptr;
    // Gives null for a page that does not derive from the common base, so callers have to test the
    // result.
    return dynamic_cast<CPlayerCtrlBase*>(m_pages->currentWidget());
}

void CMainFrame::OnReceiverDisplayEvent(int message, int displayId)
{
    // The event was queued by the receiver, and its display may be gone by the time it is handled.
    CPlayerWnd* player = DisplayFrame().FindPlayer(displayId);
    if (player == nullptr)
        return;
    switch (message)
    {
    // A display that lost its source also leaves the synchronous group, so group commands no
    // longer count on it.
    case WM_APP_RX_DISCONNECTED:
        player->SetConnectionState(ConnectionNone);
        m_syncPlay->SetMember(displayId, false);
        break;
    case WM_APP_RX_CONNECTED:
        player->SetConnectionState(ConnectionLive);
        // Sent again with each new source, and for this display only; the others keep what they
        // have.
        DisplayFrame().ApplyOverlaySettings(SettingsValues().overlay, displayId);
        break;
    case WM_APP_RX_RECORDING_LOADED:
        player->SetConnectionState(ConnectionRecording);
        DisplayFrame().ApplyOverlaySettings(SettingsValues().overlay, displayId);
        break;
    case WM_APP_RX_SET_LOADED:
        player->SetConnectionState(ConnectionRecordingSet);
        DisplayFrame().ApplyOverlaySettings(SettingsValues().overlay, displayId);
        // The set starts where the group is; a display reloaded to join was
        // sought to its place behind the load.
        m_syncPlay->SetMember(displayId, true);
        // The join time has served its purpose with the load; left in place, it could be taken for
        // a pending join.
        player->SetJoinTime(0);
        break;
    default:
        break;
    }
    RefreshPage(displayId);
    UpdateCommandStates();
}

void CMainFrame::OnReloadDisplay(int displayId, int64_t resumeAt)
{
    CPlayerWnd* player = DisplayFrame().FindPlayer(displayId);
    if (player == nullptr)
        return;
    // A copy, since the load below works on the same player. A resumeAt of 0 means "no place to
    // return to" and is tested before the conversion: Unix time 0 is the year 1970 and would
    // become a large file time, not 0.
    std::string file = player->FileName();
    // The seek goes behind the load in the display's lane.
    if (!DisplayFrame().LoadRecording(file, displayId, nullptr, nullptr, true,
                                      resumeAt != 0 ? UnixTimeToFileTime(resumeAt) : 0))
    {
        ShowMessage(Tr("Cannot reload recording '%s'!").replace(QStringLiteral("%s"), FromUtf8(file)),
                    Tr("File open error"));
        return;
    }
    // The reloaded display is treated like one just chosen, so the page title, the page and the
    // command states follow it.
    OnActiveDisplay(displayId);
}

// Sorts events in a fixed order: messages after the shut-down are swallowed, installed handlers
// come next, then worker results, receiver failures, receiver state changes and the window's own
// messages. What nobody claims goes on to QMainWindow, without which painting, layout and closing
// would stop working.
bool CMainFrame::event(QEvent* event)
{
    // Outcomes still on their way when the window closed concern displays
    // that are gone.
    if (m_shutDown && FrameMessageOf(event) != 0)
        return true;
    if (auto handler = m_eventHandlers.find(event->type()); handler != m_eventHandlers.end())
    {
        // The event is used up even when the handler is not run, so a late one does not fall
        // through to the cases below.
        if (!m_shutDown && handler->second)
            handler->second(*event);
        return true;
    }
    if (event->type() == CListingResultEvent::EventType())
    {
        if (m_fileWorker)
            m_fileWorker->Deliver(*static_cast<CListingResultEvent*>(event));
        return true;
    }
    if (event->type() == ReceiverCommandFailedEvent::kType)
    {
        auto* failed = static_cast<ReceiverCommandFailedEvent*>(event);
        // A failed load is reported through ReportLoadFailure, which first asks the file system
        // for the reason. Other commands get the receiver's error text straight away.
        if (failed->CommandName() == QLatin1String("LoadRecording") ||
            failed->CommandName() == QLatin1String("LoadRecordingSet"))
        {
            CPlayerWnd* player = DisplayFrame().FindPlayer(failed->DisplayId());
            if (player != nullptr)
            {
                player->EndLoading();
                // The information read before the load describes a recording
                // the display refused: no command may act on it.
                ReceiverRecordingInfo none{};
                // The record carries its own size, so an empty one needs the field set too.
                none.record_size = sizeof none;
                player->SetRecordingInfo(none);
                RefreshPage(failed->DisplayId());
                UpdateCommandStates();
            }
            // The file name comes from the player, because the event brings only the command, the
            // display and the code.
            ReportLoadFailure(player != nullptr ? player->FileName() : std::string(), failed->Code());
            return true;
        }
        QString text = Tr("Command '%s' failed: %s.");
        // The marks are filled from left to right: the command name first, then the error text. A
        // translation has to keep that order.
        text.replace(text.indexOf(QStringLiteral("%s")), 2, Tr(failed->CommandName().toUtf8().constData()));
        text.replace(text.indexOf(QStringLiteral("%s")), 2, Tr(GetReceiverErrorText(failed->Code())));
        AppLog().Log(LogLevel::Warning, "Display %d: %s", failed->DisplayId(), text.toUtf8().constData());
        ShowMessage(text, Tr("PemoReceiver error"));
        return true;
    }
    for (QEvent::Type type : {ReceiverDisconnectedEvent::kType, ReceiverConnectedEvent::kType,
                              ReceiverLoadedEvent::kType, ReceiverSetLoadedEvent::kType})
        if (event->type() == type)
        {
            // The event types are QEvent::User plus the message number, so the subtraction gives
            // back the code the switch in OnReceiverDisplayEvent expects.
            OnReceiverDisplayEvent(static_cast<int>(type) - QEvent::User,
                                   static_cast<ReceiverDisplayEvent*>(event)->DisplayId());
            return true;
        }
    // The type is found by the cast, and everything that is not one of the window's own messages
    // goes to the base class.
    auto* message = dynamic_cast<CFrameMessageEvent*>(event);
    if (message == nullptr)
        return QMainWindow::event(event);
    int wParam = static_cast<int>(message->WParam());
    switch (message->Message())
    {
    case WM_APP_ACTIVE_DISPLAY:
        OnActiveDisplay(wParam);
        return true;
    case WM_APP_PLAYBACK_STATUS:
        RefreshPage(wParam);
        return true;
    case WM_APP_SYNC_MEMBER_ADDED:
        if (CPlayerCtrlBase* page = CurrentPage())
            page->OnSyncGroupJoined(wParam);
        return true;
    case WM_APP_DISPLAY_RESET:
        if (CPlayerCtrlBase* page = CurrentPage())
            page->OnDisplayReloading(wParam);
        return true;
    case WM_APP_OPEN_COMMAND_LINE:
        OpenCommandLine();
        return true;
    case WM_APP_RELOAD_DISPLAY:
        OnReloadDisplay(wParam, message->LParam());
        return true;
    case WM_USER_SET_LAYOUT:
        SetLayout(wParam, static_cast<int>(message->LParam()));
        return true;
    case WM_USER_WARNING_SOUND:
        QApplication::beep();
        return true;
    case WM_COMMAND_MESSAGE:
        RunCommand(wParam);
        return true;
    default:
        return QMainWindow::event(event);
    }
}

void CMainFrame::keyPressEvent(QKeyEvent* event)
{
    // The playback page gets the keys first, and what it does not use takes Qt's normal way. The
    // null check covers the time before the bars are made.
    if (m_playbackPage != nullptr && !m_shutDown && m_playbackPage->HandleTransportKey(*event))
    {
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    // A DVD export can hold the window open. This is asked before anything is shut down, so a
    // refused close leaves a fully working window.
    if (!MayCloseDvdExport())
    {
        event->ignore();
        return;
    }
    ShutDown();
    event->accept();
}

// Takes the window apart once, in an order that matters: signals, file work, saving, displays,
// database, receiver. closeEvent and the destructor both call it, and the flag makes the second
// call do nothing.
void CMainFrame::ShutDown()
{
    if (m_shutDown)
        return;
    // Set before the first step, because event() and UpdateCommandStates test it while the steps
    // below still cause events.
    m_shutDown = true;
    // The bars and menus report nothing more to a window on its way out.
    for (QObject* sender : findChildren<QObject*>())
        disconnect(sender, nullptr, this, nullptr);
    // File work under way (a recording set being written) ends before the
    // displays remove their files; its answers are dropped.
    m_fileWorker.reset();
    // Without OnCreate there are no displays or bars, and thus nothing to save.
    if (m_inner != nullptr)
    {
        // The settings are collected from the display frame, so they are saved before
        // DestroyPlayers, and through the link that is closed further down.
        SaveSettings();
        SaveLayout();
        if (m_inner->IsFullScreen())
            m_inner->SetFullScreen(false);
        // No receiver call reaches a window after this.
        DisplayFrame().DestroyPlayers();
    }
    if (m_settingsOpen)
    {
        // Closed after the last write. The flag is cleared with it, so a later load or save
        // returns early and does not use a closed link.
        SettingsLink().Close();
        m_settingsOpen = false;
    }
    if (m_proxy)
    {
        // The audio lets go of the receiver while the receiver still exists; Terminate ends it.
        DetachReceiverAudio(m_proxy->GetReceiver());
        m_proxy->Terminate();
    }
    // An empty function removes the translator the constructor installed.
    SetPlaybackTranslator({});
}
