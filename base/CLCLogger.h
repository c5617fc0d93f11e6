// Base of every logger and log sink: turns Log(level, format, ...) into one
// finished line -- a seven-character tag, the local time to hundredths, the
// level letter and the message -- drops lines below the minimum level,
// keeps the latest lines of level 4 and above, and hands the line to
// Output. Messages are formatted into fixed per-thread buffers and
// delivered under the logger's lock, so lines of one logger never
// interleave.
#pragma once

#include "base/LogLevel.h"
#include "base/SPtr.h"

#include <cstdarg>
#include <cstdint>
#include <deque>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#define QB_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

class CLCLogger : public CLCReferenceCounter
{
public:
    enum LineKind
    {
        LineOrdinary = 0, // log lines and raw text
        LineValue = 1,    // value and reply lines
    };
    static constexpr size_t kMessageSize = 10240;
    static constexpr size_t kMaxErrorLines = 501;

    CLCLogger();
    ~CLCLogger() override;

    // Stores the level clamped to 0..5 and returns it.
    virtual int SetLevel(int level);
    virtual int GetLevel() const { return m_minLevel; }

    // The int forms take a level number as it comes from settings or a
    // peer; code names its level.
    void Log(LogLevel level, const char* format, ...) QB_PRINTF(3, 4);
    void Log(int level, const char* format, ...) QB_PRINTF(3, 4);
    void LogInfo(const char* format, ...) QB_PRINTF(2, 3);
    void LogW(LogLevel level, const wchar_t* format, ...);
    void LogW(int level, const wchar_t* format, ...);
    void LogInfoW(const wchar_t* format, ...);
    void LogStream(LogLevel level, std::stringstream& stream) { LogStream(static_cast<int>(level), stream); }
    void LogStream(int level, std::stringstream& stream);
    void LogInfoStream(std::stringstream& stream) { LogStream(LogLevel::Info, stream); }
    void LogStreamW(LogLevel level, std::wstringstream& stream)
    {
        LogStreamW(static_cast<int>(level), stream);
    }
    void LogStreamW(int level, std::wstringstream& stream);
    // Maps a foreign severity: 3-4 info, 5-6 warning, 7-8 error, 9 failure,
    // else debug.
    void LogMapped(int severity, const char* format, ...) QB_PRINTF(3, 4);
    virtual void VLog(int level, const char* format, va_list args);
    void VLogW(int level, const wchar_t* format, va_list args);

    // Value and reply lines: never filtered, never stamped, never kept.
    void LogValue(const char* name, const char* value, int number);
    void LogValueInt(const char* name, int32_t value, int number);
    void LogValueInt64(const char* name, int64_t value, int number);
    void LogValueDouble(const char* name, double value, int number);
    void LogValueFormatted(const char* name, uint32_t value, int number, const char* format);
    void LogValueGroup(const char* name);
    void LogReturn(const char* text);
    // Text handed to Output exactly as formatted: no tag, stamp or filter.
    void LogRaw(const char* format, ...) QB_PRINTF(2, 3);

    // Copy of the latest lines of level 4 and above, oldest first, each
    // from its time stamp on.
    std::vector<std::string> GetErrorList() const;

    // The form a hub uses to hand a finished line to a sink.
    virtual void Write(int kind, const std::string& line) = 0;

protected:
    // Delivery of a line this logger made (called under the logger lock).
    virtual void Output(int kind, const std::string& line) = 0;
    virtual void LogLine(int kind, int level, const char* tag, const char* message);
    // Stores a minimum level as given, without clamping (the hub's rule).
    void SetMinLevelRaw(int level) { m_minLevel = level; }

    mutable std::mutex m_lock; // guards the buffers, the error list and Output

private:
    void ValueLine(const char* tag, const std::string& message);

    std::deque<std::string> m_errorList; // guarded by m_lock
    char m_tag[20];                      // guarded by m_lock
    char m_message[kMessageSize];        // guarded by m_lock
    wchar_t m_wideMessage[kMessageSize]; // guarded by m_lock
    int m_minLevel;
};

// Text of a level in a line ("D ", "I ", "W ", "E ", "F ", "C ", else "? ").
const char* LogLevelText(int level);

// A counted reference to the application log for one logging call. The
// logger stays alive until the full expression that logs through it ends,
// even when another thread clears or replaces the application log
// meanwhile.
class CLCAppLogRef
{
public:
    explicit CLCAppLogRef(SPtr<CLCLogger> logger) : m_logger(std::move(logger)) {}

    void Log(LogLevel level, const char* format, ...) QB_PRINTF(3, 4);
    void Log(int level, const char* format, ...) QB_PRINTF(3, 4);
    void LogInfo(const char* format, ...) QB_PRINTF(2, 3);
    void VLog(int level, const char* format, va_list args) { m_logger->VLog(level, format, args); }

private:
    SPtr<CLCLogger> m_logger;
};

// The process-wide logger every subsystem logs through:
// AppLog().Log(level, format, ...). While no application log is installed
// (a library used on its own, start-up, exit) the lines go to standard
// error.
CLCAppLogRef AppLog();
// The installed application log, or null.
SPtr<CLCLogger> GetAppLog();
// Any thread, at any time; the previous log is released after the switch,
// once no call still holds it.
void SetAppLog(SPtr<CLCLogger> logger);
bool HasAppLog();
