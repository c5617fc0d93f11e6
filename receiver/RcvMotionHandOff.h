// Hands each picture a connection is about to present to the display's
// motion callback, on the decode thread, as 8-bit luminance rows top-down
// with the line width equal to the width (receiver format 5). A picture
// whose luminance rows are padded is copied first: the detector reads the
// rows as contiguous.
//
// Threads: the decode thread of one connection only; the callback runs
// synchronously there and its data is valid only during the call.
#pragma once

#include "receiver/RcvCallbackGate.h"
#include "receiver/RcvPicture.h"
#include "receiver/include/PemoReceiver.h"

#include <cstdint>
#include <vector>

class CRcvMotionHandOff
{
public:
    explicit CRcvMotionHandOff(int32_t displayId) : m_displayId(displayId) {}

    // Calls the slot's callback, when one is set, with the picture; blank
    // pictures and pictures without an 8-bit luminance plane are skipped.
    void Offer(CRcvCallbackGate<PemoMotionCallback>& slot, const RcvPicture& picture);

    // True for the decoders' pixel formats whose first plane is 8-bit
    // luminance, one byte per pixel.
    static bool HasLumaPlane(int avPixelFormat);

private:
    const int32_t m_displayId;
    std::vector<uint8_t> m_rows; // the luminance without row padding
};
