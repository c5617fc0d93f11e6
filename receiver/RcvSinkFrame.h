// Frames handed to a frame sink. Each holds a reference to the picture it
// shows (or its own converted pixels) and to the ledger of its display, which
// counts the frames the sink holds; `release` frees it from any thread, at
// any time, also after the display and the receiver are gone.
#pragma once

#include "receiver/RcvPicture.h"
#include "receiver/include/pemo_sink.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct RcvSinkLedger
{
    static constexpr int32_t kMaxHeld = 3;
    // Pixel buffers of released frames kept for the next conversions, so
    // that a playing display allocates none per picture.
    static constexpr size_t kMaxSpare = 2;

    std::mutex m_mutex;
    std::condition_variable m_released;
    int32_t m_held = 0;                         // guarded by m_mutex
    std::vector<std::vector<uint8_t>> m_spare; // guarded by m_mutex
};

struct RcvSinkFrame
{
    PemoFrame m_frame{};
    RcvPicturePtr m_picture;       // the decoder's picture the planes point into, or null
    std::vector<uint8_t> m_pixels; // converted pixels the planes point into
    std::shared_ptr<const std::string> m_osdText; // what m_frame.osd.text points into
    std::shared_ptr<RcvSinkLedger> m_ledger;
};

// A frame ready to fill: struct_size, display id, release and the ledger
// entry are set; the ledger counts it from now on.
RcvSinkFrame* RcvNewSinkFrame(int32_t displayId, std::shared_ptr<RcvSinkLedger> ledger);
// Frees a frame that was never presented.
void RcvDropSinkFrame(RcvSinkFrame* frame);
// Gives `frame` a pixel buffer of `bytes` bytes, a released frame's when one
// is spare. Its contents are undefined: the converter writes every byte the
// frame shows.
void RcvTakePixelBuffer(RcvSinkFrame* frame, size_t bytes);
