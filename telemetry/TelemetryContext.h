// What a telemetry object knows about one camera head: the record of the
// request being processed, the movement state per axis, the last response
// frame, the TML data variables and flags, and state kept by individual
// protocols. Compiled commands read their variables from it and decode
// answers into it.
#pragma once

#include "telemetry/TelemetryTypes.h"

#include <cstdint>
#include <cstring>
#include <string>

struct TelemetryContext
{
    // Largest request or response frame, in bytes.
    static constexpr int kMaxFrame = 4096;

    S_CAMERA_POSITION position;
    // The second byte of `aux` is the TML variable of the output number.
    S_AUX_STATE aux;
    uint32_t txAddress = 0;
    uint32_t word = 0;
    // Last movement per axis: pan 0 stopped, 1 left, 2 right; tilt 0, 3 up,
    // 4 down; zoom 0, 5 wide, 6 telephoto; focus 0, 7 near, 8 far; iris 0,
    // 9 open, 10 close.
    int32_t panStatus = 0;
    int32_t tiltStatus = 0;
    int32_t zoomStatus = 0;
    int32_t focusStatus = 0;
    int32_t irisStatus = 0;
    int32_t spareWords[5] = {};
    uint8_t response[kMaxFrame] = {};
    int32_t responseLength = 0;
    int32_t data[5] = {}; // DATA0 to DATA4
    uint32_t protocolFlags = 0;
    uint16_t auxOutputs = 0;
    // State of individual protocols.
    int32_t protocolWord = 1;
    uint8_t protocolBytes1[4] = {};
    int32_t protocolWords1[5] = {};
    uint8_t protocolBytes2[2] = {};
    int32_t protocolWords2[5] = {};
    uint8_t protocolBytes3[2] = {255, 255};
    uint8_t protocolBytes4[2] = {};
    // The text that the PO statement writes and OVERLAY_SIZE measures; set
    // by the protocol before it processes an overlay request.
    std::string overlayText;

    // Stores a received frame; false, storing nothing, when it is longer
    // than the frame buffer or its length is negative.
    bool SetResponse(const uint8_t* bytes, int length)
    {
        if (length < 0 || length > kMaxFrame)
            return false;
        if (length > 0)
            std::memcpy(response, bytes, static_cast<size_t>(length));
        responseLength = length;
        return true;
    }
};
