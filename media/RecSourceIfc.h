// One kind of recording the recording reader can open: ".rec" images of
// both generations, Matroska recordings, simple EBML images, and the kinds
// the engine adds. At load the reader asks each kind in turn to open the
// file, keeps the first that succeeds for the recording's life, and hands
// every per-kind operation to it.
//
// Threads and ownership: every call comes from the recording reader with
// its reader lock held, so a source keeps no lock of its own. The reader
// owns the source and the state the kinds share (RecSourceState: the file
// reader, the recording information, the stream properties, the key); a
// source holds a reference to that state and outlives none of it.
//
// Results: 0 success, 1 where a call names it, a negative media result
// (MediaResult.h) on failure.
#pragma once

#include "media/MediaResult.h"
#include "media/StreamFrame.h"

#include <cstdint>

class RecSourceIfc
{
public:
    virtual ~RecSourceIfc() = default;

    // Reads the recording's header and probes its stream from the file's
    // start, filling the shared recording information and stream
    // properties. 0; E_ACCESSDENIED (password missing or wrong) and
    // E_UNEXPECTED end the load; any other failure lets the reader try the
    // next kind.
    virtual HRESULT Open() = 0;
    // 0 a picture was delivered; 1 end of data; negative on failure
    // (E_OUTOFMEMORY: one picture was too big and was skipped). `refilled`
    // is set when the kind had to read ahead.
    virtual HRESULT ReadNextPicture(StreamFrame& frame, bool* refilled) = 0;
    // Moves to the picture at or before `target` (100 ns since 1601); the
    // time found goes to `found`. E_FAIL when the kind cannot seek.
    virtual HRESULT Seek(int64_t target, int64_t* found) = 0;
    // The smallest positive gap between consecutive pictures of a track in
    // a time range; 0 when the kind cannot tell.
    virtual int64_t MinFrameInterval(uint32_t trackNumber, int64_t from, int64_t to) = 0;
    // Integrity check of the loaded recording (ERecVerifyResult in
    // `result`); E_NOTIMPL when the kind has none.
    virtual HRESULT Verify(const char* password, int* result) = 0;
    // Forgets the reading position after a seek by the reader itself.
    virtual void ResetPosition() = 0;
};
