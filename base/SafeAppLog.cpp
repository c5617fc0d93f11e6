// Logging to the application log when there is one.
#include "base/SafeAppLog.h"

void LogIfAppLog(int level, const char* format, ...)
{
    // The reference keeps the log alive for the call when another thread
    // clears it meanwhile.
    SPtr<CLCLogger> log = GetAppLog();
    if (!log)
        return;
    va_list args;
    va_start(args, format);
    log->VLog(level, format, args);
    va_end(args);
}
