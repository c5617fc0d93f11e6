// Partial files renamed into place.
#include "base/CTemporaryOutput.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The process's file-creation mask, read without changing it.
mode_t CurrentUmask()
{
    if (std::FILE* status = std::fopen("/proc/self/status", "r"))
    {
        char line[128];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status) != nullptr)
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found)
            return static_cast<mode_t>(mask);
    }
    return 022;
}
} // namespace

CTemporaryOutput::CTemporaryOutput(const std::string& output) : m_output(output)
{
    std::string pattern = output + ".tmp-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0)
        return;
    fchmod(fd, 0666 & ~CurrentUmask());
    close(fd);
    m_path = pattern;
}

CTemporaryOutput::~CTemporaryOutput()
{
    if (!m_done && !m_path.empty())
        std::remove(m_path.c_str());
}

bool CTemporaryOutput::Commit()
{
    if (m_path.empty())
        return false;
    const int fd = open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = fsync(fd) == 0;
    close(fd);
    if (!synced || std::rename(m_path.c_str(), m_output.c_str()) != 0)
        return false;
    m_done = true;
    return true;
}

bool CTemporaryOutput::MayReplace(const std::string& output)
{
    struct stat st = {};
    if (lstat(output.c_str(), &st) != 0)
        return true;
    // A file whose write permissions are all off is read-only by intent,
    // also for a process that could write it anyway.
    return S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 &&
           access(output.c_str(), W_OK) == 0;
}
