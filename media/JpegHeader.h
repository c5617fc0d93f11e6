// The JPEG markers the Motion JPEG readers need: start of image, baseline
// frame, restart interval and start of scan.
#pragma once

#include <cstddef>
#include <cstdint>

struct JpegHeaderInfo
{
    bool m_is420 = false;   // first component sampled 2x2
    int m_widthBlocks = 0;  // width / 8
    int m_heightBlocks = 0; // height / 8
    int m_restartInterval = 0;
    size_t m_scanOffset = 0; // first byte of the entropy-coded data
};

// True when start of image, a baseline frame and a scan were found.
bool ParseJpegHeader(const uint8_t* data, size_t length, JpegHeaderInfo* info);
