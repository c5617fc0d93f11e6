// Helpers of the media tests: streams encoded by ffmpeg at test time and
// what ffprobe says about them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Runs ffmpeg with the arguments (quietly, overwriting); true on success.
bool RunFfmpeg(const std::string& arguments);
std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// One entry of ffprobe's -show_frames or -show_packets, keyed by field.
using ProbeEntry = std::map<std::string, std::string>;
// Entries of a section ("frame" of -show_frames, "packet" of -show_packets,
// "stream" of -show_streams) in ffprobe's order.
std::vector<ProbeEntry> Probe(const std::string& path, const std::string& section,
                              const std::string& extraArguments = "");
// The frames ordered by coded_picture_number (decode order).
std::vector<ProbeEntry> ProbeFramesInDecodeOrder(const std::string& path);

// H.264 in start codes (00 00 01, 00 00 00 01) with each unit's start code
// replaced by its 4-byte big-endian length, as Matroska stores it.
std::vector<uint8_t> WithUnitLengths(const std::vector<uint8_t>& annexB);

// Picture type letter of our numbering (1 I, 2 P, 3 B).
std::string PictureTypeLetter(int type);
