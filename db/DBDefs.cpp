// The database layer's log hook, slow-statement threshold and result texts.
#include "db/DBDefs.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdio>

namespace
{
std::atomic<DBLogHook> g_logHook{nullptr};
std::atomic<int> g_slowThresholdMs{-1};
} // namespace

void SetDBLogHook(DBLogHook hook)
{
    g_logHook.store(hook);
}

DBLogHook GetDBLogHook()
{
    return g_logHook.load();
}

void DBLog(int level, const char* format, ...)
{
    DBLogHook hook = g_logHook.load();
    if (!hook)
        return;
    char text[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0 || n >= static_cast<int>(sizeof text))
        return; // a message that does not fit is dropped
    // The hook may hand the text to a printf-style logger.
    for (char* p = text; *p; ++p)
        if (*p == '%')
            *p = '@';
    hook(level, text);
}

void SetDBSlowStatementThreshold(int ms)
{
    g_slowThresholdMs.store(ms);
}

int GetDBSlowStatementThreshold()
{
    return g_slowThresholdMs.load();
}

const char* DBResultText(int code)
{
    switch (code)
    {
    case kDBNotConnected:
        return "Missing connection";
    case kDBLockTimeout:
        return "Cannot lock link object";
    case kDBMissing:
        return "Something required is missing";
    case kDBFormatFailed:
        return "Buffer too small";
    case kDBNoPrimaryKey:
        return "Cannot set primary key";
    case kDBUnsupported:
        return "Unsupported command";
    default:
        return sqlite3_errstr(code);
    }
}
