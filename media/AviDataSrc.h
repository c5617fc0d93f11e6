// Byte source over an AVI file's first video stream: its samples (the
// stream's packets, in file order) handed out back to back as one byte
// stream, for streams whose four-character code the caller accepts.
// libavformat is reached through the FFmpeg loader, bound at run time.
// Used from one thread.
#pragma once

#include "media/DataSrc.h"
#include "media/MediaResult.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CFfmpegLoader;
struct AVFormatContext;
struct AVPacket;

class AviDataSrc : public DataSrc
{
public:
    // Opens through the process-wide loader; see Open.
    AviDataSrc(const std::string& fileName, int flag, const char* acceptedCodes, uint32_t* handlerCode);
    // Opens through the caller's loader, which must outlive the source.
    AviDataSrc(const CFfmpegLoader& loader, const std::string& fileName, int flag, const char* acceptedCodes,
               uint32_t* handlerCode);
    ~AviDataSrc() override;
    AviDataSrc(const AviDataSrc&) = delete;
    AviDataSrc& operator=(const AviDataSrc&) = delete;

    // Up to `count` bytes of the stream's samples; fewer only at the end of
    // the stream or on a read error; 0 when not open.
    int Read(void* destination, int count) override;

    virtual bool IsOpen() const;
    virtual void Close();
    // Opens the file's first video stream when its code is one of
    // `acceptedCodes` (four-character codes separated by blanks; null means
    // "divx DIVX DX50 XVID"). `flag` is reserved: callers pass 0.
    // `handlerCode` (may be null) gets the stream's code, its first
    // character in the low byte, or 0 without a video stream. Results:
    // S_OK open; E_NOTIMPL libavformat is not available; E_FAIL the file
    // cannot be read as AVI or holds no video stream; E_INVALIDARG the
    // stream's code is not accepted. A source already open is closed first.
    virtual HRESULT Open(const std::string& fileName, int flag, const char* acceptedCodes,
                         uint32_t* handlerCode);

    // The stream's picture width and height; 0 when not open.
    void GetFrameSize(int32_t* width, int32_t* height) const;
    // Samples per second as rate / scale; 0 when not open.
    void GetFrameRate(uint32_t* rate, uint32_t* scale) const;
    // The stream's length in samples; 0 when not open.
    int64_t GetFrameCount() const;
    // length * scale / rate in 100 ns units; 0 when not open or the rate is 0.
    int64_t GetDuration() const;

private:
    bool ReadSample();

    const CFfmpegLoader& m_loader;
    AVFormatContext* m_format = nullptr; // owned; closed by Close
    AVPacket* m_packet = nullptr;        // owned; freed by Close
    int m_streamIndex = -1;
    int32_t m_width = 0;
    int32_t m_height = 0;
    uint32_t m_rate = 0;
    uint32_t m_scale = 0;
    int64_t m_length = 0;
    // Samples read but not yet handed out start at m_readPos.
    std::vector<uint8_t> m_bytes;
    size_t m_readPos = 0;
};
