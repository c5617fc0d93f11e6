#pragma once

#include <string>
#include <vector>

// The MD5 of each picture of an elementary stream in `format` (an ffmpeg
// demuxer name, or mpeg1video/mpeg2video), as ffmpeg's framemd5 muxer
// computes it; empty when ffmpeg fails.
std::vector<std::string> FrameMd5(const std::string& path, const std::string& format);
