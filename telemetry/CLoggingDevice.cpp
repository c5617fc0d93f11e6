// Telemetry logging base and its trace sink.
#include "telemetry/CLoggingDevice.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace
{
std::mutex g_sinkLock;     // guards g_sink
TelemetryTraceSink g_sink; // guarded by g_sinkLock; empty: discard

// Returns a copy made under the lock. The caller runs that copy after the lock is released, so a
// slow sink holds up no other logger and a replacement cannot destroy it mid-call.
TelemetryTraceSink CurrentSink()
{
    std::scoped_lock lock(g_sinkLock);
    return g_sink;
}
} // namespace

void SetTelemetryTraceSink(TelemetryTraceSink sink)
{
    std::scoped_lock lock(g_sinkLock);
    g_sink = std::move(sink);
}

void TraceDiscard(int, const char* format, ...)
{
    char text[CLoggingDevice::kMaxSinkText + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
}

void CLoggingDevice::Log(int level, const char* format, ...) const
{
    va_list args;
    va_start(args, format);
    VLog(level, format, args);
    va_end(args);
}

void CLoggingDevice::VLog(int level, const char* format, va_list args) const
{
    // Tested before formatting, so a skipped line costs little: at the default level 4, a line of
    // level 5 returns here and one of level 4 goes on.
    if (level > m_logLevel)
        return;
    char text[kMaxMessage + 1];
    std::vsnprintf(text, sizeof text, format, args);
    TelemetryTraceSink sink = CurrentSink();
    if (sink)
        sink(level, text);
    else
        TraceDiscard(level, "%s", text);
}
