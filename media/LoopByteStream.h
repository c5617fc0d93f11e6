// The byte stream of a recording inside a recorder's loop, as the Matroska
// loop reader sees it. The loop store's file view implements it (the store
// sits above media, so the contract is declared here); tests use a file or
// memory implementation.
#pragma once

#include <cstdint>

// Stream type byte of a loop sector that carries a Matroska stream.
constexpr uint8_t kLoopStreamMatroska = 16;

// A reader attached to a loop stream. The stream calls Invalidate before
// each of its own reads and seeks, on the thread that reads or seeks, so a
// reader that caches parsed data can drop it when someone else moves the
// stream.
class LoopFileAttachedReader
{
public:
    virtual void Invalidate() = 0;

protected:
    ~LoopFileAttachedReader() = default;
};

// Used from one thread at a time. Results: 0 success, negative failure
// (the stream's own codes, passed on by the readers).
class LoopByteStreamIfc
{
public:
    virtual ~LoopByteStreamIfc() = default;

    // Reads up to `length` bytes at the read position; `bytesRead` gets the
    // count, fewer at the end of the written data.
    virtual int Read(void* buffer, uint32_t length, uint32_t* bytesRead) = 0;
    // Moves the read position: origin 0 start, 1 current, 2 end.
    virtual int Seek(int64_t offset, int origin) = 0;
    virtual int GetPosition(int64_t* position) = 0;
    // True once a read returned less than asked; a seek sets it anew from
    // whether data is there at the new position.
    virtual bool IsEof() = 0;
    // The stream type byte of the sector at the read position.
    virtual int GetRdStreamType(uint8_t* streamType) = 0;
    // One attached reader per stream; nullptr detaches.
    virtual void SetAttachedReader(LoopFileAttachedReader* reader) = 0;
};

// Where the loop reader's adapter writes: the loop store appends whole
// sectors with their time. Implemented by the loop's file system.
class LoopSectorSinkIfc
{
public:
    virtual int GetSectorSize() = 0;
    // Appends one sector (GetSectorSize bytes) with its file time.
    virtual int WriteSector(const uint8_t* sector, int64_t fileTime) = 0;
    // Writes back the store's sector-record cache.
    virtual void FlushCache() = 0;

protected:
    ~LoopSectorSinkIfc() = default;
};
