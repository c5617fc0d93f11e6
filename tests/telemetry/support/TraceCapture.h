// Captures the telemetry trace lines for as long as it lives.
#pragma once

#include "telemetry/CLoggingDevice.h"

#include <mutex>
#include <string>
#include <vector>

// Registers a trace sink that appends each line with its level to a list, which the readers hand
// out as copies. Sink and readers take the same mutex, so a worker thread may trace while the test
// reads or clears. The sink holds `this`; hence the destructor replaces it with null and copying
// is ruled out.
class TraceCapture
{
public:
    TraceCapture()
    {
        SetTelemetryTraceSink(
            [this](int level, const std::string& text)
            {
                std::scoped_lock lock(m_lock);
                m_lines.push_back({level, text});
            });
    }
    ~TraceCapture() { SetTelemetryTraceSink(nullptr); }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    struct Line
    {
        int level;
        std::string text;
    };
    std::vector<Line> Lines() const
    {
        std::scoped_lock lock(m_lock);
        return m_lines;
    }
    // The first line containing `part`, or an empty text.
    std::string Find(const std::string& part) const
    {
        std::scoped_lock lock(m_lock);
        for (const Line& l : m_lines)
            if (l.text.find(part) != std::string::npos)
                return l.text;
        return std::string();
    }
    void Clear()
    {
        std::scoped_lock lock(m_lock);
        m_lines.clear();
    }

private:
    mutable std::mutex m_lock;
    std::vector<Line> m_lines;
};
