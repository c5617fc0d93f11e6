// Process start-up and shut-down of the player.
#include "app/AppStartup.h"

#include "app/CBrandManager.h"
#include "app/CMainFrame.h"
#include "app/CShellNotifier.h"
#include "app/CSplashWnd.h"
#include "app/LanguagePack.h"
#include "app/SettingsRecords.h"
#include "audio/AudioManager.h"
#include "base/CLCLogApp.h"
#include "base/LCTime.h"
#include "base/StringUtils.h"
#include "media/RecordingOpener.h"
#include "storage/CMFCRecordings.h"

#include <QApplication>
#include <QElapsedTimer>

namespace
{
// The edition is fixed when the program is built; start-up sets it again.
int g_operatingMode = kOperatingModeFilePlayer;
} // namespace

int OperatingMode()
{
    return g_operatingMode;
}

CAppProcess::CAppProcess()
{
    CTickCounter::Instance();
    GetPreciseSystemTime(); // fixes the high-resolution time base
    m_log = new CLCLogApp("tavPlayer.log", 1, false, false, 0, true);
    SetAppLog(SPtr<CLCLogger>(m_log));
    // Every recording reader opens "loop directory\name" through a registry
    // of open loops of its own.
    SetRecordingOpenerFactory([] { return std::make_unique<CMFCRecordings>(); });
}

CAppProcess::~CAppProcess()
{
    SetRecordingOpenerFactory({});
    SetAppLog(nullptr);
    m_log = nullptr;
}

std::string ResolveLanguage(const std::wstring& setting)
{
    return setting.empty() ? std::string("English") : WStringToUtf8String(setting);
}

int RunQuillbeam(int argc, char** argv)
{
    CAppProcess process;
    // The sound devices are listed before anything else is made, and the
    // workers are stopped after everything else has gone.
    AudioManager audio;
    QApplication app(argc, argv);
    AppLog().LogInfo("Quillbeam started");

    // Qt has taken its own switches out; the rest name recordings, which
    // the main window tells from switches off the GUI thread.
    std::vector<std::string> args;
    for (const QString& a : QCoreApplication::arguments().mid(1))
        args.push_back(a.toStdString());
    g_operatingMode = kOperatingModeFilePlayer;

    CBrandManager::Instance().Load(true, OperatingMode());
    QApplication::setApplicationName(QString::fromStdString(AppTitle()));
    SplashHolder splash;
    QElapsedTimer splashShown;
    splash.Show(std::make_unique<CMySplashWnd>(CBrandManager::Instance()));
    splashShown.start();

    // The main window is built while the splash shows, so that recordings
    // named on the command line are already playing when it appears.
    SMainFrameOptions options;
    options.commandLine = std::move(args);
    auto frame = std::make_unique<CMainFrame>(std::move(options));

    std::string language = ResolveLanguage(SettingsValues().currentLanguage);
    AppLog().Log(LogLevel::Debug, "Language version: %s", language.c_str());
    if (!IsDefaultLanguage(language))
        LoadLanguageLibrary(language);

    frame->OnCreate();
    // The window comes as soon as it is ready: the splash covers the
    // start-up, it does not hold the operator back.
    AppLog().Log(LogLevel::Debug, "Main window ready after %lld ms", static_cast<long long>(splashShown.elapsed()));
    frame->show();
    frame->activateWindow();
    splash.Close(frame.get());

    int rc = QApplication::exec();
    frame.reset();
    AppLog().LogInfo("Quillbeam stopped");
    return rc;
}
