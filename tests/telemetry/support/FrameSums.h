// The check byte several heads' frames end with: the low byte of the sum of
// every byte after the first (the sync byte).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline std::vector<uint8_t> WithSum(std::vector<uint8_t> frame)
{
    unsigned sum = 0;
    for (size_t i = 1; i < frame.size(); ++i)
        sum += frame[i];
    frame.push_back(static_cast<uint8_t>(sum));
    return frame;
}
