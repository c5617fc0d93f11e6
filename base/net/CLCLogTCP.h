// One text log console connection: a logger whose output goes to an
// accepted TCP connection. The console reads commands, one per line
// ("start trace", "stop trace", "errors", "quit"/"exit"/"bye"), and every
// reply arrives as a "RET0000 " line. While tracing, every line the hub
// delivers is sent with its tag.
#pragma once

#include "base/net/CLCDevNull.h"
#include "base/CLCLogger.h"
#include "base/CLCThread.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

class CLCLogApp;
class CLCLogTCP;

// A console line that is no command, offered to the hub's command queue.
class CLogMessage : public CLCReferenceCounter
{
public:
    CLogMessage(const char* text, SPtr<CLCLogTCP> source);

    char m_text[255]; // at most 254 characters, zero-filled behind them
    SPtr<CLCLogTCP> m_source;
};

// Splits the bytes a console sends into command lines: a carriage return
// or a line feed ends a line, empty lines are skipped. A line is at most
// kMaxLine characters, the longest text a CLogMessage keeps; a longer one
// is dropped whole, up to its end, so that no part of it is taken for a
// command and a console cannot make the buffer grow without bound.
class CLCConsoleLineReader
{
public:
    static constexpr size_t kMaxLine = 254;

    // True when `byte` ended a line, which Line() then holds until the
    // next call.
    bool Feed(uint8_t byte);
    const std::string& Line() const { return m_line; }

private:
    std::string m_line;
    bool m_ended = false;    // m_line holds a line handed out
    bool m_overlong = false; // the current line is being dropped
};

class CLCLogTCP : public CLCLogger, public CLCThreadUser
{
public:
    // Starts the receive thread at once. `hub` may be null.
    CLCLogTCP(SPtr<CLCDevNull> connection, CLCLogApp* hub);
    ~CLCLogTCP() override;

    // A hub's line: sent only while tracing.
    void Write(int kind, const std::string& line) override;
    virtual void ExecuteCommand(const char* text);
    // Sets the closed flag, stops the receive thread and closes the
    // connection.
    void Close();
    bool IsClosed() const { return m_closed; }
    bool IsTracing() const { return m_trace; }

    int RxThread() override;

protected:
    void Output(int kind, const std::string& line) override;

private:
    void CloseConnection();

    SPtr<CLCDevNull> m_connection;
    CLCThread m_rxThread;
    std::mutex m_outputLock;     // guards writes to m_connection and the closing of it
    std::atomic<bool> m_closed{false};
    CLCLogApp* m_hub;
    std::mutex m_commandLock;    // held while a line that is no command is handed on
    std::atomic<bool> m_trace{false};
};
