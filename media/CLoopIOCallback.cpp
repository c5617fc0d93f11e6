// Reading and writing loop streams for libebml.
#include "media/CLoopIOCallback.h"

#include "base/LCTime.h"

#include <cstring>
#include <exception>

// The sector size is read once, here. A null sink or a size of 0 or less leaves m_sector empty,
// which Write answers with LoopWriterNoSink.
CLoopSectorWriter::CLoopSectorWriter(LoopSectorSinkIfc* sink) : m_sink(sink)
{
    int size = sink ? sink->GetSectorSize() : 0;
    if (size > 0)
        m_sector.resize(static_cast<size_t>(size));
}

// Turns an exception from the sink into a negative result after flushing its cache, so Write
// handles both kinds of failure alike.
int CLoopSectorWriter::WriteOne(const uint8_t* sector, int64_t time)
{
    try
    {
        return m_sink->WriteSector(sector, time);
    }
    catch (...)
    {
        m_sink->FlushCache();
        return LoopWriterException;
    }
}

int64_t CLoopSectorWriter::Write(const uint8_t* bytes, size_t length)
{
    if (!m_sink || m_sector.empty())
        return LoopWriterNoSink;
    const size_t sectorSize = m_sector.size();
    size_t done = 0;
    // Entered when at least one sector becomes full. With 512-byte sectors, 500 bytes held and 600
    // new ones, 12 complete the held sector, 512 go out directly and 76 are kept.
    if (m_used + length >= sectorSize)
    {
        if (m_used == 0)
            m_sectorTime = GetSystemFileTime();
        size_t fill = sectorSize - m_used;
        std::memcpy(m_sector.data() + m_used, bytes, fill);
        done = fill;
        m_used = 0;
        int r = WriteOne(m_sector.data(), m_sectorTime);
        if (r < 0)
            return r;
        while (length - done >= sectorSize)
        {
            // Whole sectors go to the sink straight from the caller's memory, without a copy
            // through m_sector.
            r = WriteOne(bytes + done, GetSystemFileTime());
            if (r < 0)
                return r;
            done += sectorSize;
        }
    }
    if (done < length)
    {
        // A sector carries the time its first byte arrived, so later additions leave the time
        // alone.
        if (m_used == 0)
            m_sectorTime = GetSystemFileTime();
        std::memcpy(m_sector.data() + m_used, bytes + done, length - done);
        m_used += length - done;
    }
    return static_cast<int64_t>(length);
}

uint32_t CLoopIOCallback::read(void* buffer, size_t size)
{
    if (!m_stream || size == 0)
        return 0;
    uint32_t got = 0;
    int r = m_stream->Read(buffer, static_cast<uint32_t>(size), &got);
    if (r < 0)
    {
        // The caller sees 0 for a failure as for the end of data; the code kept here tells them
        // apart.
        m_lastError = r;
        return 0;
    }
    m_counter += got;
    return got;
}

size_t CLoopIOCallback::write(const void* buffer, size_t size)
{
    if (!m_writer)
        return 0;
    int64_t r = m_writer->Write(static_cast<const uint8_t*>(buffer), size);
    // size_t cannot carry the writer's negative codes, so every failure becomes 0 bytes written.
    return r < 0 ? 0 : static_cast<size_t>(r);
}
