// Writes an AVI 1.0 file (RIFF "AVI ") with one video stream: the header
// list (main header, stream header, bitmap format), the "movi" list of
// "00dc" samples and the "idx1" index with key-frame flags. The headers'
// counts are written when the file is closed. A file that would pass
// 2 GiB - 1 bytes, the limit of AVI 1.0 readers, is refused sample by
// sample with kTooLarge; the export also refuses a range whose estimate
// passes it before it starts. Used on one thread.
//
// Output: small pieces (chunk heads, small samples, the index) are copied
// into a 1 MiB buffer; a sample whose bytes a caller lends is not copied
// but kept with its holder until it is written. About 1 MiB at a time goes
// to the file in one vectored write.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <sys/uio.h>
#include <vector>

constexpr uint32_t MakeFourCC(const char (&code)[5])
{
    return uint32_t(uint8_t(code[0])) | uint32_t(uint8_t(code[1])) << 8 | uint32_t(uint8_t(code[2])) << 16 |
           uint32_t(uint8_t(code[3])) << 24;
}

struct AviVideoFormat
{
    uint32_t m_handler = 0;     // stream header's handler code
    uint32_t m_compression = 0; // bitmap header's compression code
    uint16_t m_bitCount = 0;
    uint32_t m_imageSize = 0;
    int32_t m_width = 0;
    int32_t m_height = 0;
    uint32_t m_scale = 1; // samples per second = rate / scale
    uint32_t m_rate = 25;
};

class AviRiffWriter
{
public:
    enum Result : int
    {
        kOk = 0,
        kOpenFailed = -1,
        kWriteFailed = -2,
        kTooLarge = -3,
        kNoStream = -4,
        kBadFormat = -5,
    };
    static constexpr uint64_t kMaxFileBytes = 0x7FFFFFFFu;
    static constexpr uint32_t kKeyFrameFlag = 0x10; // AVIIF_KEYFRAME

    AviRiffWriter() = default;
    // Writes what is pending and closes the file without finishing it
    // when Close was not called.
    ~AviRiffWriter();
    AviRiffWriter(const AviRiffWriter&) = delete;
    AviRiffWriter& operator=(const AviRiffWriter&) = delete;

    // Creates the file, emptying one that exists.
    int Open(const std::string& path);
    bool IsOpen() const { return m_file >= 0; }
    bool HasStream() const { return m_streamCreated; }
    // Writes the header list with room for the counts and opens "movi".
    // kBadFormat for a zero size, rate or scale.
    int CreateVideoStream(const AviVideoFormat& format);
    // With `lent` holding the bytes (unchanged while it does), they are
    // written later without a copy; else they are copied now.
    int WriteSample(const void* data, uint32_t size, bool keyFrame, const std::shared_ptr<const void>& lent = {});
    // Writes the index, fills in the counts and closes the file; the first
    // error met on the way (writes included), else kOk. A file with no
    // stream is closed as a RIFF "AVI " with an empty header list.
    int Close();

    // A lower limit than kMaxFileBytes (a caller's own cap).
    void SetMaxFileBytes(uint64_t limit) { m_maxFileBytes = limit < kMaxFileBytes ? limit : kMaxFileBytes; }

    uint32_t SampleCount() const { return m_samples; }
    uint64_t BytesWritten() const { return m_position; }

private:
    int Put(const void* data, size_t size);
    int PutLent(const void* data, size_t size, const std::shared_ptr<const void>& lent);
    int PutWord(uint32_t value);
    // Adds the buffered bytes not yet in the pending pieces to them.
    void CutBuffered();
    // Writes the pending pieces and empties the buffer.
    void Flush();
    int Fail(int code);

    int m_file = -1;
    std::unique_ptr<uint8_t[]> m_buffer;
    size_t m_buffered = 0; // bytes in m_buffer
    size_t m_cut = 0;      // of those, the bytes already in m_pieces
    std::vector<iovec> m_pieces;                  // pending, in file order
    std::vector<std::shared_ptr<const void>> m_lent; // holders of the lent pieces
    size_t m_lentBytes = 0;                       // bytes of the lent pieces
    int m_error = kOk;
    bool m_streamCreated = false;
    AviVideoFormat m_format;
    uint64_t m_maxFileBytes = kMaxFileBytes;
    uint64_t m_position = 0;
    uint64_t m_moviListOffset = 0;
    uint32_t m_samples = 0;
    uint32_t m_largestSample = 0;
    uint64_t m_sampleBytes = 0;
    std::vector<uint8_t> m_index; // idx1 entries, 16 bytes each
};

// Text of an AviRiffWriter result, for log lines and messages.
const char* AviRiffWriterResultText(int result);
