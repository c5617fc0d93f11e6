// Process start-up of the player: the process-wide services that exist
// before anything else runs, created in order and destroyed in reverse.
#pragma once

#include "base/SPtr.h"

#include <memory>
#include <string>
#include <vector>

class CLCLogApp;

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

// Runs the program with its arguments; the exit status.
int RunQuillbeam(const std::vector<std::string>& args);
