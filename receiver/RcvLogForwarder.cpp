/*
 * Passes engine log messages to the program's callback. LogLine compares each message with the
 * last one it forwarded and either counts it or sends it through Forward; Write goes through
 * Output, which skips that comparison. The repeat count, last text and silenced flag share m_lock.
 */
#include "receiver/RcvLogForwarder.h"

#include <cstdio>

namespace
{
constexpr auto kFoldWindow = std::chrono::seconds(5);
}

CRcvLogForwarder::CRcvLogForwarder(uint32_t receiverNumber, PemoLogCallback callback)
    : m_receiverNumber(receiverNumber), m_callback(callback),
      m_clock([] { return std::chrono::steady_clock::now(); })
{
}

void CRcvLogForwarder::SetClock(Clock clock)
{
    std::scoped_lock lock(m_lock);
    m_clock = std::move(clock);
}

void CRcvLogForwarder::Silence()
{
    std::scoped_lock lock(m_lock);
    // Flushed before the flag is set, because Forward drops everything once m_silenced is true.
    FlushRepeats();
    m_silenced = true;
}

void CRcvLogForwarder::Write(int kind, const std::string& line)
{
    std::scoped_lock lock(m_lock);
    Output(kind, line);
}

void CRcvLogForwarder::Output(int, const std::string& line)
{
    Forward(1, line);
}

void CRcvLogForwarder::LogLine(int, int level, const char*, const char* message)
{
    std::string text = message ? message : "";
    auto now = m_clock();
    // Folded copies leave m_lastTime alone, so the window runs from the forwarded one: equal lines
    // at 0, 2, 4 and 6 s give one line, two folded, then the count and the line again.
    if (!m_lastText.empty() && text == m_lastText && level == m_lastLevel && now - m_lastTime < kFoldWindow)
    {
        ++m_repeats;
        return;
    }
    FlushRepeats();
    m_lastText = text;
    m_lastLevel = level;
    m_lastTime = now;
    Forward(level, text);
}

void CRcvLogForwarder::FlushRepeats()
{
    if (m_repeats == 0)
        return;
    char text[96];
    std::snprintf(text, sizeof text, "last message repeated %u times", m_repeats);
    m_repeats = 0;
    Forward(m_lastLevel, text);
}

void CRcvLogForwarder::Forward(int level, const std::string& text)
{
    if (m_callback == nullptr || m_silenced)
        return;
    char tag[20];
    std::snprintf(tag, sizeof tag, "LOG00%02d", level);
    std::string line = "RCV" + std::to_string(m_receiverNumber) + " " + text;
    m_callback(0, static_cast<uint32_t>(level), tag, line.c_str());
}
