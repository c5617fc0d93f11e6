// One kind of recording the recording reader can open: ".rec" images of
// both generations, Matroska recordings, simple EBML images, and the kinds
// the engine adds. At load the reader asks each kind in turn to open the
// file, keeps the first that succeeds for the recording's life, and hands
// every per-kind operation to it.
//
// Threads and ownership: every call comes from the recording reader with
// its reader lock held, so a source keeps no lock of its own; only the
// check VerifyCheck returns runs without it. The reader owns the sources
// for its own life and the state the kinds share (RecSourceState: the file
// reader, the recording information, the stream properties, the key); a
// source holds a reference to that state and outlives none of it.
//
// Results: 0 success, 1 where a call names it, a negative media result
// (MediaResult.h) on failure.
#pragma once

#include "base/CSimpleFile.h"
#include "media/MediaResult.h"
#include "media/StreamFrame.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// Results of ISelvoMPGFilter::VerifyFile.
enum ERecVerifyResult : int
{
    RecVerifyIntact = 0,
    RecVerifyNeedsPassword = 1,
    RecVerifyNoTrailer = 2,
    RecVerifyChanged = 3,
    RecVerifyAborted = 4,
};

// Progress of an integrity check, read and aborted from other threads.
struct RecVerifyProgress
{
    std::atomic<int64_t> m_done{0};
    std::atomic<int64_t> m_total{0};
    std::atomic<bool> m_abort{false};
    // Asked after each record on the checking thread, when set: false
    // aborts the check.
    std::function<bool()> m_goOn;
};

// An integrity check of one loaded recording, run on a file of its own
// without the reader lock: it reads only that file and what it captured.
// 0 with an ERecVerifyResult in `result`; E_FAIL when the file cannot be
// checked.
using RecVerifyCheck =
    std::function<HRESULT(CSimpleFile& file, std::string_view password, RecVerifyProgress& progress, int* result)>;

// Bytes a source lends with a picture (ReadNextPictureShared): while any
// holder keeps them, the source neither frees them nor reads anything else
// into them.
using RecLentBytes = std::shared_ptr<const void>;

class RecSourceIfc
{
public:
    virtual ~RecSourceIfc() = default;

    // Reads the recording's header and probes its stream from the file's
    // start, filling the shared recording information and stream
    // properties, and leaves the reader on the first picture. 0;
    // E_ACCESSDENIED (password missing or wrong) and E_UNEXPECTED end the
    // load; any other failure lets the reader try the next kind.
    virtual HRESULT Open() = 0;
    // Forgets the recording; buffers are kept for the next one.
    virtual void Close() = 0;
    // 0 a picture was delivered; 1 end of data; negative on failure
    // (E_OUTOFMEMORY: one picture was too big and was skipped). `refilled`
    // is set when the kind had to read ahead.
    virtual HRESULT ReadNextPicture(StreamFrame& frame, bool* refilled) = 0;
    // As ReadNextPicture, for a caller that only reads the picture's bytes
    // (an exporter): `picture` describes it. A kind that holds the bytes
    // in memory may lend them: `picture.m_data` then points into bytes
    // `lent` keeps (the record owns nothing, m_capacity 0), and `buffer`
    // is left alone. Otherwise the picture is read into `buffer`, whose
    // owner allocated it, `picture` is a copy of its record and `lent` is
    // empty. Nobody writes through `picture.m_data`.
    virtual HRESULT ReadNextPictureShared(StreamFrame& buffer, StreamFrame& picture, RecLentBytes& lent,
                                          bool* refilled)
    {
        lent.reset();
        const HRESULT r = ReadNextPicture(buffer, refilled);
        picture = buffer;
        return r;
    }
    // Moves to the picture at or before `target` (100 ns since 1601); the
    // time found goes to `found`. E_FAIL when the kind cannot seek.
    virtual HRESULT Seek(int64_t target, int64_t* found) = 0;
    // The smallest positive gap between consecutive pictures of a track in
    // a time range; 0 when the kind cannot tell.
    virtual int64_t MinFrameInterval(uint32_t trackNumber, int64_t from, int64_t to) = 0;
    // The integrity check of the loaded recording; empty when the kind has
    // none.
    virtual RecVerifyCheck VerifyCheck() const = 0;
};
