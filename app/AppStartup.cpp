// Process start-up of the player.
#include "app/AppStartup.h"

#include "base/CLCLogApp.h"
#include "base/LCTime.h"
#include "media/RecordingOpener.h"
#include "storage/CMFCRecordings.h"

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

int RunQuillbeam(const std::vector<std::string>& args)
{
    CAppProcess process;
    AppLog().LogInfo("Quillbeam started");
    for (const auto& a : args)
        AppLog().LogInfo("Recording to open: %s", a.c_str());
    AppLog().LogInfo("Quillbeam stopped");
    return 0;
}
