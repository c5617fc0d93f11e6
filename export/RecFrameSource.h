// The recording reader as a pull source for the exporters: the pictures of
// a time range one by one with their sample marks (frame index as media
// time, stream times for MPEG-4, sync point), and the same range as a
// plain byte stream (DataSrc) for the MPEG export and the stream parser.
//
// Every export holds the same pictures: from the key picture at or before
// the start through the last picture whose time is at or before the end;
// a start and end of 0 are the whole recording, every picture. The first
// picture carries the stream headers (MPEG-4 video object layer, MPEG-1/2
// sequence header, H.264 parameter sets) when it has none of its own, so
// that the export decodes from its first picture. B-pictures that follow
// the first key picture show before it and are left out; B-pictures that
// follow the last picture in range show before it and are taken, so that
// no picture up to the last one shown is missing. The pictures after left
// out ones come that much earlier, so that their times leave no gap.
//
// Used on the export worker only; the reader must outlive the source.
#pragma once

#include "media/DataSrc.h"
#include "media/MediaResult.h"
#include "media/RecSourceIfc.h"
#include "media/StreamFrame.h"

#include <cstdint>
#include <vector>

class CSelvoRecFilter;

struct ExportSample
{
    const StreamFrame* m_frame = nullptr; // valid until the next call
    // Holds m_frame's bytes where the reader lent them: they stay as they
    // are for as long as a copy of it is kept. Empty otherwise.
    RecLentBytes m_lent;
    int64_t m_mediaTime = 0;   // frame index since the start
    int64_t m_streamStart = 0; // 100 ns; MPEG-4 only, else 0
    int64_t m_streamStop = 0;
    bool m_syncPoint = false;
    bool m_discontinuity = false;
    bool m_preroll = false;
};

class RecFrameSource : public DataSrc
{
public:
    explicit RecFrameSource(CSelvoRecFilter& reader);
    ~RecFrameSource() override;
    RecFrameSource(const RecFrameSource&) = delete;
    RecFrameSource& operator=(const RecFrameSource&) = delete;

    // Places the reader on the key picture at or before `start` and ends
    // after `end` (100 ns since 1601; 0: the recording's begin / no end);
    // the first sample is a discontinuity and the frame index restarts at
    // 0. The reader's stop time is cleared: the range is cut here.
    HRESULT Start(int64_t start, int64_t end);
    // S_OK a sample; S_FALSE the end of the range; negative on failure.
    // A picture the reader had to skip (too big) is counted, not fatal.
    HRESULT NextSample(ExportSample& sample);
    // The bytes of the range's pictures back to back: the count given, 0
    // at the end. The byte ring grows to hold a picture of any size.
    int Read(void* destination, int count) override;

    uint32_t SkippedFrames() const { return m_skipped; }
    // The time of the first picture of the range (after Start).
    int64_t FirstTime() const { return m_keyTime; }
    // The time of the last picture delivered; 0 before the first.
    int64_t LastTime() const { return m_lastTime; }

    static constexpr size_t kRingBytes = 200000;

private:
    // The next picture of the reader into m_frame, skipping what it could
    // not hold: S_OK, S_FALSE at the end of the recording, negative.
    HRESULT ReadPicture();
    // The next picture of the range into m_frame.
    HRESULT ReadFrame();
    // The time of the last key picture at or before `start`, searched
    // backwards from it in growing steps, and the seek target that reached
    // it; the first key picture after it when none precedes it. False when
    // the recording holds no key picture.
    bool FindKeyAtOrBefore(int64_t start, int64_t begin, int64_t& key, int64_t& seekTo);
    // The bytes in front of the first picture of the recording that the
    // stream needs to be decoded (see the class comment).
    void TakeStreamHeaders(int64_t begin);
    // m_frame with the stream headers put in front, when it lacks them.
    void PutHeadersInFront();

    CSelvoRecFilter& m_reader;
    // Pictures are read into m_buffer, or lent by the reader and held by
    // m_lent until the next read; m_frame describes the current one.
    StreamFrame m_buffer;
    StreamFrame m_frame;
    RecLentBytes m_lent;
    int32_t m_codec = 0;
    int64_t m_end = 0; // 0: no end
    int64_t m_keyTime = 0;
    int64_t m_lastTime = 0;
    // The time of the last picture read in the range, as the reader gave
    // it, and how much earlier than that the pictures are delivered.
    int64_t m_readTime = 0;
    int64_t m_timeShift = 0;
    int64_t m_frameIndex = 0;
    int64_t m_periodMs = 0;
    bool m_mpeg4 = false;
    // Until the first picture of the range was delivered.
    bool m_first = true;
    // The range's last picture was passed: only B-pictures go on.
    bool m_pastEnd = false;
    bool m_ended = false;
    // The first non-B picture after the key picture was seen.
    bool m_anchorSeen = false;
    uint32_t m_skipped = 0;
    std::vector<uint8_t> m_headers;
    uint32_t m_layerInHeaders = 0; // MPEG-4: the video object layer's offset in m_headers
    std::vector<uint8_t> m_withHeaders;
    // Bytes of pictures read for Read and not yet handed out start at m_ringPos.
    std::vector<uint8_t> m_ring;
    size_t m_ringPos = 0;
};
