// Process start-up of the player: the process-wide services that exist
// before anything else runs, created in order and destroyed in reverse, and
// the start-up sequence that ends with the main window on screen.
#pragma once

#include "base/SPtr.h"

#include <memory>
#include <string>
#include <vector>

class CLCLogApp;

// The edition: 1, the file player. Set once by the start-up and read
// everywhere a live-viewing edition would differ.
constexpr int kOperatingModeFilePlayer = 1;
int OperatingMode();

class CAppProcess
{
public:
    CAppProcess();
    ~CAppProcess();
    CAppProcess(const CAppProcess&) = delete;
    CAppProcess& operator=(const CAppProcess&) = delete;

    CLCLogApp& Log() { return *m_log; }

private:
    SPtr<CLCLogApp> m_log;
};

// The language the settings name, "English" when they name none.
std::string ResolveLanguage(const std::wstring& setting);

// Runs the program with the process's arguments; the exit status.
int RunQuillbeam(int argc, char** argv);
