// libebml's input/output callback over a loop byte stream, and the writer
// that gathers rendered bytes into loop sectors.
#pragma once

#include "media/LoopByteStream.h"

#include <ebml/IOCallback.h>

#include <cstdint>
#include <vector>

// The sector writer's own failures. They stay apart from the media
// results (MediaResult.h) and from the Matroska writer's codes because
// Write also passes on, unchanged, whatever the sink answered: the sink is
// the loop store's, so its codes are the store's, which this folder cannot
// name. The two numbers are the ones callers already know; a caller that
// must tell "the store threw" (-11) from a store code of the same value
// (the store's -11, sector records not updated) cannot, and libebml's
// callback turns every failure into a short write anyway.
enum ELoopWriterError
{
    LoopWriterNoSink = -5,    // no sector buffer or no file system
    LoopWriterException = -11 // the store threw while writing
};

// Gathers bytes into sectors and appends each full sector to the loop; the
// time of a sector is the system time when its first byte arrived.
class CLoopSectorWriter
{
public:
    explicit CLoopSectorWriter(LoopSectorSinkIfc* sink);
    // Bytes written (all of them) or a negative error of the sink or of
    // ELoopWriterError.
    int64_t Write(const uint8_t* bytes, size_t length);
    // Bytes waiting for their sector to fill up.
    size_t Pending() const { return m_used; }

private:
    int WriteOne(const uint8_t* sector, int64_t time);

    LoopSectorSinkIfc* m_sink;
    std::vector<uint8_t> m_sector;
    size_t m_used = 0;
    int64_t m_sectorTime = 0;
};

// Reads move the loop stream and count the bytes; positioning is the
// reader's business (setFilePointer does nothing, getFilePointer is 0).
class CLoopIOCallback : public libebml::IOCallback
{
public:
    CLoopIOCallback() = default;
    void Attach(LoopByteStreamIfc* stream, CLoopSectorWriter* writer)
    {
        m_stream = stream;
        m_writer = writer;
    }

    uint32_t read(void* buffer, size_t size) override;
    void setFilePointer(int64_t, libebml::seek_mode) override {}
    size_t write(const void* buffer, size_t size) override;
    uint64_t getFilePointer() override { return 0; }
    void close() override {}

    uint64_t Counter() const { return m_counter; }
    void ClearCounter() { m_counter = 0; }
    // The last read error of the stream (0 when none).
    int LastError() const { return m_lastError; }

private:
    LoopByteStreamIfc* m_stream = nullptr;
    CLoopSectorWriter* m_writer = nullptr;
    uint64_t m_counter = 0;
    int m_lastError = 0;
};
