// Byte source over a file descriptor: a file opened by name (owned) or a
// descriptor the caller keeps (borrowed).
#pragma once

#include "media/DataSrc.h"

#include <string>

class FileDataSrc : public DataSrc
{
public:
    // Opens the file for reading; an unopenable file reads as empty.
    explicit FileDataSrc(const std::string& fileName);
    // Reads the caller's descriptor, which stays the caller's.
    explicit FileDataSrc(int fd);
    ~FileDataSrc() override;
    FileDataSrc(const FileDataSrc&) = delete;
    FileDataSrc& operator=(const FileDataSrc&) = delete;

    int Read(void* destination, int count) override;
    bool IsValid() const { return m_fd >= 0; }

private:
    int m_fd = -1;
    bool m_owned = false;
};
