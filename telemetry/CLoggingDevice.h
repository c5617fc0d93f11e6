// The logging base of every telemetry object and compiled command. A line
// whose level is above the object's level is skipped (0 is the most
// important); the finished text goes to the telemetry trace sink, which by
// default drops it, so telemetry diagnostics reach no log file. Tests and
// diagnostics may install a sink of their own.
#pragma once

#include "base/CLCLogger.h"

#include <cstdarg>
#include <functional>
#include <string>

class CLoggingDevice
{
public:
    // The message is cut at this many characters.
    static constexpr size_t kMaxMessage = 2047;
    // The sink formats into at most this many characters.
    static constexpr size_t kMaxSinkText = 1023;

    CLoggingDevice() = default;
    virtual ~CLoggingDevice() = default;

    virtual void SetLogLevel(int level) { m_logLevel = level; }
    int GetLogLevel() const { return m_logLevel; }

    void Log(int level, const char* format, ...) const QB_PRINTF(3, 4);
    void VLog(int level, const char* format, va_list args) const;

protected:
    int m_logLevel = 4;
};

// Where finished telemetry lines go: (level, text). Any thread may log; the
// sink is called without a lock held and must be thread-safe.
using TelemetryTraceSink = std::function<void(int level, const std::string& text)>;

// Installs a sink; an empty one restores the discarding default. Meant for
// start-up and tests, not for switching while telemetry runs.
void SetTelemetryTraceSink(TelemetryTraceSink sink);

// The default sink: formats the line and drops it.
void TraceDiscard(int level, const char* format, ...) QB_PRINTF(2, 3);
