// The application log hub: one process-wide logger that formats each line
// once and fans it out to its numbered log file and to any console
// connections. The hub is never a sink itself.
#pragma once

#include "base/CLCLogFile.h"
#include "base/CLCLogger.h"
#include "base/CLCThread.h"

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CLCDevTCP;
class CLCUDPEcho;
class CLCEchoResponderIfc;
class CLogMessage;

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

    // Text console over TCP: listens on the port (a non-zero `port`
    // replaces the stored one) and answers on the UDP port of the same
    // number. 0 when both sides opened, -1 otherwise; nothing happens with
    // a stored port of 0.
    int StartListening(int port);
    // Stops listening and closes every console connection.
    void ShutHimDown();
    int ListenningLoop() override;
    bool IsListeningOk() const { return m_listeningOk; }
    // The address the console listens on; the loop-back address unless
    // set before StartListening. Every log line goes to whoever connects.
    void SetConsoleBindAddress(const char* address);
    // A console line that is no command: queued only while queueing is on.
    void OfferCommand(SPtr<CLogMessage> message);

protected:
    void Output(int kind, const std::string& line) override;

private:
    // Closes and releases the listening and echo devices.
    void ReleaseConsoleDevices();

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

    std::mutex m_queueLock;                        // guards m_commandQueue
    std::list<SPtr<CLogMessage>> m_commandQueue;   // guarded by m_queueLock
    CEvent m_queueEvent{false};                    // set when a message is queued
    std::mutex m_deviceLock;                       // guards m_echoDevice
    SPtr<CLCDevTCP> m_listenDevice;                // written before the listening thread starts
    SPtr<CLCUDPEcho> m_echoDevice;                 // guarded by m_deviceLock
    CLCThread m_listenThread;
    std::atomic<bool> m_queueEnabled{false};
    std::atomic<bool> m_listeningOk{false};
    CLCEchoResponderIfc* m_echoResponder = nullptr;
    std::string m_consoleBindAddress = "127.0.0.1";
};
