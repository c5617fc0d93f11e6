/*
 * Gets the MD5 of decoded pictures in two comparable ways: from the ffmpeg tool run on a stream
 * file, and from a frame already decoded in this process. The tool's text goes through a memo, so
 * a known result is parsed without running ffmpeg again.
 */
#include "tests/receiver/support/FrameMd5.h"

#include "base/CLCMD5.h"
#include "receiver/RcvFfmpeg.h"
#include "receiver/RcvPicture.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/media/RecTestUtil.h"
#include "tests/support/TempDir.h"
#include "tests/support/ToolMemo.h"

#include <sstream>

std::vector<std::string> FrameMd5(const std::string& path, const std::string& format)
{
    std::vector<std::string> md5s;
    // The raw MPEG-1 and MPEG-2 video demuxer has a name of its own.
    const std::string demuxer = format == "mpeg1video" || format == "mpeg2video" ? "mpegvideo" : format;
    // Pictures at the size they decode to: ffmpeg scales every picture to
    // the first one's size unless told not to.
    const std::string arguments = " -fps_mode passthrough -autoscale 0 -f framemd5 -";
    // The key repeats the command's options, so a change to the command below must be made here
    // too, or stale output could be matched.
    const std::string key = ToolMemoKey("ffmpeg", "-v error -f " + demuxer + " -i" + arguments, {path});
    std::string output;
    if (!ToolMemoGet(key, &output))
    {
        int status = -1;
        output = RunCommand("ffmpeg -v error -f " + demuxer + " -i '" + path + "'" + arguments + " 2>/dev/null",
                            &status);
        // Only a successful run is stored; a failed one is run again on the next call.
        if (status == 0)
            ToolMemoPut(key, output);
    }
    std::istringstream lines(output);
    std::string text;
    while (std::getline(lines, text))
    {
        if (text.empty() || text[0] == '#')
            continue;
        // The hash is the last field: "0, 0, 0, 1, 38016, ab12" yields " ab12", trimmed below to
        // "ab12".
        const size_t comma = text.rfind(',');
        if (comma == std::string::npos)
            continue;
        std::string md5 = text.substr(comma + 1);
        md5.erase(0, md5.find_first_not_of(' '));
        md5.erase(md5.find_last_not_of(" \r\n") + 1);
        md5s.push_back(md5);
    }
    return md5s;
}

std::string PictureMd5(const RcvPicture& picture)
{
    const FfmpegApi& api = RcvLoader().Api();
    const AVFrame* f = picture.m_frame;
    const auto format = static_cast<AVPixelFormat>(f->format);
    // Alignment 1 drops the row padding that linesize may include: 176x144 in yuv420p is 38016
    // bytes.
    const int size = api.av_image_get_buffer_size(format, f->width, f->height, 1);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    api.av_image_copy_to_buffer(bytes.data(), size, f->data, f->linesize, format, f->width, f->height, 1);
    return CLCMD5::DigestHex(bytes.data(), bytes.size());
}
