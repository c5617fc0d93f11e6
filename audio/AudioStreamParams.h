// The description of one audio stream, copied by value.
#pragma once

#include <cstdint>

struct AudioStreamParams
{
    // IPv4, network order; 0 marks a local stream from the receiver library.
    uint32_t address = 0;
    // For a local stream the display id.
    int32_t port = 0;
    int32_t rate = 32000;  // Hz
    int32_t codec = 2;     // 1 raw 16-bit mono PCM, 2 PCMU, 4 G.722
    int32_t bufferMs = 0;  // 0 or less: the mixing receiver's default
    int32_t syncGroup = 0; // the video stream whose RTCP timing this audio follows
    int32_t offsetMs = 0;  // configured audio/video offset
};
