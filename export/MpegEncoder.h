// MpegEncoder: turns the frames of one source -- compressed pictures of a
// recording or an AVI file, or raw pictures drawn for a DVD menu -- into an
// MPEG-2 (or MPEG-4) video elementary stream at the DVD picture size and
// rate, handing every encoded sample to a sink. In-process on libavcodec
// and libswscale through the FFmpeg loader:
//   decoder -> YUY2 -> ResizeFilter -> DvdExportOverlay -> KeepFramerateFilter
//   -> 4:2:0 -> MPEG-2 encoder (no B-pictures, key picture every 10th, DVD
//   buffer and peak rate) -> sink
// Threads: all calls come from one thread (the export's worker), and the
// sink is called on that thread from inside PushFrame, EndSegment and Stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

class CFfmpegLoader;
struct AVFrame;
class DvdOverlayRecord;

// Receives the encoded stream. OnData answers false to stop the stream.
class EncodedDataSink
{
public:
    virtual ~EncodedDataSink() = default;
    virtual bool OnStart() = 0;
    virtual bool OnData(const uint8_t* bytes, size_t length, int64_t time) = 0;
};

// Input kinds of Start.
enum MpegInputKind : int
{
    MpegInputNone = 0,
    MpegInputMpeg1 = 1,
    MpegInputMpeg2 = 2,
    MpegInputMpeg4 = 3,
    MpegInputMjpeg = 4,
    MpegInputH264 = 5,
    MpegInputYuy2 = 6,  // raw pictures, 2 bytes a pixel
    MpegInputRgb24 = 7, // raw pictures, 3 bytes a pixel, bottom-up (menus)
};

class MpegEncoder
{
public:
    // Uses the process-wide FFmpeg loader unless one is given (it must
    // outlive the encoder).
    explicit MpegEncoder(const CFfmpegLoader* loader = nullptr);
    ~MpegEncoder();
    MpegEncoder(const MpegEncoder&) = delete;
    MpegEncoder& operator=(const MpegEncoder&) = delete;

    static const CFfmpegLoader& ProcessLoader();

    bool SetSink(EncodedDataSink* sink);
    // Output kind 2 = MPEG-2, anything else MPEG-4. Refused while running.
    bool SetParams(int outputKind, int width, int height, int aspectTolerance, int64_t frameDuration,
                   int64_t durationHigh, int64_t bitRate);
    // The overlay the next Start draws; null leaves the overlay out.
    void SetOverlaySource(const DvdOverlayRecord* record) { m_overlay = record; }
    // Builds and starts the pipeline. The step (low and high 32-bit halves)
    // is the media time between untimed pictures. False when running
    // already or a stage cannot be made.
    bool Start(int inputKind, int width, int height, int scaling, uint32_t stepLow, uint32_t stepHigh,
               int32_t last);
    // One frame with its media time (100 ns; 0 untimed).
    bool PushFrame(const uint8_t* bytes, size_t length, int64_t time);
    // Closes the segment (sequence end code) and starts a new one.
    bool EndSegment();
    // Ends the stream and tears the pipeline down; false when not running.
    bool Stop();

    bool IsRunning() const { return m_inputKind != MpegInputNone; }
    uint32_t PicturesEncoded() const { return m_encoded; }

private:
    struct Codec;
    bool OpenEncoder();
    void CloseEncoder();
    bool Decode(const uint8_t* bytes, size_t length, int64_t time, bool flush);
    bool Process(const uint8_t* picture, size_t bytes, int width, int height, int format, int64_t time);
    bool Encode(const uint8_t* picture, int format);
    // The time of a decoded picture: the earliest time still waiting.
    int64_t TimeOf(const AVFrame& frame);
    // A decoded picture of the target's size and format, encoded as it is.
    bool EncodeDecoded(AVFrame* frame, int64_t time);
    bool Drain();
    bool SendEndCode();
    void Release();

    const CFfmpegLoader& m_loader;
    EncodedDataSink* m_sink = nullptr;
    const DvdOverlayRecord* m_overlay = nullptr;

    int m_outputKind = 2;
    int m_width = 720, m_height = 576;
    int m_tolerance = 10;
    int64_t m_frameDuration = 400000;
    int64_t m_bitRate = 4194304;

    int m_inputKind = MpegInputNone;
    int m_inputWidth = 0, m_inputHeight = 0;
    int m_scaling = 0;
    int64_t m_step = 0;
    bool m_segmentOpen = false; // something was pushed since the segment began
    uint32_t m_encoded = 0;
    int64_t m_pts = 0;

    std::unique_ptr<Codec> m_codec;
    std::vector<uint8_t> m_frameCopy; // H.264 frames rewritten to start codes
    std::vector<uint8_t> m_yuy2;      // decoded picture as YUY2
    // Times of the pictures sent to the decoder and not yet handed out. The
    // decoder hands pictures out in display order; each takes the earliest
    // time still waiting, so that times rise whether the reader gives them
    // in decode order (".rec") or in display order (Matroska blocks).
    std::multiset<int64_t> m_waitingTimes;
    std::vector<uint8_t> m_resized;   // picture at the output size
};
