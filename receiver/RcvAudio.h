// Audio blocks from what the sources read: the recorders' PCM and mu-law
// blocks and decoded samples of any layout, as the 16-bit mono samples the
// presenter takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// 16-bit little-endian PCM of `channels` interleaved channels, averaged to
// mono; a trailing part of a sample frame is dropped.
void RcvPcmToMono(const uint8_t* data, size_t length, int channels, std::vector<int16_t>* mono);
// G.711 mu-law bytes to 16-bit samples.
void RcvMulawToPcm(const uint8_t* data, size_t length, std::vector<int16_t>* samples);
