// The engine's sources for what neither the recording reader nor the
// ".rec" cursor reads: plain containers (the intro clip) through
// libavformat, and JPEG stills.
//
// Times: a plain container has no wall-clock times, so its pictures are
// placed from the file's modification time on, by their presentation
// times (else their decode times, else their index times the frame
// period). A still is one picture at the file's modification time.
//
// Threads and ownership as RcvSourceIfc says.
#pragma once

#include "base/CSimpleFile.h"
#include "receiver/RcvSourceIfc.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CFfmpegLoader;
struct AVBSFContext;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;

class CRcvAvSource : public RcvSourceIfc
{
public:
    // Opens the file at `path` through the loader's libavformat. RcvOk;
    // RcvUnknownRecording when the format group is missing, libavformat
    // cannot read the file or it holds no video.
    static int32_t Open(const CFfmpegLoader& loader, const std::string& path,
                        std::unique_ptr<CRcvAvSource>* out);

    ~CRcvAvSource() override;
    CRcvAvSource(const CRcvAvSource&) = delete;
    CRcvAvSource& operator=(const CRcvAvSource&) = delete;

    // RcvSourceIfc
    Details GetDetails() override;
    int32_t SeekToTime(int64_t target, int64_t* found) override;
    int32_t ReadNextFrame(StreamFrame& frame) override;

private:
    explicit CRcvAvSource(const CFfmpegLoader& loader) : m_loader(loader) {}

    // Stream ticks to file time and back.
    int64_t ToFileTime(int64_t ticks) const;
    int64_t ToTicks(int64_t fileTime) const;
    // The sound stream's decoder, when there is one FFmpeg decodes.
    void OpenAudio();
    // MPEG-4 part 2: the filter that unpacks "packed B-pictures".
    void OpenUnpacking();
    // Runs a picture packet through the unpacking filter: false when the
    // filter keeps it (a not-coded placeholder, or a picture it holds
    // until the placeholder's turn); m_packet then holds nothing.
    bool Unpack();
    // Decodes an audio packet into 16-bit mono samples in `frame`:
    // RcvSourceOk when samples came out, RcvSourceEnd when none yet,
    // RcvSourceSkipped when they do not fit.
    int32_t DecodeAudio(StreamFrame& frame);

    const CFfmpegLoader& m_loader;
    AVFormatContext* m_format = nullptr;
    AVPacket* m_packet = nullptr;
    AVBSFContext* m_unpack = nullptr;
    int m_stream = -1;
    int m_tbNum = 1; // the stream's time base
    int m_tbDen = 1;
    int64_t m_startTicks = 0; // the stream's first time, at m_origin
    int64_t m_origin = 0;     // file time of the first picture
    int64_t m_end = 0;
    int64_t m_framePeriod = 0;
    bool m_decodeTimes = false; // the container's times are decoding times
    bool m_mpeg4 = false;       // MPEG-4 part 2: picture types from the VOP headers
    int64_t m_index = 0;    // pictures read since the last seek, for streams without times
    int64_t m_lastTime = 0; // of the last picture read

    int m_audioStream = -1;
    AVCodecContext* m_audio = nullptr;
    AVFrame* m_audioFrame = nullptr;
    std::vector<uint8_t> m_samples; // 16-bit little-endian mono
};

class CRcvStillSource : public RcvSourceIfc
{
public:
    // True when `file` starts as a JPEG image does. The position is left at
    // the start.
    static bool Takes(CSimpleFile& file);
    // Reads the whole image. RcvOk; RcvUnknownRecording when unreadable.
    static int32_t Open(std::unique_ptr<CSimpleFile> file, std::unique_ptr<CRcvStillSource>* out);

    // RcvSourceIfc
    Details GetDetails() override;
    int32_t SeekToTime(int64_t target, int64_t* found) override;
    int32_t ReadNextFrame(StreamFrame& frame) override;

private:
    CRcvStillSource() = default;

    std::vector<uint8_t> m_image;
    int64_t m_time = 0;
    int m_width = 0;
    int m_height = 0;
    bool m_delivered = false;
};
