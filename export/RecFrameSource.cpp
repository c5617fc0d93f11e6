// Pull face of the recording reader.
#include "export/RecFrameSource.h"

#include "base/CLCLogger.h"
#include "media/CSelvoRecFilter.h"

#include <algorithm>
#include <cstring>

namespace
{
// How far back the first search for a key picture looks; each further one
// looks twice as far.
constexpr int64_t kKeySearchStep = 10000000; // 100 ns: 1 s

bool StartsWithStartCode(const uint8_t* d, size_t n)
{
    return (n >= 3 && d[0] == 0 && d[1] == 0 && d[2] == 1) ||
           (n >= 4 && d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 1);
}

// Where the picture itself begins behind the stream headers in front of
// it (n when it has no picture start), and whether those headers hold
// what a decoder needs to start.
struct HeaderSplit
{
    size_t picture = 0;
    bool complete = false;
};

HeaderSplit SplitHeaders(int32_t codec, const uint8_t* d, size_t n)
{
    HeaderSplit s{n, false};
    for (size_t i = 0; i + 3 < n; ++i)
    {
        if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1)
            continue;
        const uint8_t code = d[i + 3];
        if (codec == CodecMpeg4)
        {
            if (code >= 0x20 && code <= 0x2F)
                s.complete = true;
            else if (code == 0xB6)
                return s.picture = i, s;
        }
        else if (codec == CodecMpeg1 || codec == CodecMpeg2)
        {
            if (code == 0xB3)
                s.complete = true;
            else if (code == 0xB8 || code == 0x00)
                return s.picture = i, s;
        }
        else if (codec == CodecH264)
        {
            const uint8_t type = code & 0x1F;
            if (type == 7)
                s.complete = true;
            else if (type == 1 || type == 5)
                return s.picture = i > 0 && d[i - 1] == 0 ? i - 1 : i, s;
        }
    }
    return s;
}

bool HasHeaders(int32_t codec)
{
    return codec == CodecMpeg1 || codec == CodecMpeg2 || codec == CodecMpeg4 || codec == CodecH264;
}
} // namespace

RecFrameSource::RecFrameSource(CSelvoRecFilter& reader) : m_reader(reader)
{
    m_buffer.Alloc(64 * 1024);
}

RecFrameSource::~RecFrameSource()
{
    m_buffer.Free();
}

HRESULT RecFrameSource::Start(int64_t start, int64_t end)
{
    m_end = end;
    m_frameIndex = 0;
    m_first = true;
    m_pastEnd = false;
    m_anchorSeen = false;
    m_ended = false;
    m_lastTime = 0;
    m_readTime = 0;
    m_timeShift = 0;
    m_ring.clear();
    m_ringPos = 0;
    m_headers.clear();
    int64_t period = 0;
    m_reader.GetStreamInfo(nullptr, nullptr, nullptr, nullptr, &period, nullptr, nullptr, nullptr, nullptr);
    m_periodMs = period / 10000;
    m_codec = m_reader.GetCodecKind();
    m_mpeg4 = m_codec == CodecMpeg4;
    int64_t begin = 0, finish = 0;
    m_reader.GetRecordingInfo(&begin, &finish, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (start == 0 || start < begin)
        start = begin;
    // An end at the recording's own is no end: its last picture may lie
    // after the time the recording gives as its end.
    if (end >= finish && finish > begin)
        m_end = 0;
    // The range is cut here: the reader's own stop leaves out the picture
    // at the end.
    m_reader.SetStopTime(0);
    if (HasHeaders(m_codec))
        TakeStreamHeaders(begin);
    int64_t seekTo = start;
    if (!FindKeyAtOrBefore(start, begin, m_keyTime, seekTo))
        m_keyTime = seekTo = start;
    m_ended = false;
    int64_t found = 0;
    // The seek that reached the key picture reaches it again (a Matroska
    // seek may land behind its target, on a sync point).
    const HRESULT r = m_reader.SeekToTime(seekTo, &found);
    return r < 0 ? r : S_OK;
}

HRESULT RecFrameSource::ReadPicture()
{
    for (;;)
    {
        // The last picture's bytes are done with: the reader may reuse them.
        m_lent.reset();
        const HRESULT r = m_reader.ReadNextFrameShared(m_buffer, m_frame, m_lent, nullptr);
        if (r == E_OUTOFMEMORY)
        {
            ++m_skipped;
            AppLog().Log(LogLevel::Warning, "Export> a picture too big to read was skipped (%u so far)",
                         m_skipped);
            continue;
        }
        if (r != S_OK)
            return r < 0 ? r : S_FALSE;
        // Sound and other tracks are no part of a picture export.
        if (m_codec != 0 && m_frame.m_codecKind != m_codec)
            continue;
        return S_OK;
    }
}

void RecFrameSource::TakeStreamHeaders(int64_t begin)
{
    if (m_reader.SeekToTime(begin, nullptr) < 0 || ReadPicture() != S_OK)
        return;
    if (!StartsWithStartCode(m_frame.m_data, m_frame.m_length))
        return;
    const HeaderSplit s = SplitHeaders(m_codec, m_frame.m_data, m_frame.m_length);
    if (!s.complete)
        return;
    m_headers.assign(m_frame.m_data, m_frame.m_data + s.picture);
    m_layerInHeaders = 0;
    for (size_t i = 0; m_codec == CodecMpeg4 && i + 3 < m_headers.size(); ++i)
        if (m_headers[i] == 0 && m_headers[i + 1] == 0 && m_headers[i + 2] == 1 && m_headers[i + 3] >= 0x20 &&
            m_headers[i + 3] <= 0x2F)
        {
            m_layerInHeaders = uint32_t(i);
            break;
        }
}

bool RecFrameSource::FindKeyAtOrBefore(int64_t start, int64_t begin, int64_t& key, int64_t& seekTo)
{
    int64_t step = kKeySearchStep;
    int64_t from = start;
    for (;;)
    {
        from = std::max(from, begin);
        if (m_reader.SeekToTime(from, nullptr) < 0)
            return false;
        bool found = false;
        while (ReadPicture() == S_OK)
        {
            const bool isKey = m_frame.m_frameKind == FrameKey;
            if (m_frame.m_time > start)
            {
                // Nothing before the start is left to search: the first
                // key picture after it begins the export.
                if (!found && from == begin && !isKey)
                    continue;
                if (!found && from == begin)
                    key = m_frame.m_time, found = true;
                break;
            }
            if (isKey)
                key = m_frame.m_time, found = true;
        }
        if (found)
        {
            seekTo = from;
            return true;
        }
        if (from == begin)
            return false;
        from = start - step;
        step *= 2;
    }
}

void RecFrameSource::PutHeadersInFront()
{
    if (m_headers.empty() || !StartsWithStartCode(m_frame.m_data, m_frame.m_length) ||
        SplitHeaders(m_codec, m_frame.m_data, m_frame.m_length).complete)
        return;
    m_withHeaders.assign(m_headers.begin(), m_headers.end());
    m_withHeaders.insert(m_withHeaders.end(), m_frame.m_data, m_frame.m_data + m_frame.m_length);
    m_frame.m_data = m_withHeaders.data();
    m_frame.m_length = uint32_t(m_withHeaders.size());
    // The offsets into the picture move with it; its layer is the one put
    // in front.
    const uint32_t moved = uint32_t(m_headers.size());
    m_frame.m_pictureOffset += moved;
    m_frame.m_layerOffset = m_layerInHeaders;
    // The copy is ours: nothing of the reader's needs holding.
    m_lent.reset();
}

HRESULT RecFrameSource::ReadFrame()
{
    for (;;)
    {
        if (m_ended)
            return S_FALSE;
        const HRESULT r = ReadPicture();
        if (r != S_OK)
        {
            m_ended = true;
            return r;
        }
        const bool isB = m_frame.m_pictureType == PictureB;
        if (m_first)
        {
            if (m_frame.m_time < m_keyTime || m_frame.m_frameKind != FrameKey)
                continue;
            m_first = false;
            PutHeadersInFront();
        }
        else if (!m_anchorSeen)
        {
            // Shown before the key picture, and made from one before it.
            // The pictures after them close up their time, so that a
            // consumer timing pictures by it sees no gap.
            if (isB)
            {
                m_timeShift += m_frame.m_time - m_readTime;
                m_readTime = m_frame.m_time;
                continue;
            }
            m_anchorSeen = true;
        }
        m_readTime = m_frame.m_time;
        if (m_end != 0 && m_frame.m_time > m_end && m_lastTime != 0)
            m_pastEnd = true;
        if (m_pastEnd && !isB)
        {
            m_ended = true;
            return S_FALSE;
        }
        m_frame.m_time -= m_timeShift;
        m_lastTime = m_frame.m_time;
        return S_OK;
    }
}

HRESULT RecFrameSource::NextSample(ExportSample& sample)
{
    HRESULT r = ReadFrame();
    if (r != S_OK)
        return r;
    sample = ExportSample{};
    sample.m_frame = &m_frame;
    sample.m_lent = m_lent;
    sample.m_mediaTime = m_frameIndex;
    if (m_mpeg4)
    {
        sample.m_streamStart = m_frameIndex * m_periodMs * 10000;
        sample.m_streamStop = sample.m_streamStart + m_periodMs * 10000 - 1;
    }
    sample.m_syncPoint = m_frame.m_frameKind == FrameKey;
    ++m_frameIndex;
    return S_OK;
}

int RecFrameSource::Read(void* destination, int count)
{
    if (count <= 0)
        return 0;
    size_t want = static_cast<size_t>(count);
    while (m_ring.size() - m_ringPos < want)
    {
        if (ReadFrame() != S_OK)
            break;
        if (m_frame.m_length == 0)
            continue;
        if (m_ringPos > 0 && m_ringPos >= m_ring.size() / 2)
        {
            m_ring.erase(m_ring.begin(), m_ring.begin() + static_cast<std::ptrdiff_t>(m_ringPos));
            m_ringPos = 0;
        }
        if (m_ring.capacity() < kRingBytes)
            m_ring.reserve(kRingBytes);
        m_ring.insert(m_ring.end(), m_frame.m_data, m_frame.m_data + m_frame.m_length);
    }
    size_t give = std::min(want, m_ring.size() - m_ringPos);
    if (give > 0)
        std::memcpy(destination, m_ring.data() + m_ringPos, give);
    m_ringPos += give;
    return static_cast<int>(give);
}
