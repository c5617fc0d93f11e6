// The player's command line.
#include "app/CAppCmdLineInfo.h"

#include <filesystem>
#include <system_error>

#include <sys/stat.h>

// The cheap tests come first, and the disk is asked only about a name with a single leading "/".
// So "/tmp/a" is a recording even if it does not exist, while "/full" is a switch unless something
// of that name is on disk.
bool CAppCmdLineInfo::IsSwitch(const std::string& param)
{
    if (param.empty())
        return false;
    if (param[0] == '-')
        return true;
    if (param[0] != '/' || param.find('/', 1) != std::string::npos)
        return false;
    struct stat st;
    return ::stat(param.c_str(), &st) != 0;
}

void CAppCmdLineInfo::ParseParam(const std::string& param)
{
    if (!param.empty() && !IsSwitch(param))
        m_recordings.push_back(AbsoluteRecordingPath(param));
}

void CAppCmdLineInfo::Parse(const std::vector<std::string>& args)
{
    for (const auto& a : args)
        ParseParam(a);
}

std::string AbsoluteRecordingPath(const std::string& path)
{
    if (path.empty() || path[0] == '/')
        return path;
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.string();
}
