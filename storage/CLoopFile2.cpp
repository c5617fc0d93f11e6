// The client byte stream over a reader of an open loop.
#include "storage/CLoopFile2.h"

#include "base/CLCLogger.h"
#include "storage/CMetaFileSystem2.h"
#include "storage/StorageErrors.h"

#include <algorithm>
#include <cstring>

// Turns a loop's sector reader into a byte stream by keeping one sector in m_buffer. m_offset is
// the next byte to hand out, and m_offset equal to m_bufferSize means the buffer is used up.
// Opening prepares the buffer and the file, after which reads and seeks refill the buffer through
// Fill and Wait. Normally the open file stands one sector past the buffered one, which the
// position arithmetic has to undo. Methods call each other while holding m_lock, so it has to be
// recursive.
CLoopFile2::~CLoopFile2()
{
    Close();
    // Close returns early when nothing is open and keeps the buffer when closing fails, so the
    // buffer is released here as well.
    FreeBuffer();
}

void CLoopFile2::OnMemAllocError(const char* text)
{
    if (text)
        AppLog().Log(LogLevel::Critical, "%s", text);
}

// The caller gets its own counted pointer, so a later Close drops only the stream's reference.
SPtr<COpenFileBase> CLoopFile2::GetOpenFile()
{
    std::scoped_lock lock(m_lock);
    return m_file;
}

// Callers hold m_lock. A stream whose file system has stopped counts as not open, although m_file
// is still set.
int CLoopFile2::NotOpen() const
{
    if (!m_file || !m_file->GetFileSystem()->IsRunning())
        return kStorageNotOpen;
    return 0;
}

void CLoopFile2::NotifyListener()
{
    // The pointer is loaded once, so the null test and the call see the same listener even if it
    // is replaced in between.
    if (LoopFileAttachedReader* listener = m_listener.load())
        listener->Invalidate();
}

void CLoopFile2::SetAttachedReader(LoopFileAttachedReader* reader)
{
    m_listener.store(reader);
}

int CLoopFile2::EnsureBuffer(uint32_t sectorSize, int line)
{
    // A buffer made for another loop's sector size is never reused.
    if (m_buffer && m_bufferSize != sectorSize)
        FreeBuffer();
    if (!m_buffer)
    {
        m_buffer = static_cast<uint8_t*>(m_pageAlloc.Alloc(sectorSize, "LoopFile2", line));
        if (!m_buffer)
            return kStorageFail;
        m_bufferSize = sectorSize;
    }
    // Marks the buffer as used up, so the first Read goes to the file instead of handing out stale
    // bytes.
    m_offset = m_bufferSize;
    return 0;
}

// The allocator needs the size the buffer was made with, so m_bufferSize is cleared only after
// Free.
void CLoopFile2::FreeBuffer()
{
    if (m_buffer)
        m_pageAlloc.Free(m_buffer, m_bufferSize);
    m_buffer = nullptr;
    m_bufferSize = 0;
    m_offset = 0;
}

// Any nonzero result, positive ones included, drops the file. The buffer stays for the next open
// to reuse.
int CLoopFile2::Opened(int result)
{
    if (result != 0)
    {
        m_file = nullptr;
        return result;
    }
    m_eof.store(0);
    NotifyListener();
    return 0;
}

int CLoopFile2::Open(CMetaFileSystem2& fileSystem, const std::string& name, uint8_t cyclic, uint8_t raw,
                     uint8_t tolerateMissingSegment, int32_t ageLimitSeconds)
{
    std::scoped_lock lock(m_lock);
    if (m_file)
        if (int result = Close(); result < 0)
            return result;
    const uint32_t sectorSize = fileSystem.GetSectorSize();
    if (sectorSize == 0)
        return kStorageNotRunning;
    // The buffer comes before the file, so a failed allocation leaves no open file to undo.
    if (int result = EnsureBuffer(sectorSize, 51))
        return result;
    return Opened(fileSystem.OpenFile(name, m_file, cyclic, raw, tolerateMissingSegment, ageLimitSeconds));
}

int CLoopFile2::OpenDataSet(CMetaFileSystem2& fileSystem, const std::set<uint32_t>* streamFilter, uint8_t raw,
                            int32_t ageLimitSeconds, uint8_t lockedOnly)
{
    std::scoped_lock lock(m_lock);
    if (m_file)
        if (int result = Close(); result < 0)
            return result;
    const uint32_t sectorSize = fileSystem.GetSectorSize();
    if (sectorSize == 0)
        return kStorageNotRunning;
    if (int result = EnsureBuffer(sectorSize, 88))
        return result;
    return Opened(fileSystem.OpenDataSet(m_file, streamFilter, raw, ageLimitSeconds, lockedOnly));
}

int CLoopFile2::Close()
{
    std::scoped_lock lock(m_lock);
    if (!m_file)
        return kStorageNothingOpen;
    const int result = m_file->CloseFile();
    // The file is dropped even when closing failed, so a repeated open does not try to close it
    // again.
    m_file = nullptr;
    if (result < 0)
        return result;
    NotifyListener();
    FreeBuffer();
    return 0;
}

// ReadFile only queues sectors, so their memory must not be used before this returns 0. With
// nothing queued there is nothing to wait for.
int CLoopFile2::Wait(int32_t queued)
{
    if (queued <= 0)
        return 0;
    const int result = m_file->GetFileSystem()->WaitForQueuedReads(m_file->GetId(), kWaitMs);
    if (result == kWaitObject0)
        return 0;
    // A read the worker could not perform is an error, never data.
    return result == kWaitTimeout ? kStorageWaitTimeout : result;
}

// Loads the next sector into m_buffer. Reaching the end also returns 0, with m_eof set and no new
// data, so callers test IsEof and then set m_offset themselves.
int CLoopFile2::Fill()
{
    int32_t queued = 0;
    if (int result = m_file->ReadFile(m_buffer, 1, queued); result < 0)
        return result;
    m_eof.store(queued == 0 ? 1 : 0);
    return Wait(queued);
}

// Serves a request in three steps: the rest of the buffer, whole sectors, then the head of one
// more sector. With 65536-byte sectors, m_offset 60000 and length 200000, that is 5536 bytes, two
// sectors (131072 bytes) and 63392 bytes, leaving m_offset at 63392. Running out of data is no
// error: the result is 0 and delivered is smaller than length.
int CLoopFile2::Read(void* destination, uint32_t length, uint32_t& delivered, uint8_t force)
{
    NotifyListener();
    std::scoped_lock lock(m_lock);
    if (int result = NotOpen())
        return result;
    auto* out = static_cast<uint8_t*>(destination);
    const uint32_t sectorSize = m_bufferSize;
    const uint32_t rest = sectorSize - m_offset;
    if (rest >= length)
    {
        std::memcpy(out, m_buffer + m_offset, length);
        m_offset += length;
        delivered = length;
        return 0;
    }
    std::memcpy(out, m_buffer + m_offset, rest);
    delivered = rest;
    m_offset = sectorSize;
    length -= rest;
    out += rest;

    const uint32_t whole = length / sectorSize;
    // Whole sectors are read straight into the caller's memory and bypass m_buffer.
    if (whole > 0 && (!IsEof() || force))
    {
        int32_t queued = 0;
        if (int result = m_file->ReadFile(out, whole, queued); result < 0)
            return result;
        if (int result = Wait(queued))
            return result;
        // Fewer sectors queued than asked for means the data ran out.
        m_eof.store(static_cast<uint32_t>(queued) < whole ? 1 : 0);
        const uint32_t bytes = static_cast<uint32_t>(queued) * sectorSize;
        delivered += bytes;
        length -= bytes;
        out += bytes;
    }
    if (!IsEof() || force)
    {
        // Runs even when length has reached 0. The next sector is then buffered in advance with
        // m_offset 0.
        if (int result = Fill())
            return result;
        if (!IsEof())
        {
            std::memcpy(out, m_buffer, length);
            delivered += length;
            m_offset = length;
        }
    }
    return 0;
}

int CLoopFile2::Read(void* buffer, uint32_t length, uint32_t* bytesRead)
{
    uint32_t delivered = 0;
    const int result = Read(buffer, length, delivered, 0);
    // A failed read reports 0 bytes, even if some were already copied.
    if (bytesRead)
        *bytesRead = result == 0 ? delivered : 0;
    return result;
}

int CLoopFile2::Seek(int64_t offset, int origin)
{
    if (origin < 0 || origin > 2)
        return kStorageBadArgument;
    NotifyListener();
    std::scoped_lock lock(m_lock);
    if (int result = NotOpen())
        return result;
    const int64_t sectorSize = m_bufferSize;
    const int64_t off = m_offset;
    int64_t inSector = 0;
    if (origin == 1)
    {
        if (offset == 0)
            return 0;
        // A move within the buffered sector needs no read. Landing exactly on its end is excluded,
        // because that byte belongs to the next sector.
        if ((offset > 0 && offset < sectorSize - off) || (offset < 0 && -offset <= off))
        {
            m_offset = static_cast<uint32_t>(off + offset);
            return 0;
        }
        // Counted from the start of the buffered sector; the open file
        // stands one past it.
        const int64_t target = off + offset;
        // Division truncates toward zero, so a negative remainder takes one sector more. With
        // 65536-byte sectors, m_offset 100 and offset -200, target is -100, sectors becomes -1 and
        // inSector 65436. A reader one past the buffered sector then moves by -2.
        int64_t sectors = target / sectorSize;
        if (target % sectorSize < 0)
            --sectors;
        bool onBuffered = false;
        if (int result = ReaderStandsOnBuffered(onBuffered))
            return result;
        uint32_t out = 0;
        if (int result = m_file->SetRdPositionRel(onBuffered ? sectors : sectors - 1, out); result < 0)
            return result;
        inSector = target - sectors * sectorSize;
    }
    else
    {
        uint64_t length = 0;
        if (int result = GetSize(length, 1))
            return result;
        const auto total = static_cast<int64_t>(length);
        // Positions outside the data are clamped to its ends. With three sectors of 65536 bytes,
        // origin 2 and offset -1 give p 196607, which is sector 2, byte 65535.
        int64_t p = 0;
        if (origin == 0)
            p = offset < 0 ? 0 : std::min(offset, total);
        else
            p = std::clamp(total + offset, int64_t{0}, total);
        const int64_t sectors = p / sectorSize;
        uint32_t out = 0;
        const int result =
            sectors > 0 ? m_file->SetRdPosition(static_cast<uint32_t>(sectors), out) : m_file->Rewind(out);
        if (result < 0)
            return result;
        inSector = p - sectors * sectorSize;
    }
    if (int result = Fill())
        return result;
    // At the end Fill brought no new sector, so the old contents are marked as used up.
    m_offset = IsEof() ? m_bufferSize : static_cast<uint32_t>(inSector);
    return 0;
}

// Reaching the end is not treated as a failure: the buffer is still filled and the ordinal set,
// but kStorageEndReached is returned, so a nonzero result can come with a valid move.
int CLoopFile2::SetPositionTime(int64_t time, uint32_t* ordinal)
{
    NotifyListener();
    std::scoped_lock lock(m_lock);
    if (int result = NotOpen())
        return result;
    uint32_t found = 0;
    int32_t percent = 0;
    const int result = m_file->SetRdPositionTime(time, found, percent);
    if (result != 0 && result != kStorageEndReached)
        return result;
    if (int filled = Fill())
        return filled;
    // percent is how far into the sector to start, with negative values taken as 0. For 65536
    // bytes and 30 percent the share is 19660, rounded down to 19456, a multiple of 512.
    const uint64_t share =
        static_cast<uint64_t>(m_bufferSize) * static_cast<uint32_t>(std::max(percent, 0)) / 100;
    m_offset =
        IsEof() ? m_bufferSize : static_cast<uint32_t>(std::min<uint64_t>(m_bufferSize, share) / 512 * 512);
    if (ordinal)
        *ordinal = found;
    return result;
}

// Seek and GetPosition would be one sector off without this distinction. Other reader types always
// report false.
int CLoopFile2::ReaderStandsOnBuffered(bool& onBuffered)
{
    // A recording reader that read its last sector keeps its position on
    // it (and counts a pass) instead of moving one past it.
    onBuffered = false;
    if (m_file->GetType() != COpenFileBase::kTypeRecording)
        return 0;
    uint32_t passes = 0;
    if (int result = m_file->GetPassCount(passes))
        return result;
    onBuffered = passes > 0;
    return 0;
}

int CLoopFile2::GetPosition(uint64_t& position)
{
    std::scoped_lock lock(m_lock);
    if (int result = NotOpen())
        return result;
    uint32_t index = 0;
    if (int result = m_file->GetRdPosition(index))
        return result;
    // Before the first read nothing is buffered and the stream stands at 0.
    if (index == 0 && m_offset == m_bufferSize)
    {
        position = 0;
        return 0;
    }
    bool onBuffered = false;
    if (int result = ReaderStandsOnBuffered(onBuffered))
        return result;
    if (index > 0 && !onBuffered)
        --index;
    // With 65536-byte sectors, a reader at index 3 that is one past the buffered sector and
    // m_offset 100 give 2 * 65536 + 100 = 131172.
    position = static_cast<uint64_t>(index) * m_bufferSize + m_offset;
    return 0;
}

int CLoopFile2::GetPosition(int64_t* position)
{
    uint64_t value = 0;
    const int result = GetPosition(value);
    if (result == 0 && position)
        *position = static_cast<int64_t>(value);
    return result;
}

int CLoopFile2::GetSize(uint64_t& size, uint8_t flag)
{
    std::scoped_lock lock(m_lock);
    if (int result = NotOpen())
        return result;
    uint32_t sectors = 0;
    if (int result = m_file->GetSize(sectors, flag))
        return result;
    // Widened before multiplying, since the byte count can exceed 32 bits.
    size = static_cast<uint64_t>(sectors) * m_bufferSize;
    return 0;
}

int CLoopFile2::GetTime(int64_t& time, uint32_t lookBack)
{
    std::scoped_lock lock(m_lock);
    if (int result = NotOpen())
        return result;
    CSectorData data;
    CSectorRef ref;
    // Here the current sector's own time is returned, without interpolation.
    if (m_file->GetType() == COpenFileBase::kTypeDataSet || IsEof())
    {
        if (int result = m_file->GetCurrentRdData(data, ref))
            return result;
        time = static_cast<int64_t>(data.m_time);
        return 0;
    }
    uint32_t position = 0;
    if (int result = m_file->GetRdPosition(position))
        return result;
    uint32_t count = 0;
    if (int result = m_file->GetSize(count, 1))
        return result;
    const uint32_t last = std::min(position, count == 0 ? 0 : count - 1);
    // Two neighbouring sectors are needed to interpolate; too close to the start, the code below
    // settles for a single sector's time. The sum is widened so that a huge lookBack cannot wrap.
    if (static_cast<uint64_t>(lookBack) + 1 < last)
    {
        if (int result = m_file->GetRdData(last - lookBack - 1, data, ref))
            return result;
        const auto first = static_cast<int64_t>(data.m_time);
        // Without the second sector there is nothing to interpolate with, so the first one's time
        // stands.
        if (m_file->GetRdData(last - lookBack, data, ref) != 0)
        {
            time = first;
            return 0;
        }
        const auto second = static_cast<int64_t>(data.m_time);
        // The share of the sector already consumed is applied to the time between both sectors.
        // With times 1000 and 1400 and m_offset 16384 of 65536, the result is 1100.
        time = first + static_cast<int64_t>(m_offset) * (second - first) / static_cast<int64_t>(m_bufferSize);
        return 0;
    }
    if (int result = m_file->GetRdData(1, data, ref))
        return result;
    time = static_cast<int64_t>(data.m_time);
    return 0;
}

int CLoopFile2::GetRdData(CSectorData& data, CSectorRef& ref)
{
    std::scoped_lock lock(m_lock);
    if (int result = NotOpen())
        return result;
    return m_file->GetCurrentRdData(data, ref);
}

int CLoopFile2::GetRdStreamType(uint8_t* streamType)
{
    CSectorData data;
    CSectorRef ref;
    if (int result = GetRdData(data, ref))
        return result;
    // Reads byte 5 of the structure's raw memory, so changing the layout of CSectorData changes
    // this result.
    if (streamType)
        *streamType = reinterpret_cast<const uint8_t*>(&data)[5];
    return 0;
}

int CLoopFile2::GetDescription(std::string& description)
{
    std::scoped_lock lock(m_lock);
    if (int result = NotOpen())
        return result;
    return m_file->GetDescription(description);
}
