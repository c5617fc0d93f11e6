// Name-prefixed logging through the application log.
#include "base/CLCNamedLogger.h"

#include <cstdio>
#include <cstring>

namespace
{
// Keeps the component name at the front of one fixed buffer, so the prefix is laid out when the
// name is set, not for every message. VSetName writes the prefix and records where the message
// starts and how much room is left; Emit formats the message there and passes the whole line to
// the application log. Both hold m_lock, because they share the buffer.
void CallVSetName(CLCNamedLogger& self, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    self.VSetName(format, ap);
    va_end(ap);
}
} // namespace

CLCNamedLogger::CLCNamedLogger() : m_buffer{}
{
    CallVSetName(*this, "%s", "[Unknown]");
}

void CLCNamedLogger::VSetName(const char* format, va_list args)
{
    std::scoped_lock lock(m_lock);
    std::memset(m_buffer, 0, sizeof m_buffer);
    char name[101];
    std::vsnprintf(name, sizeof name, format ? format : "", args);
    m_name = name;
    size_t len = m_name.size();
    std::memcpy(m_buffer, m_name.data(), len);
    // A shorter name gets no prefix, and messages overwrite it from index 0. "rx1" plus the added
    // space has length 4, so messages start at index 4 with room for kMessageSize - 5 characters
    // and the terminator.
    if (len >= 2)
    {
        if (m_buffer[len - 1] != ' ')
            m_buffer[len++] = ' ';
        m_messageAt = len;
        m_room = CLCLogger::kMessageSize - 1 - len;
    }
    else
    {
        m_messageAt = 0;
        m_room = CLCLogger::kMessageSize - 1;
    }
}

void CLCNamedLogger::SetName(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    VSetName(format, ap);
    va_end(ap);
}

std::string CLCNamedLogger::GetName() const
{
    std::scoped_lock lock(m_lock);
    return m_name;
}

void CLCNamedLogger::Emit(int level, const char* format, va_list args)
{
    std::scoped_lock lock(m_lock);
    std::vsnprintf(m_buffer + m_messageAt, m_room + 1, format ? format : "", args);
    m_buffer[sizeof m_buffer - 1] = 0;
    // Still under the lock, since another Emit would overwrite m_buffer. The "%s" keeps percent
    // signs in the finished message from being read as conversions.
    AppLog().Log(level, "%s", m_buffer);
}

void CLCNamedLoggerIfc::Log(LogLevel level, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    VLog(static_cast<int>(level), format, ap);
    va_end(ap);
}

void CLCNamedLogger::VLog(int level, const char* format, va_list args)
{
    if (level < m_minLevel)
        return;
    Emit(level, format, args);
}

void CLCNamedLogger::Log(int level, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    VLog(level, format, ap);
    va_end(ap);
}

void CLCNamedLogger::LogInfo(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    Emit(static_cast<int>(LogLevel::Info), format, ap);
    va_end(ap);
}
