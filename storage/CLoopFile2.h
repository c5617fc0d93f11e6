// A synchronous byte stream over one reader of an open loop (a recording,
// a break segment, the whole loop or the data set): it keeps one sector in
// a page-allocated buffer of its own, reads and seeks by bytes, waits for
// the queued sector reads, and reports the byte position, the length, the
// time at the read position and the sector records there. The loop-file
// views own one each; the Matroska loop reader reads through it.
//
// Threads: one owner at a time; the lock guards against a second thread of
// the same owner. The waits for queued reads happen with the stream's lock
// held but without any file-system lock, so the file system's worker can
// complete them.
#pragma once

#include "base/SPtr.h"
#include "media/LoopByteStream.h"
#include "storage/CMemAllocWrapper.h"
#include "storage/COpenFileBase.h"
#include "storage/StorageErrors.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

class CMetaFileSystem2;

class CLoopFile2 : public CMemAllocWrapperCallback, public LoopByteStreamIfc
{
public:
    // Milliseconds a stream waits for its queued sector reads.
    static constexpr int kWaitMs = 30000;

    CLoopFile2() = default;
    ~CLoopFile2() override;
    CLoopFile2(const CLoopFile2&) = delete;
    CLoopFile2& operator=(const CLoopFile2&) = delete;

    // Allocation failures of the buffer are logged at level 5.
    void OnMemAllocError(const char* text) override;

    // Opens a recording, a break segment or the whole loop by name (see
    // CMetaFileSystem2::OpenFile). 0; E_FAIL no buffer; the code of Close
    // or of the open.
    int Open(CMetaFileSystem2& fileSystem, const std::string& name, uint8_t cyclic, uint8_t raw,
             uint8_t tolerateMissingSegment, int32_t ageLimitSeconds);
    int OpenDataSet(CMetaFileSystem2& fileSystem, const std::set<uint32_t>* streamFilter, uint8_t raw,
                    int32_t ageLimitSeconds, uint8_t lockedOnly);
    // 0; kStorageNothingOpen (-7); the reader's CloseFile code (the reader is
    // dropped whatever it answered).
    int Close();
    // Reads up to `length` bytes; `delivered` below `length` tells that the
    // stream ended. Once the end was met nothing more is read unless
    // `force` is set. 0; -10; kStorageWaitTimeout (-5); the reader's code.
    int Read(void* destination, uint32_t length, uint32_t& delivered, uint8_t force);
    // Origin 0 from the start, 1 from the current position, 2 from the end.
    // 0; -2 other origin; -10; -5; the reader's code.
    int Seek(int64_t offset, int origin) override;
    // The reader's SetRdPositionTime result (0 or 1); -10; -5.
    int SetPositionTime(int64_t time, uint32_t* ordinal);
    int GetPosition(uint64_t& position);
    // The stream's length in bytes.
    int GetSize(uint64_t& size, uint8_t flag);
    // The time at the read position, interpolated inside the buffered
    // sector; `lookBack` sectors earlier when asked.
    int GetTime(int64_t& time, uint32_t lookBack);
    int GetRdData(CSectorData& data, CSectorRef& ref);
    int GetDescription(std::string& description);
    bool IsEof() override { return m_eof.load() != 0; }

    // The Matroska loop reader's view of the stream.
    int Read(void* buffer, uint32_t length, uint32_t* bytesRead) override;
    int GetPosition(int64_t* position) override;
    // Byte 5 of the sector data record at the read position.
    int GetRdStreamType(uint8_t* streamType) override;
    // The listener hears Invalidate when the stream is about to move, was
    // opened or was closed. Not owned.
    void SetAttachedReader(LoopFileAttachedReader* reader) override;

    SPtr<COpenFileBase> GetOpenFile();

private:
    int NotOpen() const;
    // Whether the open file's position is the buffered sector itself
    // rather than the one after it.
    int ReaderStandsOnBuffered(bool& onBuffered);
    // Reads the next sector into the buffer and waits for it.
    int Fill();
    // Waits for `queued` sector reads of the open file.
    int Wait(int32_t queued);
    // Holds an empty buffer of `sectorSize` bytes; `line` names the
    // request in an allocation failure report. 0 or E_FAIL.
    int EnsureBuffer(uint32_t sectorSize, int line);
    void FreeBuffer();
    void NotifyListener();
    int Opened(int result);

    std::recursive_mutex m_lock;
    std::atomic<uint8_t> m_eof{0}; // 1 once a read delivered fewer sectors than asked
    SPtr<COpenFileBase> m_file;    // guarded by m_lock; null when closed
    uint8_t* m_buffer = nullptr;   // guarded by m_lock; one sector
    uint32_t m_bufferSize = 0;     // guarded by m_lock
    uint32_t m_offset = 0;         // guarded by m_lock; next byte; m_bufferSize: nothing buffered
    std::atomic<LoopFileAttachedReader*> m_listener{nullptr};
    CVAMemAllocWrapper m_pageAlloc{this};
};
