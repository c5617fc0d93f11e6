// Where the frame-accurate decoder gets its compressed pictures from: the
// recording reader, or one of the engine's own sources for what the reader
// refuses (H.264 and Motion JPEG ".rec" images, JPEG stills, plain
// containers through libavformat).
//
// Threads and ownership: made on the caller's thread while opening, then
// used by one thread at a time (the connection's decode thread). The
// decoder owns its source; a source owns its file.
#pragma once

#include "media/StreamFrame.h"

#include <cstdint>
#include <string>

struct AVCodecParameters;

// What a source's seeks and reads answer: the engine's own codes, never the
// reader's HRESULTs.
enum RcvSourceResult : int32_t
{
    RcvSourceOk = 0,
    RcvSourceEnd = 1,      // no frame is left
    RcvSourceSkipped = -1, // a frame too large to hand out was passed over: read on
    RcvSourceFailed = -2,  // the file cannot be read there (damage, I/O)
};

// The recording reader's result (media's HRESULT) as a source's.
int32_t RcvSourceResultFromMedia(int32_t mediaResult);

class RcvSourceIfc
{
public:
    struct Details
    {
        // CodecKind of the pictures; CodecNone when only m_parameters says.
        int32_t m_codecKind = CodecNone;
        // libavformat's description of the stream (codec, extradata); null
        // for the other sources. Valid for the source's life.
        const AVCodecParameters* m_parameters = nullptr;
        // What GetRecordingInfo reports as file kind and compression.
        int32_t m_sourceKind = 0;
        int m_compression = 0;
        int m_width = 0;
        int m_height = 0;
        int64_t m_bitRate = 0;
        int64_t m_framePeriod = 0; // file-time units; 0 unknown
        int m_groupLength = 0;     // 0 unknown
        int64_t m_begin = 0;       // time of the first and the last record or picture
        int64_t m_end = 0;
        std::string m_description;
        uint32_t m_cameraId = 0;
        std::string m_cameraName; // UTF-8; the on-screen name when the pictures give none
        bool m_encrypted = false;
        bool m_passwordDigest = false;
        // Frames carry presentation times (libavformat); else decode times
        // rising in stream order.
        bool m_presentationTimes = false;
        // Container block times (Matroska): presentation times as the
        // container defines them, yet some writers stamp pictures in stream
        // order. Times that fall in stream order tell the first kind; while
        // none fell the two read alike.
        bool m_blockTimes = false;
        bool m_hasAudio = false;
        // The recorders' PCM blocks (CodecAudio1): 16-bit little-endian at
        // this rate, interleaved channels. Mu-law blocks (CodecAudio2) are
        // taken at 8000 Hz, mono.
        int m_audioRate = 0;
        int m_audioChannels = 1;
        // One picture for good (a JPEG still): the sink is told so.
        bool m_still = false;
    };

    virtual ~RcvSourceIfc() = default;

    virtual Details GetDetails() = 0;
    // Moves to a place at or before `target` from where reading reaches
    // it; the time found there goes to `found`. RcvSourceOk, or
    // RcvSourceFailed when reading fails.
    virtual int32_t SeekToTime(int64_t target, int64_t* found) = 0;
    // The next picture or audio block into `frame`, which the source grows
    // as it needs: RcvSourceOk; RcvSourceEnd at the end; RcvSourceSkipped
    // when one was too big and was skipped; RcvSourceFailed when reading
    // fails.
    virtual int32_t ReadNextFrame(StreamFrame& frame) = 0;
};
