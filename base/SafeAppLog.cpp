// Logging to the application log when there is one.
#include "base/SafeAppLog.h"

void LogIfAppLog(int level, const char* format, ...)
{
    if (!HasAppLog())
        return;
    va_list args;
    va_start(args, format);
    AppLog().VLog(level, format, args);
    va_end(args);
}
