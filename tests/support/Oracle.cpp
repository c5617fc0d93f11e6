// Outside programs the tests use, and the CI rule for missing ones.
#include "tests/support/Oracle.h"

#include "tests/support/TempDir.h"

#include <cstdlib>
#include <string_view>

// Tool lookups go through HaveTool. MissingTools only gathers names for the macros to act on,
// while HaveOracle records a non-fatal failure itself under CI and still returns to its caller.
bool RunningInCI()
{
    const char* ci = std::getenv("CI");
    if (!ci)
        return false;
    // The match is exact, so "False" or "no" counts as CI.
    const std::string_view value(ci);
    return !value.empty() && value != "0" && value != "false";
}

std::string MissingTools(std::initializer_list<const char*> tools)
{
    std::string missing;
    for (const char* tool : tools)
    {
        if (HaveTool(tool))
            continue;
        if (!missing.empty())
            missing += ' ';
        missing += tool;
    }
    return missing;
}

bool HaveOracle(const char* tool)
{
    if (HaveTool(tool))
        return true;
    if (RunningInCI())
        ADD_FAILURE() << "not installed: " << tool << " (required under CI)";
    return false;
}
