// Front of the application log that puts a component's name in front of
// every message ("rx1 message"). Used by the network devices and the
// motion store.
#pragma once

#include "base/CLCLogger.h"

#include <cstdarg>
#include <mutex>
#include <string>

class CLCNamedLoggerIfc
{
public:
    virtual ~CLCNamedLoggerIfc() = default;
    // Through VLog, for every implementation.
    void Log(LogLevel level, const char* format, ...) QB_PRINTF(3, 4);
    virtual void Log(int level, const char* format, ...) QB_PRINTF(3, 4) = 0;
    virtual void LogInfo(const char* format, ...) QB_PRINTF(2, 3) = 0;
    virtual void VLog(int level, const char* format, va_list args) = 0;
    virtual std::string GetName() const = 0;
    virtual void VSetName(const char* format, va_list args) = 0;
};

class CLCNamedLogger : public CLCNamedLoggerIfc
{
public:
    CLCNamedLogger();

    using CLCNamedLoggerIfc::Log;
    void Log(int level, const char* format, ...) override QB_PRINTF(3, 4);
    void LogInfo(const char* format, ...) override QB_PRINTF(2, 3);
    void VLog(int level, const char* format, va_list args) override;
    std::string GetName() const override;
    void VSetName(const char* format, va_list args) override;
    void SetName(const char* format, ...) QB_PRINTF(2, 3);
    void SetLevel(int level) { m_minLevel = level; }

private:
    void Emit(int level, const char* format, va_list args);

    mutable std::mutex m_lock; // guards everything below
    std::string m_name;
    int m_minLevel = 0;
    char m_buffer[CLCLogger::kMessageSize];
    size_t m_messageAt = 0;
    size_t m_room = CLCLogger::kMessageSize - 1;
};
