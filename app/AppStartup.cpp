// Process start-up of the player.
#include "app/AppStartup.h"

#include "base/CLCLogApp.h"
#include "base/LCTime.h"

CAppProcess::CAppProcess()
{
    CTickCounter::Instance();
    GetPreciseSystemTime(); // fixes the high-resolution time base
    m_log = new CLCLogApp("tavPlayer.log", 1, false, false, 0, true);
    SetAppLog(SPtr<CLCLogger>(m_log));
}

CAppProcess::~CAppProcess()
{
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
