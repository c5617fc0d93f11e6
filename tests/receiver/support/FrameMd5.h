#pragma once

#include <string>
#include <vector>

// The MD5 of each picture of an elementary stream in `format` (an ffmpeg
// demuxer name, or mpeg1video/mpeg2video), as ffmpeg's framemd5 muxer
// computes it; empty when ffmpeg fails.
std::vector<std::string> FrameMd5(const std::string& path, const std::string& format);

struct RcvPicture;
// The MD5 of a decoded picture's planes packed without padding, as
// ffmpeg's framemd5 muxer computes it for the same pixel format.
std::string PictureMd5(const RcvPicture& picture);
