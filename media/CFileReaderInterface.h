// A readable, seekable byte stream that libebml can parse: the recording
// reader reads recordings through it and hands it to libebml as its
// IOCallback. Read-only: writes are refused.
#pragma once

#include <ebml/IOCallback.h>

#include <cstdint>

class CFileReaderInterface : public libebml::IOCallback
{
public:
    ~CFileReaderInterface() override = default;

    // libebml's view of the stream.
    ::uint32 read(void* buffer, size_t size) override;
    void setFilePointer(::int64 offset, libebml::seek_mode mode = libebml::seek_beginning) override;
    size_t write(const void* buffer, size_t size) override;
    ::uint64 getFilePointer() override;
    void close() override;

    // Bytes read (fewer at the end of the stream, 0 on failure).
    virtual uint32_t Read(void* buffer, uint32_t count) = 0;
    // origin 0 from the start, 1 from the position, 2 from the end; returns
    // the new position.
    virtual int64_t Seek(int64_t offset, int origin) = 0;
    virtual int64_t GetPosition() = 0;
    virtual int64_t GetLength() = 0;
    virtual int Close() = 0;
};
