// What the process knows about itself: the executable's path and folder.
#pragma once

#include <string>

namespace platform
{
// Absolute path of the running executable (from /proc/self/exe), empty when
// it cannot be read.
std::string ExecutablePath();

// True when the folder exists and the process may create files in it.
bool IsWritableFolder(const std::string& folder);
} // namespace platform
