// The recording reader as a pull source for the exporters: the frames of a
// time range one by one with their sample marks (frame index as media time,
// stream times for MPEG-4, sync point, discontinuity and preroll until the
// first key frame after a start), and the same range as a plain byte
// stream (DataSrc) for the MPEG export and the stream parser. Used on the
// export worker only; the reader must outlive the source.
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
    int64_t m_mediaTime = 0;              // frame index since the start
    int64_t m_streamStart = 0;            // 100 ns; MPEG-4 only, else 0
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

    // Seeks to `start` and stops after `end` (100 ns since 1601); a
    // discontinuity is pending and the frame index restarts at 0.
    HRESULT Start(int64_t start, int64_t end);
    // S_OK a sample; S_FALSE the end of the range; negative on failure.
    // A picture the reader had to skip (too big) is counted, not fatal.
    HRESULT NextSample(ExportSample& sample);
    // The bytes of the range's frames back to back: the count given, 0 at
    // the end. The byte ring grows to hold a frame of any size.
    int Read(void* destination, int count) override;

    uint32_t SkippedFrames() const { return m_skipped; }

    static constexpr size_t kRingBytes = 200000;

private:
    HRESULT ReadFrame();

    CSelvoRecFilter& m_reader;
    // Pictures are read into m_buffer, or lent by the reader and held by
    // m_lent until the next read; m_frame describes the current one.
    StreamFrame m_buffer;
    StreamFrame m_frame;
    RecLentBytes m_lent;
    int64_t m_end = 0;
    int64_t m_frameIndex = 0;
    int64_t m_periodMs = 0;
    bool m_mpeg4 = false;
    bool m_discontinuity = true;
    bool m_ended = false;
    uint32_t m_skipped = 0;
    // Bytes of frames read for Read and not yet handed out start at m_ringPos.
    std::vector<uint8_t> m_ring;
    size_t m_ringPos = 0;
};
