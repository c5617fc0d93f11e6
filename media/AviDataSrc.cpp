// Byte source over an AVI file's first video stream, read with libavformat.
#include "media/AviDataSrc.h"

#include "base/CLCLogger.h"
#include "media/CFfmpegLoader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

namespace
{
// AVI's fourcc of the stream's codec: the first character in the low byte.
constexpr uint32_t FourCc(std::string_view code)
{
    // Each character goes through uint8_t first: where plain char is signed, a byte of 0x80 or
    // above would otherwise sign-extend and set all the bits above its own.
    return static_cast<uint32_t>(static_cast<uint8_t>(code[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(code[3])) << 24;
}
// Pins the byte order at build time: 'X' (0x58) ends up lowest and 'D' (0x44) highest.
static_assert(FourCc("XVID") == 0x44495658u);

const char* const kDefaultCodes = "divx DIVX DX50 XVID";

// Consumed bytes in front of the unread rest are dropped once this many
// have piled up, so the buffer stays about one read plus one sample long.
constexpr size_t kCompactAfter = 8192;

// Walks the list token by token and compares codes as numbers, so case counts; that is why the
// default list holds both divx and DIVX. Tokens that are not four characters long are passed over,
// which also keeps FourCc from indexing beyond a short one.
bool IsAccepted(uint32_t code, std::string_view codes)
{
    size_t at = 0;
    while (at < codes.size())
    {
        size_t begin = codes.find_first_not_of(" \t", at);
        if (begin == std::string_view::npos)
            break;
        // The last token has no blank behind it, so npos is cut to the list's length: in "divx
        // XVID" the second token begins at 5 and ends at 9.
        size_t end = std::min(codes.find_first_of(" \t", begin), codes.size());
        std::string_view token = codes.substr(begin, end - begin);
        if (token.size() == 4 && FourCc(token) == code)
            return true;
        at = end;
    }
    return false;
}

const CFfmpegLoader& ProcessLoader()
{
    // Built on the first call and then shared by each source opened without a loader of its own.
    static const CFfmpegLoader loader;
    return loader;
}
} // namespace

AviDataSrc::AviDataSrc(const std::string& fileName, int flag, const char* acceptedCodes,
                       uint32_t* handlerCode)
    : AviDataSrc(ProcessLoader(), fileName, flag, acceptedCodes, handlerCode)
{
}

AviDataSrc::AviDataSrc(const CFfmpegLoader& loader, const std::string& fileName, int flag,
                       const char* acceptedCodes, uint32_t* handlerCode)
    : m_loader(loader)
{
    // The result is dropped here, so callers learn of a failure from IsOpen or the handler code. A
    // virtual call made during construction runs this class's Open, not an override in a derived
    // class.
    Open(fileName, flag, acceptedCodes, handlerCode);
}

AviDataSrc::~AviDataSrc()
{
    Close();
}

bool AviDataSrc::IsOpen() const
{
    return m_format != nullptr;
}

void AviDataSrc::Close()
{
    // Open sets the format and the packet together once nothing can fail any more, so testing the
    // format covers both.
    if (m_format)
    {
        m_loader.FormatApi().avformat_close_input(&m_format);
        m_loader.Api().av_packet_free(&m_packet);
    }
    m_format = nullptr;
    m_packet = nullptr;
    m_streamIndex = -1;
    m_width = m_height = 0;
    m_rate = m_scale = 0;
    m_length = 0;
    m_bytes.clear();
    // clear alone keeps the capacity; this asks for the memory back as well.
    m_bytes.shrink_to_fit();
    m_readPos = 0;
}

HRESULT AviDataSrc::Open(const std::string& fileName, int, const char* acceptedCodes, uint32_t* handlerCode)
{
    // Closing before anything can fail means every error return below leaves the source closed
    // with its sizes at zero.
    Close();
    if (handlerCode)
        *handlerCode = 0;
    if (!m_loader.IsFormatLoaded())
        return E_NOTIMPL;
    const FfmpegFormatApi& api = m_loader.FormatApi();
    // Naming the demuxer makes avformat_open_input read the file as AVI instead of probing for a
    // format.
    const AVInputFormat* avi = api.av_find_input_format("avi");
    if (!avi)
    {
        if (HasAppLog())
            AppLog().Log(LogLevel::Error, "AviDataSrc> libavformat has no AVI reader");
        return E_NOTIMPL;
    }

    AVFormatContext* format = api.avformat_alloc_context();
    if (!format)
        return E_OUTOFMEMORY;
    // The samples are wanted as stored: no parser may split or merge them.
    format->flags |= AVFMT_FLAG_NOPARSE;
    // The name is a file path, never a URL of another protocol.
    const std::string url = "file:" + fileName;
    int error = api.avformat_open_input(&format, url.c_str(), avi, nullptr);
    if (error < 0)
    {
        // avformat_open_input frees the context on failure.
        if (HasAppLog())
            AppLog().Log(LogLevel::Error, "AviDataSrc> Cannot open %s as AVI (error %d)", fileName.c_str(),
                         error);
        return E_FAIL;
    }

    // Picks the first video stream and marks the others, further video streams included, as
    // discardable so that the demuxer need not deliver them.
    int index = -1;
    for (unsigned i = 0; i < format->nb_streams; ++i)
    {
        AVStream* stream = format->streams[i];
        if (index < 0 && stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            index = static_cast<int>(i);
        else
            stream->discard = AVDISCARD_ALL;
    }
    if (index < 0)
    {
        if (HasAppLog())
            AppLog().Log(LogLevel::Error, "AviDataSrc> %s holds no video stream", fileName.c_str());
        api.avformat_close_input(&format);
        return E_FAIL;
    }

    const AVStream* stream = format->streams[index];
    const AVCodecParameters* par = stream->codecpar;
    // Reported before the check, so that a caller refused with E_INVALIDARG still learns which
    // code the file has.
    if (handlerCode)
        *handlerCode = par->codec_tag;
    if (!IsAccepted(par->codec_tag, acceptedCodes ? acceptedCodes : kDefaultCodes))
    {
        api.avformat_close_input(&format);
        return E_INVALIDARG;
    }

    // Allocated before m_format is set: on failure only the local context has to be closed, and
    // IsOpen stays false.
    m_packet = m_loader.Api().av_packet_alloc();
    if (!m_packet)
    {
        api.avformat_close_input(&format);
        return E_OUTOFMEMORY;
    }
    m_format = format;
    m_streamIndex = index;
    m_width = std::max(par->width, 0);
    // A negative height marks a picture stored top row first; only its size is kept. The smallest
    // int has no positive counterpart, so it becomes 0.
    m_height =
        par->height >= 0 ? par->height : (par->height > std::numeric_limits<int>::min() ? -par->height : 0);
    // The demuxer keeps the header's rate and scale as the time base, in
    // lowest terms.
    if (stream->time_base.num > 0 && stream->time_base.den > 0)
    {
        // The time base is seconds per sample, the inverse of the rate: 1/25 gives rate 25 and
        // scale 1.
        m_rate = static_cast<uint32_t>(stream->time_base.den);
        m_scale = static_cast<uint32_t>(stream->time_base.num);
    }
    // The frame count is preferred; the duration, counted in time base units, stands in when the
    // count is not known. With neither, the length stays 0.
    if (stream->nb_frames > 0)
        m_length = stream->nb_frames;
    else if (stream->duration > 0 && stream->duration != AV_NOPTS_VALUE)
        m_length = stream->duration;
    return S_OK;
}

// Appends the next packet of the chosen stream to m_bytes. An empty packet of that stream also
// returns true, so Read goes on to the next one instead of taking it for the end.
bool AviDataSrc::ReadSample()
{
    const FfmpegFormatApi& api = m_loader.FormatApi();
    while (api.av_read_frame(m_format, m_packet) >= 0)
    {
        const bool ours = m_packet->stream_index == m_streamIndex;
        if (ours && m_packet->data && m_packet->size > 0)
            m_bytes.insert(m_bytes.end(), m_packet->data, m_packet->data + m_packet->size);
        // The packet is reused for each read, so its reference is released every time, for other
        // streams' packets too; the bytes wanted were copied just before.
        api.av_packet_unref(m_packet);
        if (ours)
            return true;
    }
    return false; // the end of the stream, or a read error
}

int AviDataSrc::Read(void* destination, int count)
{
    if (!IsOpen() || !destination || count <= 0)
        return 0;
    const size_t wanted = static_cast<size_t>(count);
    // Samples are added whole until enough bytes wait, so what exceeds the request stays for the
    // next call. m_readPos never passes the buffer's size, so the subtraction cannot wrap.
    while (m_bytes.size() - m_readPos < wanted && ReadSample())
    {
    }
    const size_t given = std::min(wanted, m_bytes.size() - m_readPos);
    if (given == 0)
        return 0; // an empty buffer may have no storage to copy from
    std::memcpy(destination, m_bytes.data() + m_readPos, given);
    m_readPos += given;
    // With reads of 3000 bytes the position reaches 9000 on the third, and those 9000 bytes are
    // dropped at once. Erasing on every read would move the unread rest each time.
    if (m_readPos > kCompactAfter)
    {
        m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(m_readPos));
        m_readPos = 0;
    }
    return static_cast<int>(given);
}

void AviDataSrc::GetFrameSize(int32_t* width, int32_t* height) const
{
    if (width)
        *width = m_width;
    if (height)
        *height = m_height;
}

void AviDataSrc::GetFrameRate(uint32_t* rate, uint32_t* scale) const
{
    if (rate)
        *rate = m_rate;
    if (scale)
        *scale = m_scale;
}

int64_t AviDataSrc::GetFrameCount() const
{
    return m_length;
}

int64_t AviDataSrc::GetDuration() const
{
    // Covers a closed source as well as a stream without a usable time base, and keeps the
    // division below from dividing by zero.
    if (m_rate == 0)
        return 0;
    // 128 bits: a 32-bit scale times 10^7 times a long stream overflows 64.
    const __int128 duration = static_cast<__int128>(m_length) * m_scale * 10000000 / m_rate;
    // 250 samples at rate 25 and scale 1 give 100000000 units, that is 10 s. Larger results than
    // int64_t holds are capped.
    return duration > std::numeric_limits<int64_t>::max() ? std::numeric_limits<int64_t>::max()
                                                          : static_cast<int64_t>(duration);
}
