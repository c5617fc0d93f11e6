#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AVFrame;
struct RcvOsdFields;

// One picture handed from a decoder to the presenter, in presentation order.
// It holds one reference to the decoder's frame; the last owner drops it
// through the process's FFmpeg loader (`RcvReleaseFrame`), so a picture may
// outlive the connection that decoded it.
struct RcvPicture
{
    RcvPicture() = default;
    RcvPicture(const RcvPicture&) = delete;
    RcvPicture& operator=(const RcvPicture&) = delete;
    ~RcvPicture();

    AVFrame* m_frame = nullptr;   // null: a blank picture (a gap between set members)
    int64_t m_time = 0;           // file time, strictly increasing within a source
    uint64_t m_sequence = 0;      // position in presentation order within the source
    uint32_t m_member = 0;        // set member shown (0 for a single recording)
    bool m_key = false;
    bool m_discontinuity = false; // time snapped back to the reader's after drift
    bool m_decodeErrors = false;  // pictures were lost to decode errors before this one
    uint32_t m_droppedBefore = 0; // pictures passed over just before this one: times out of order
    std::shared_ptr<const RcvOsdFields> m_osd; // on-screen text items; null: none (blank pictures)
};

using RcvPicturePtr = std::shared_ptr<const RcvPicture>;

// An audio block met while reading, as 16-bit mono samples at the source's
// rate; the presenter resamples to the output rate.
struct RcvAudioBlock
{
    int64_t m_time = 0;
    int32_t m_rate = 0;
    std::vector<int16_t> m_samples;
};

// Releases a frame reference through the process's loader; defined with the
// loader's binding.
void RcvReleaseFrame(AVFrame* frame);
