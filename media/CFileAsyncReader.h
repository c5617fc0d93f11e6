// Reads a recording for the recording reader. In pass-through mode the
// calls go to the file, except that a small read (the parser's element
// heads, a byte at a time) takes a small window of the file in one read
// and is served from it, and so are the seeks and small reads that stay
// inside that window. In read-ahead mode the file is reopened for
// sequential reading through the page cache. Bytes the page cache already
// holds are copied straight to the caller; where the file must come from
// the disk, four sector-aligned block buffers are kept filled with
// asynchronous reads of the current, the next and the previous block, so
// that sequential reading finds the next block in flight or present and
// stepping back one block finds it kept.
//
// One caller thread at a time; at most one read is in flight, and it runs
// while the caller copies from the other buffers.
#pragma once

#include "base/CSimpleFile.h"
#include "media/CFileReaderInterface.h"

#include <aio.h>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CFileAsyncReader : public CFileReaderInterface
{
public:
    static constexpr uint32_t kDefaultBlockSize = 4194304; // 4 MiB
    static constexpr uint32_t kMinBlockSize = 4096;
    static constexpr int kBufferCount = 4;
    // Pass-through reads below this size go through the window.
    static constexpr uint32_t kWindowBytes = 4096;

    // The sector size (alignment unit of unbuffered reads) of the storage
    // that holds a path; 0 when unknown.
    using SectorSizeQuery = std::function<uint32_t(const std::string& path)>;

    CFileAsyncReader(std::unique_ptr<CSimpleFile> file, bool readAhead, uint32_t blockSize);
    ~CFileAsyncReader() override;
    CFileAsyncReader(const CFileAsyncReader&) = delete;
    CFileAsyncReader& operator=(const CFileAsyncReader&) = delete;

    // Replaces the file (closing one held before) and applies the mode;
    // null leaves the reader without a file.
    void Attach(std::unique_ptr<CSimpleFile> file, bool readAhead, uint32_t blockSize);
    // Block size 0 means 4 MiB, less than 4096 means 4096. Read-ahead mode
    // reopens the file by its path; a failed reopen or an unknown sector
    // size leaves the reader without a file.
    void SetAccessMode(bool readAhead, uint32_t blockSize);

    uint32_t Read(void* buffer, uint32_t count) override;
    int64_t Seek(int64_t offset, int origin) override;
    int64_t GetPosition() override;
    int64_t GetLength() override;
    int Close() override;

    bool IsOpen() const { return m_file != nullptr; }
    bool IsReadAhead() const { return m_readAhead; }
    uint32_t GetBlockSize() const { return m_blockSize; }
    const CSimpleFile* GetFile() const { return m_file.get(); }

    // Where the sector size comes from (the file system by default).
    static void SetSectorSizeQuery(SectorSizeQuery query);

private:
    struct Buffer
    {
        std::unique_ptr<uint8_t[]> m_allocation;
        uint8_t* m_data = nullptr; // sector-aligned inside m_allocation
        int64_t m_offset = -1;     // file offset of the block
        uint32_t m_valid = 0;      // bytes of the block present
    };

    bool Fill(bool wait);
    bool Covers(const Buffer& b, int64_t position) const;
    bool AnyCovers(int64_t position) const;
    // Reads at the position straight from the file: the bytes read.
    uint32_t ReadDirect(uint8_t* destination, uint32_t count);
    // Reads at the position only what the page cache holds, without
    // waiting for the disk: the bytes read, 0 when the first is not cached.
    uint32_t ReadCached(uint8_t* destination, uint32_t count);
    bool HoldsBlock(int index, int64_t block) const;
    // Completes the read in flight; `wait` false only polls. False when it
    // is still running.
    bool Complete(bool wait);
    void CancelInFlight();
    void FreeBuffers();
    void Clear();
    void LogFileError();
    // Pass-through mode: forgets the window, leaving the file at our position.
    void DropWindow();
    uint32_t ReadPassThrough(uint8_t* destination, uint32_t count);

    std::unique_ptr<CSimpleFile> m_file;
    int64_t m_position = 0;
    int64_t m_length = 0;
    bool m_readAhead = false;
    uint32_t m_blockSize = 0;
    uint32_t m_requestedBlockSize = 0; // as last given to SetAccessMode
    Buffer m_buffers[kBufferCount];
    int m_inFlight = -1;       // buffer with a read in flight, -1 none
    bool m_cachedReads = true; // the file system answers reads that must not wait
    struct aiocb m_aio
    {
    };
    // Pass-through mode: file bytes from m_windowOffset, m_windowValid of
    // them. While it holds bytes the file stands at its end and our
    // position lies inside it or at its end.
    std::unique_ptr<uint8_t[]> m_window;
    int64_t m_windowOffset = 0;
    uint32_t m_windowValid = 0;
};
