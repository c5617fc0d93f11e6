// Byte source over a file descriptor.
#include "media/FileDataSrc.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

FileDataSrc::FileDataSrc(const std::string& fileName)
{
    m_fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    m_owned = m_fd >= 0;
    // A byte source is read front to back once: let the kernel read ahead.
    if (m_owned)
        ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

FileDataSrc::FileDataSrc(int fd) : m_fd(fd), m_owned(false) {}

FileDataSrc::~FileDataSrc()
{
    if (m_owned && m_fd >= 0)
        ::close(m_fd);
}

int FileDataSrc::Read(void* destination, int count)
{
    if (m_fd < 0 || count <= 0 || !destination)
        return 0;
    char* dst = static_cast<char*>(destination);
    int total = 0;
    while (total < count)
    {
        ssize_t n = ::read(m_fd, dst + total, static_cast<size_t>(count - total));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return total; // what came before the error, else 0
        if (n == 0)
            break;
        total += static_cast<int>(n);
    }
    return total;
}
