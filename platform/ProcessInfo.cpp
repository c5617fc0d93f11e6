// Executable path and folder checks.
#include "platform/ProcessInfo.h"

#include <climits>
#include <unistd.h>

namespace platform
{
std::string ExecutablePath()
{
    char buf[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned count.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    return std::string(buf, static_cast<size_t>(n));
}

bool IsWritableFolder(const std::string& folder)
{
    // Creating a file in a folder takes both write and search permission.
    return !folder.empty() && access(folder.c_str(), W_OK | X_OK) == 0;
}
} // namespace platform
