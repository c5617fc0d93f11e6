// Pull face of the recording reader.
#include "export/RecFrameSource.h"

#include "base/CLCLogger.h"
#include "media/CSelvoRecFilter.h"

#include <cstring>

RecFrameSource::RecFrameSource(CSelvoRecFilter& reader) : m_reader(reader) { m_buffer.Alloc(64 * 1024); }

RecFrameSource::~RecFrameSource() { m_buffer.Free(); }

HRESULT RecFrameSource::Start(int64_t start, int64_t end)
{
    m_end = end;
    m_frameIndex = 0;
    m_discontinuity = true;
    m_ended = false;
    m_ring.clear();
    m_ringPos = 0;
    int64_t period = 0;
    m_reader.GetStreamInfo(nullptr, nullptr, nullptr, nullptr, &period, nullptr, nullptr, nullptr, nullptr);
    m_periodMs = period / 10000;
    m_mpeg4 = m_reader.GetCodecKind() == CodecMpeg4;
    int64_t found = 0;
    HRESULT r = m_reader.SeekToTime(start, &found);
    if (r < 0)
        return r;
    return m_reader.SetStopTime(end);
}

HRESULT RecFrameSource::ReadFrame()
{
    for (;;)
    {
        if (m_ended)
            return S_FALSE;
        // The last picture's bytes are done with: the reader may reuse them.
        m_lent.reset();
        HRESULT r = m_reader.ReadNextFrameShared(m_buffer, m_frame, m_lent, nullptr);
        if (r == E_OUTOFMEMORY)
        {
            ++m_skipped;
            AppLog().Log(LogLevel::Warning, "Export> a picture too big to read was skipped (%u so far)", m_skipped);
            continue;
        }
        if (r != S_OK)
        {
            m_ended = true;
            return r < 0 ? r : S_FALSE;
        }
        if (m_end != 0 && m_frame.m_time > m_end)
        {
            m_ended = true;
            return S_FALSE;
        }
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
    bool key = m_frame.m_frameKind == FrameKey;
    if (m_discontinuity && key)
        m_discontinuity = false;
    if (m_discontinuity)
    {
        sample.m_discontinuity = true;
        sample.m_preroll = true;
    }
    else
        sample.m_syncPoint = key;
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
