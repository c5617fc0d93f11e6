// A recording's frame on its way to the video-server device, with hostile
// on-screen-text settings: the frame's user-data blocks are walked, its
// "#CAM" text parsed, rendered and boxed into the device's OSD bitmap, and
// an MPEG-4 group header blanked. No device library is loaded (every call
// to it answers 0 unseen); nothing may read or write outside the frame or
// the bitmap.
//
// Input: one byte of codec choice (even: MPEG-4, odd: MPEG-2), one byte of
// show flags, four little-endian 32-bit numbers (font, size, x, y; -1
// takes the frame's own), then the frame's bytes.
#include "export/AnalogOutJob.h"

#include "export/COrvane2kLibWrapper.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace
{
class NeverStop : public AnalogOutWaitIfc
{
public:
    bool WaitForStop(int64_t) override { return false; }
    bool StopRequested() override { return false; }
    int64_t NowMs() override { return 0; }
};

int32_t Take(const uint8_t*& data, size_t& size)
{
    uint32_t v = 0;
    const size_t n = size < 4 ? size : 4;
    for (size_t i = 0; i < n; ++i)
        v |= static_cast<uint32_t>(data[i]) << (8 * i);
    data += n;
    size -= n;
    return static_cast<int32_t>(v);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const int32_t codec = data[0] % 2 == 0 ? CodecMpeg4 : CodecMpeg2;
    const uint8_t flags = data[1];
    data += 2;
    size -= 2;
    OverlaySettings overlay;
    overlay.fontFace = Take(data, size);
    overlay.fontSize = Take(data, size);
    overlay.xPos = Take(data, size);
    overlay.yPos = Take(data, size);
    uint8_t* show[] = {&overlay.showSourceName, &overlay.showSourceOperator, &overlay.showSourcePosition,
                       &overlay.showPreset,     &overlay.showDate,           &overlay.showTime,
                       &overlay.showUserText};
    for (int i = 0; i < 7; ++i)
        *show[i] = (flags >> i) & 1;
    // A relative path is refused before anything is loaded or locked.
    AnalogOutJob job(std::make_unique<COrvane2kLibWrapper>(""), overlay);
    StreamFrame frame;
    if (frame.Alloc(static_cast<uint32_t>(size) + 1) != S_OK)
        return 0;
    if (size != 0)
        std::memcpy(frame.m_data, data, size);
    frame.m_length = static_cast<uint32_t>(size);
    frame.m_codecKind = codec;
    NeverStop wait;
    job.PrepareFrame(frame, wait);
    frame.Free();
    return 0;
}
