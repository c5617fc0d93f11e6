// The application log hub.
#include "base/CLCLogApp.h"

#include "base/net/CLCDevTCP.h"
#include "base/net/CLCLogTCP.h"
#include "base/net/CLCUDPEcho.h"
#include "base/StringUtils.h"

#include <algorithm>
#include <cstdio>

// Delivers finished log lines to one file sink and a list of consoles, and manages both while
// lines keep coming. Output and the methods that change the sinks hold m_mainLock, so a sink is
// not replaced in the middle of a delivery. File limits are stored as well as passed on, so that a
// sink opened later gets them too.
CLCLogApp::CLCLogApp(const char* fileName, int port, bool listen, bool noDefaultFile, int spare,
                     bool housekeeping)
    : m_housekeeping(housekeeping), m_port(port), m_spare(spare), m_fileName(fileName ? fileName : "")
{
    if (!noDefaultFile)
        OpenLogFile(GetModuleFolder(), nullptr);
    if (listen && port != 0)
        StartListening(0);
}

// The listener goes first, so that it adds no more consoles. The sinks are then moved into locals
// that outlive the lock's scope, so the hub's references are dropped with m_mainLock free.
CLCLogApp::~CLCLogApp()
{
    ShutHimDown();
    ReleaseConsoleDevices();
    std::vector<SPtr<CLCLogger>> consoles;
    SPtr<CLCLogSmartFile> sink;
    {
        std::scoped_lock lock(m_mainLock);
        consoles.swap(m_consoles);
        sink = m_fileSink;
        m_fileSink = nullptr;
    }
}

int CLCLogApp::SetLevel(int level)
{
    std::scoped_lock lock(m_mainLock);
    if (m_fileSink)
        m_fileSink->SetLevel(level);
    for (auto& c : m_consoles)
        c->SetLevel(level);
    int previous = GetLevel();
    SetMinLevelRaw(level);
    return previous;
}

void CLCLogApp::Output(int kind, const std::string& line)
{
    std::scoped_lock lock(m_mainLock);
    // The file takes other kinds of line only with m_forwardAll on; consoles get them regardless.
    if ((kind == LineOrdinary || m_forwardAll) && m_fileSink)
        m_fileSink->Write(kind, line);
    for (auto& c : m_consoles)
        c->Write(kind, line);
    // Leaves out the first 8 characters: a line of 20 prints its last 12, and one of 8 or fewer
    // prints as an empty line.
    if (m_consolePrint)
        std::printf("%s\n", line.size() > 8 ? line.c_str() + 8 : "");
}

void CLCLogApp::OpenLogFile(const std::string& folder, const char* insert)
{
    SPtr<CLCLogSmartFile> old;
    std::scoped_lock lock(m_mainLock);
    old = std::move(m_fileSink);
    std::string name = m_fileName;
    if (insert)
    {
        // The last dot counts: "a.b.log" with insert "_2" becomes "a.b_2.log".
        auto dot = name.rfind('.');
        if (dot == std::string::npos)
            name += insert;
        else
            name = name.substr(0, dot) + insert + name.substr(dot);
    }
    // Gives up the old sink before the new one is built, as both may name the same file.
    old = nullptr;
    m_fileSink = new CLCLogSmartFile(JoinPath(folder, name), m_housekeeping);
    if (m_maxSize && m_maxCount)
        m_fileSink->SetLimits(m_maxSize, m_maxCount);
}

void CLCLogApp::SetFileLimits(uint32_t maxSize, uint32_t maxCount)
{
    std::scoped_lock lock(m_mainLock);
    m_maxSize = maxSize;
    m_maxCount = maxCount;
    if (m_fileSink)
        m_fileSink->SetLimits(maxSize, maxCount);
}

void CLCLogApp::SetForwardAll(bool on)
{
    std::scoped_lock lock(m_mainLock);
    m_forwardAll = on;
}

void CLCLogApp::SetConsolePrint(bool on)
{
    std::scoped_lock lock(m_mainLock);
    m_consolePrint = on;
}

void CLCLogApp::TrimFile(int count)
{
    std::scoped_lock lock(m_mainLock);
    if (m_fileSink)
        m_fileSink->Trim(count);
}

void CLCLogApp::AddConsole(SPtr<CLCLogger> console)
{
    std::scoped_lock lock(m_mainLock);
    m_consoles.push_back(console);
}

void CLCLogApp::RemoveConsole(CLCLogger* console)
{
    // Declared before the lock and so destroyed after it: if this is the last reference, the
    // console is destroyed with m_mainLock free.
    SPtr<CLCLogger> keep;
    std::scoped_lock lock(m_mainLock);
    auto it = std::find_if(m_consoles.begin(), m_consoles.end(),
                           [console](const SPtr<CLCLogger>& c) { return c.Get() == console; });
    if (it != m_consoles.end())
    {
        keep = *it;
        m_consoles.erase(it);
    }
}

size_t CLCLogApp::GetConsoleCount() const
{
    std::scoped_lock lock(m_mainLock);
    return m_consoles.size();
}

std::string CLCLogApp::GetLogFileName() const
{
    std::scoped_lock lock(m_mainLock);
    return m_fileSink ? m_fileSink->GetFileName() : std::string();
}
