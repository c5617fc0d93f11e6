// Fuzzes the log console's line reader against a plain model of its rules:
// lines end at a carriage return or a line feed, empty lines are skipped,
// and a line longer than the cap is dropped whole.
#include "base/net/CLCLogTCP.h"

#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> expected;
    std::string current;
    for (size_t i = 0; i < size; ++i)
    {
        if (data[i] == '\r' || data[i] == '\n')
        {
            if (!current.empty() && current.size() <= CLCConsoleLineReader::kMaxLine)
                expected.push_back(current);
            current.clear();
        }
        else
        {
            current.push_back(static_cast<char>(data[i]));
        }
    }

    CLCConsoleLineReader reader;
    size_t next = 0;
    for (size_t i = 0; i < size; ++i)
    {
        const bool ended = reader.Feed(data[i]);
        const std::string& line = reader.Line();
        if (line.size() > CLCConsoleLineReader::kMaxLine)
            std::abort();
        if (!ended)
            continue;
        if (next >= expected.size() || line != expected[next])
            std::abort();
        ++next;
    }
    if (next != expected.size())
        std::abort();
    return 0;
}
