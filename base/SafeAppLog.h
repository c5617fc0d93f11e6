// Logging for objects that may outlive the application log: process-wide
// services torn down at exit, and workers left to finish after their owner
// stopped. Without an application log the line is dropped.
#pragma once

#include "base/CLCLogger.h"

void LogIfAppLog(int level, const char* format, ...) QB_PRINTF(2, 3);
