// The error object a failed database operation leaves in its record set.
#pragma once

#include <string>

struct ErrorReport
{
    std::string message;     // empty stands for no message
    int code = 0;            // DBResult or the engine's code
    int statementCount = -1; // the link's statement count, -1 when the record raised it
    std::string sourceFile;
    int line = 0;
};
