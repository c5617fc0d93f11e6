// A plain file object over a file descriptor that reports failures by its
// results instead of throwing. Open flags are the classic file-open flags
// the program's callers pass (access in the low two bits, share mode in
// bits 4-6, create and truncate bits).
#pragma once

#include <cstdint>
#include <string>

class CSimpleFile
{
public:
    enum OpenFlags : uint32_t
    {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareCompat = 0x0000,
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeNoInherit = 0x0080,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
        osNoBuffer = 0x10000,
        osWriteThrough = 0x20000,
        osRandomAccess = 0x40000,
        osSequentialScan = 0x80000,
    };
    enum SeekPosition
    {
        begin = 0,
        current = 1,
        end = 2,
    };

    CSimpleFile() = default;
    virtual ~CSimpleFile();
    CSimpleFile(const CSimpleFile&) = delete;
    CSimpleFile& operator=(const CSimpleFile&) = delete;

    // Closes a file already open in the object first; keeps `name` as given.
    virtual bool Open(const std::string& name, uint32_t flags);
    virtual void Close();
    bool IsOpen() const { return m_fd >= 0; }

    // Bytes read, 0 at the end, -1 on error.
    virtual int64_t Read(void* buffer, int64_t count);
    // Bytes written, -1 on error.
    virtual int64_t Write(const void* buffer, int64_t count);
    // New position, -1 on error.
    virtual int64_t Seek(int64_t offset, int from);
    virtual int64_t GetPosition() const;
    virtual int64_t GetLength() const;
    virtual bool SetLength(int64_t length);
    // Makes what was written durable (its data and length): true on
    // success.
    virtual bool Flush();
    // Positional I/O that leaves the file position alone.
    int64_t ReadAt(int64_t offset, void* buffer, int64_t count) const;
    int64_t WriteAt(int64_t offset, const void* buffer, int64_t count);

    const std::string& GetFilePath() const { return m_name; }
    int GetFd() const { return m_fd; }
    int GetLastError() const { return m_lastError; }

protected:
    int m_fd = -1;
    std::string m_name;
    int m_lastError = 0;
};
