// Helpers of the AVI export tests: what ffmpeg decodes from a file.
#pragma once

#include <string>
#include <vector>

// The picture hashes of `ffmpeg -f framemd5` of the file's first video
// stream, in output order (hash column only: containers time pictures
// differently). Empty when ffmpeg fails.
std::vector<std::string> FrameHashes(const std::string& path, const std::string& inputOptions = "");
// Errors `ffmpeg -v error -i path -f null -` prints; "" for a clean decode.
std::string DecodeErrors(const std::string& path);
// "K" or "_" per packet of ffprobe's -show_packets, in file order.
std::string KeyFlags(const std::string& path, const std::string& inputOptions = "");
