// The application log hub: one process-wide logger that formats each line
// once and fans it out to its numbered log file and to any console
// connections. The hub is never a sink itself.
#pragma once

#include "base/CLCLogFile.h"
#include "base/CLCLogger.h"
#include "base/CLCThread.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CLCLogApp : public CLCLogger, public CLCThreadUser
{
public:
    // fileName: the log's file name without folder ("tavPlayer.log");
    // unless noDefaultFile is set the file sink opens in the program's
    // folder at once. The console side listens only when `listen` is set
    // and `port` is not 0.
    CLCLogApp(const char* fileName, int port, bool listen, bool noDefaultFile, int spare, bool housekeeping);
    ~CLCLogApp() override;

    int SetLevel(int level) override;
    void Write(int, const std::string&) override {}

    void SetFileLimits(uint32_t maxSize, uint32_t maxCount);
    // Replaces the file sink by a new one in `folder`; `insert`, when
    // given, goes between the file name and its extension.
    void OpenLogFile(const std::string& folder, const char* insert);
    void SetForwardAll(bool on);
    void SetConsolePrint(bool on);
    void Trim(int count) { TrimFile(count); }
    void TrimFile(int count);

    // Console connections receive every delivered line through Write.
    void AddConsole(SPtr<CLCLogger> console);
    void RemoveConsole(CLCLogger* console);
    size_t GetConsoleCount() const;

    std::string GetLogFileName() const;

protected:
    void Output(int kind, const std::string& line) override;

private:
    mutable std::mutex m_mainLock;                // guards the sink, the consoles and delivery
    SPtr<CLCLogSmartFile> m_fileSink;             // guarded by m_mainLock
    std::vector<SPtr<CLCLogger>> m_consoles;      // guarded by m_mainLock
    uint32_t m_maxSize = 0;                       // guarded by m_mainLock
    uint32_t m_maxCount = 0;                      // guarded by m_mainLock
    bool m_forwardAll = false;
    bool m_consolePrint = false;
    bool m_housekeeping;
    int m_port;
    int m_spare;
    std::string m_fileName;
};
