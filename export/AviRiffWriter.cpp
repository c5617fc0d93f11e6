// AVI 1.0 writer: RIFF chunks laid out as Video for Windows readers expect.
#include "export/AviRiffWriter.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace
{
// Offsets of the fields patched at close; the header list has a fixed
// layout: RIFF(12) LIST hdrl(12) avih(8+56) LIST strl(12) strh(8+56)
// strf(8+40), then LIST movi.
constexpr uint64_t kRiffSizeAt = 4;
// RIFF head (12), LIST hdrl head (12) and avih chunk head (8) make 32. Close adds field offsets to
// this and to kStrhAt, so both must follow the layout built in CreateVideoStream.
constexpr uint64_t kAvihAt = 32;  // start of the main header's data
constexpr uint64_t kStrhAt = 108; // start of the stream header's data
// The stream header's data ends at 108 + 56 = 164; strf adds 8 + 40, which gives 212, the offset
// of LIST movi.
constexpr uint64_t kHeaderEnd = 212;
constexpr uint32_t kMainHeaderBytes = 56;
constexpr uint32_t kStreamHeaderBytes = 56;
constexpr uint32_t kBitmapHeaderBytes = 40;
constexpr uint32_t kHasIndex = 0x10;      // AVIF_HASINDEX
constexpr uint32_t kIsInterleaved = 0x100; // AVIF_ISINTERLEAVED
constexpr size_t kFileBufferBytes = 1 << 20;
// Smaller lent samples are copied: a piece of their own costs more.
constexpr size_t kLentAtLeast = 4096;
// Pieces pending at most, within the vectored write's limit.
constexpr size_t kMaxPieces = std::min<size_t>(IOV_MAX, 1024);

// Stores byte by byte, so the file is little-endian on a host of either byte order: 56 becomes 38
// 00 00 00 in hex.
void Le32(uint8_t* at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = uint8_t(v >> (8 * i));
}
void Le16(uint8_t* at, uint16_t v)
{
    at[0] = uint8_t(v);
    at[1] = uint8_t(v >> 8);
}
} // namespace

AviRiffWriter::~AviRiffWriter()
{
    if (m_file >= 0)
    {
        Flush();
        ::close(m_file);
    }
}

// Keeps the first error: later failures return their own code but leave m_error alone. Put,
// PutLent and the loop in Flush stop once it is set.
int AviRiffWriter::Fail(int code)
{
    if (m_error == kOk)
        m_error = code;
    return code;
}

int AviRiffWriter::Put(const void* data, size_t size)
{
    if (m_error != kOk)
        return m_error;
    const uint8_t* from = static_cast<const uint8_t*>(data);
    for (size_t left = size; left > 0;)
    {
        // A full buffer is flushed when more bytes arrive, not when it fills, so n below is at
        // least 1 and the loop advances.
        if (m_buffered == kFileBufferBytes)
        {
            Flush();
            if (m_error != kOk)
                return m_error;
        }
        const size_t n = std::min(left, kFileBufferBytes - m_buffered);
        std::memcpy(m_buffer.get() + m_buffered, from, n);
        m_buffered += n;
        from += n;
        left -= n;
    }
    // Counts bytes accepted, not bytes on disk. Offsets for the index and the size fields come
    // from it, so it must grow with each Put and PutLent.
    m_position += size;
    return kOk;
}

int AviRiffWriter::PutLent(const void* data, size_t size, const std::shared_ptr<const void>& lent)
{
    if (m_error != kOk)
        return m_error;
    // Up to two pieces are added below, the buffered bytes before this sample and the sample
    // itself; flushing first keeps room for both.
    if (m_pieces.size() + 2 > kMaxPieces)
        Flush();
    // Bytes copied earlier, such as this sample's chunk head, must become a piece before the lent
    // one, or they would land after it in the file.
    CutBuffered();
    m_pieces.push_back({const_cast<void*>(data), size});
    m_lent.push_back(lent);
    m_lentBytes += size;
    m_position += size;
    // Lent bytes count towards the 1 MiB as well, which bounds how much callers' memory stays
    // held. A lent sample of 2 MiB is written at once.
    if (m_lentBytes + m_buffered >= kFileBufferBytes)
        Flush();
    return m_error;
}

// The piece points into m_buffer, which is not refilled from its start until Flush has reset
// m_buffered. With 300 bytes buffered and 200 already cut, the new piece covers bytes 200 to 299.
void AviRiffWriter::CutBuffered()
{
    if (m_buffered > m_cut)
        m_pieces.push_back({m_buffer.get() + m_cut, m_buffered - m_cut});
    m_cut = m_buffered;
}

// Pending pieces go out in file order. After an earlier error the loop is skipped, yet everything
// pending is still dropped, so the holders are released either way.
void AviRiffWriter::Flush()
{
    CutBuffered();
    size_t first = 0;
    while (m_error == kOk && first < m_pieces.size())
    {
        // The cut above can add one piece beyond kMaxPieces, so the count is capped here and the
        // rest goes in a further round.
        const int count = static_cast<int>(std::min(m_pieces.size() - first, kMaxPieces));
        const ssize_t n = ::writev(m_file, m_pieces.data() + first, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            Fail(kWriteFailed);
            break;
        }
        // Step over what was written; a piece written in part goes on later.
        for (size_t done = static_cast<size_t>(n); done > 0;)
        {
            // With pieces of 100 and 8192 bytes and 4196 written, the first is used up and the
            // second goes on at its byte 4096.
            iovec& piece = m_pieces[first];
            const size_t step = std::min(done, piece.iov_len);
            piece.iov_base = static_cast<uint8_t*>(piece.iov_base) + step;
            piece.iov_len -= step;
            done -= step;
            if (piece.iov_len == 0)
                ++first;
        }
        // An empty piece left at the front could make writev return 0, which the test above takes
        // for a failure.
        while (first < m_pieces.size() && m_pieces[first].iov_len == 0)
            ++first;
    }
    // Holders are let go after the write loop, because until then the pieces point into their
    // bytes.
    m_pieces.clear();
    m_lent.clear();
    m_lentBytes = 0;
    m_buffered = 0;
    m_cut = 0;
}

int AviRiffWriter::PutWord(uint32_t value)
{
    uint8_t b[4];
    Le32(b, value);
    return Put(b, 4);
}

int AviRiffWriter::Open(const std::string& path)
{
    if (m_file >= 0)
        return kOpenFailed;
    if (!m_buffer)
        m_buffer = std::make_unique_for_overwrite<uint8_t[]>(kFileBufferBytes);
    m_file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (m_file < 0)
        return kOpenFailed;
    m_position = 0;
    // RIFF header; its size is filled in at close.
    PutWord(MakeFourCC("RIFF"));
    PutWord(0);
    PutWord(MakeFourCC("AVI "));
    return m_error;
}

int AviRiffWriter::CreateVideoStream(const AviVideoFormat& f)
{
    if (m_file < 0 || m_streamCreated)
        return kNoStream;
    if (f.m_width <= 0 || f.m_height <= 0 || f.m_rate == 0 || f.m_scale == 0)
        return kBadFormat;
    // Close needs the rate and scale again for the main header's timing fields.
    m_format = f;
    uint8_t h[kHeaderEnd - 12 + 12] = {};
    uint8_t* p = h;
    Le32(p, MakeFourCC("LIST"));
    // A LIST size leaves out its own 8-byte head: the list starts at 12, so its content runs from
    // 20 to 212, 192 bytes.
    Le32(p + 4, uint32_t(kHeaderEnd - 20));
    Le32(p + 8, MakeFourCC("hdrl"));
    Le32(p + 12, MakeFourCC("avih"));
    Le32(p + 16, kMainHeaderBytes);
    // Main header counts are written at close; the rest now.
    uint8_t* avih = p + 20;
    Le32(avih + 12, kHasIndex | kIsInterleaved);
    Le32(avih + 24, 1); // streams
    Le32(avih + 32, uint32_t(f.m_width));
    Le32(avih + 36, uint32_t(f.m_height));
    uint8_t* strl = avih + kMainHeaderBytes;
    Le32(strl, MakeFourCC("LIST"));
    // Here the content is the "strl" code and two chunks with their heads: 4 + 8 + 56 + 8 + 40 =
    // 116.
    Le32(strl + 4, 4 + 8 + kStreamHeaderBytes + 8 + kBitmapHeaderBytes);
    Le32(strl + 8, MakeFourCC("strl"));
    Le32(strl + 12, MakeFourCC("strh"));
    Le32(strl + 16, kStreamHeaderBytes);
    uint8_t* strh = strl + 20;
    Le32(strh, MakeFourCC("vids"));
    Le32(strh + 4, f.m_handler);
    Le32(strh + 20, f.m_scale);
    Le32(strh + 24, f.m_rate);
    Le32(strh + 40, 0xFFFFFFFFu); // quality: default
    // Right and bottom of the stream's frame rectangle; left and top stay zero from the array's
    // initialisation.
    Le16(strh + 52, uint16_t(f.m_width));
    Le16(strh + 54, uint16_t(f.m_height));
    uint8_t* strf = strh + kStreamHeaderBytes;
    Le32(strf, MakeFourCC("strf"));
    Le32(strf + 4, kBitmapHeaderBytes);
    uint8_t* bih = strf + 8;
    Le32(bih, kBitmapHeaderBytes);
    Le32(bih + 4, uint32_t(f.m_width));
    Le32(bih + 8, uint32_t(f.m_height));
    Le16(bih + 12, 1);
    Le16(bih + 14, f.m_bitCount);
    Le32(bih + 16, f.m_compression);
    Le32(bih + 20, f.m_imageSize);
    static_assert(kHeaderEnd - 12 == 200, "header list layout");
    Put(h, kHeaderEnd - 12);
    // The list head's place is kept because Close patches its size and the index offsets are
    // counted from it.
    m_moviListOffset = m_position;
    PutWord(MakeFourCC("LIST"));
    PutWord(0);
    PutWord(MakeFourCC("movi"));
    if (m_error == kOk)
        m_streamCreated = true;
    return m_error;
}

int AviRiffWriter::WriteSample(const void* data, uint32_t size, bool keyFrame, const std::shared_ptr<const void>& lent)
{
    if (!m_streamCreated)
        return kNoStream;
    if (m_error != kOk)
        return m_error;
    uint64_t padded = size + (size & 1u);
    // The index grows by 16 bytes per sample, so its final size with this sample is reserved now.
    // For a first sample of 1001 bytes: 224 + 8 + 1002 + 24 = 1258, exactly the length of the
    // closed file.
    uint64_t indexAfter = 8 + 16ull * (m_samples + 1);
    if (m_position + 8 + padded + indexAfter > m_maxFileBytes)
        return Fail(kTooLarge);
    uint8_t entry[16];
    Le32(entry, MakeFourCC("00dc"));
    Le32(entry + 4, keyFrame ? kKeyFrameFlag : 0);
    // Index offsets count from the "movi" code, so the first sample, at 224, gets 224 - 220 = 4.
    // This must be taken before the chunk head below moves m_position.
    Le32(entry + 8, uint32_t(m_position - (m_moviListOffset + 8)));
    Le32(entry + 12, size);
    PutWord(MakeFourCC("00dc"));
    PutWord(size);
    if (lent && size >= kLentAtLeast)
        PutLent(data, size, lent);
    else
        Put(data, size);
    // RIFF chunks start at even offsets. The pad byte is not part of the size in the chunk head or
    // the index entry.
    if (size & 1u)
        Put("", 1);
    if (m_error != kOk)
        return m_error;
    // The entry and the totals are added once the sample was accepted, so a refused one leaves no
    // trace in the index or counts.
    m_index.insert(m_index.end(), entry, entry + 16);
    ++m_samples;
    m_sampleBytes += size;
    if (size > m_largestSample)
        m_largestSample = size;
    return kOk;
}

int AviRiffWriter::Close()
{
    if (m_file < 0)
        return kOpenFailed;
    // pwrite leaves the file offset alone. After an error nothing is patched, and the fields keep
    // the zeros written first.
    auto patch = [&](uint64_t at, uint32_t value) {
        uint8_t b[4];
        Le32(b, value);
        if (m_error == kOk && ::pwrite(m_file, b, 4, off_t(at)) != 4)
            Fail(kWriteFailed);
    };
    if (m_streamCreated)
    {
        uint64_t moviEnd = m_position;
        PutWord(MakeFourCC("idx1"));
        PutWord(uint32_t(m_index.size()));
        Put(m_index.data(), m_index.size());
        uint64_t fileEnd = m_position;
        // The header must be on file before it is patched; bytes still buffered would otherwise be
        // written over the patched fields.
        Flush();
        const AviVideoFormat& f = m_format;
        // Rate 25 and scale 1 give 40000; 30000 and 1001 give 33366, rounded down.
        uint32_t microSeconds = uint32_t(1000000ull * f.m_scale / f.m_rate);
        // Average size times samples per second: 500000 bytes in 50 samples at 25 per second give
        // 250000. No samples gives 0 and avoids a division by zero.
        uint64_t perSecond = m_samples ? m_sampleBytes * f.m_rate / f.m_scale / m_samples : 0;
        patch(kRiffSizeAt, uint32_t(fileEnd - 8));
        patch(kAvihAt, microSeconds);
        patch(kAvihAt + 4, uint32_t(perSecond > 0xFFFFFFFFu ? 0xFFFFFFFFu : perSecond));
        patch(kAvihAt + 16, m_samples);
        patch(kAvihAt + 28, m_largestSample);
        patch(kStrhAt + 32, m_samples);
        patch(kStrhAt + 36, m_largestSample);
        // Counts from the "movi" code to the end of the last sample, without the index. One sample
        // of 1001 bytes gives 1234 - 212 - 8 = 1014.
        patch(m_moviListOffset + 4, uint32_t(moviEnd - m_moviListOffset - 8));
    }
    else
    {
        PutWord(MakeFourCC("LIST"));
        PutWord(4);
        PutWord(MakeFourCC("hdrl"));
        Flush();
        // The file is then 24 bytes long and the RIFF size is 16.
        patch(kRiffSizeAt, uint32_t(m_position - 8));
    }
    // A late write error can first show up at close, so its result counts too.
    if (::close(m_file) != 0)
        Fail(kWriteFailed);
    m_file = -1;
    return m_error;
}

const char* AviRiffWriterResultText(int result)
{
    switch (result)
    {
    case AviRiffWriter::kOk: return "no error";
    case AviRiffWriter::kOpenFailed: return "the file cannot be created";
    case AviRiffWriter::kWriteFailed: return "write error";
    case AviRiffWriter::kTooLarge: return "the AVI file would pass 2 GB";
    case AviRiffWriter::kNoStream: return "no video stream was created";
    case AviRiffWriter::kBadFormat: return "invalid video format";
    default: return "unknown error";
    }
}
