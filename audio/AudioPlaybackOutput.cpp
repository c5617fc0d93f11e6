// Playback of the mix through a looping device buffer.
#include "audio/AudioPlaybackOutput.h"

#include "base/CLCLogger.h"

#include <algorithm>
#include <cstring>

namespace
{
// Whether `x` lies in [from, to) on a ring of `size` bytes.
bool InPart(uint32_t x, uint32_t from, uint32_t to, uint32_t size)
{
    return (x + size - from) % size < (to + size - from) % size;
}
} // namespace

AudioPlaybackOutput::AudioPlaybackOutput(int rate, AudioDeviceSystem& devices, const CFfmpegLoader* loader)
    : AudioMixingReceiver(rate, loader), m_devices(devices),
      m_bufferBytes(static_cast<uint32_t>(rate) * 2000 / 1000 * 2)
{
}

AudioPlaybackOutput::~AudioPlaybackOutput()
{
    StopThread();
    std::scoped_lock device(m_deviceLock);
    CloseDevice();
}

void AudioPlaybackOutput::CloseDevice()
{
    std::unique_ptr<AudioOutputBuffer> buffer;
    {
        DataLock lock(*this);
        buffer.swap(m_buffer);
    }
    if (buffer)
        buffer->Stop();
}

bool AudioPlaybackOutput::OpenDevice(int rate)
{
    CloseDevice();
    m_lostLogged = false;
    std::unique_ptr<AudioOutputBuffer> buffer = m_devices.OpenOutput(m_guid, rate, m_bufferBytes);
    if (!buffer)
    {
        AppLog().Log(LogLevel::Error, "[Audio] The output device %s cannot be opened", AudioGuidText(m_guid).c_str());
        return false;
    }
    DataLock lock(*this);
    Drift().Reset(rate);
    m_lastPlay = m_nextWrite = 0;
    m_written.assign(buffer->Size() / 2, 0);
    m_writtenShares.clear();
    m_buffer = std::move(buffer);
    m_outputRate = rate;
    return true;
}

bool AudioPlaybackOutput::SelectOutputDevice(const AudioDeviceGuid& guid)
{
    // Read before the device lock: the base lock comes first.
    const bool running = IsWorkerRunning();
    const int rate = GetRate();
    bool ok = true;
    {
        std::scoped_lock device(m_deviceLock);
        if (guid == m_guid && m_buffer)
            return true;
        CloseDevice();
        m_guid = guid;
        if (running)
            ok = OpenDevice(rate);
    }
    if (!ok)
        Stop();
    return ok;
}

AudioDeviceGuid AudioPlaybackOutput::OutputDevice()
{
    std::scoped_lock device(m_deviceLock);
    return m_guid;
}

bool AudioPlaybackOutput::Init()
{
    const int rate = GetRate();
    {
        std::scoped_lock device(m_deviceLock);
        if (!OpenDevice(rate))
            return false;
    }
    return AudioMixingReceiver::Init();
}

bool AudioPlaybackOutput::Deinit()
{
    if (!AudioMixingReceiver::Deinit())
        return false;
    std::scoped_lock device(m_deviceLock);
    CloseDevice();
    return true;
}

void AudioPlaybackOutput::PlaybackService()
{
    // The base lock's values first, then the device, the mix, the data lock.
    const double factor = GetMute() ? 0.0 : GetVolume();
    std::scoped_lock device(m_deviceLock);
    bool ready = m_buffer != nullptr;
    if (ready && m_buffer->IsLost())
    {
        if (!m_lostLogged)
            AppLog().Log(LogLevel::Warning, "[Audio] The output device was lost");
        m_lostLogged = true;
        ready = m_buffer->Restore();
        if (ready)
        {
            AppLog().Log(LogLevel::Info, "[Audio] The output device is back");
            m_lostLogged = false;
        }
    }
    // A device that starts plays silence until the first pass written
    // after it began: the pass then goes where the delay wants it by the
    // device's own cursors, however long the start took.
    bool started = false;
    if (ready && !m_buffer->IsPlaying())
        ready = started = m_buffer->Play();
    // The mix is fetched in any case, so that the reader keeps its time.
    FetchMixed(&m_due, true, &m_dueShares);
    if (!ready)
        return;
    DataLock lock(*this);
    const uint64_t now = Now();
    const uint64_t reader = ReaderTickLocked();
    const int64_t lagMs = now > reader ? static_cast<int64_t>(now - reader) : 0;
    if (factor != 1.0)
    {
        for (int16_t& s : m_due)
            s = static_cast<int16_t>(factor * s);
        for (Share& share : m_dueShares)
            for (int16_t& s : share.samples)
                s = static_cast<int16_t>(factor * s);
    }
    if (started)
    {
        m_lastPlay = m_nextWrite = 0;
        m_starting = true;
        m_written.assign(m_buffer->Size() / 2, 0);
        m_writtenShares.clear();
    }
    const uint32_t size = m_buffer->Size();
    uint32_t count = static_cast<uint32_t>(m_due.size());
    uint32_t play = 0, write = 0;
    if (!m_buffer->GetCursors(&play, &write))
        return;
    Drift().Observe((play + size - m_lastPlay) % size);
    // The device has passed the next write offset, or is about to play it,
    // or the sound ahead was dropped, or it has just started: writing goes
    // on where the delay comes out right again (the device plays silence
    // up to there).
    uint32_t late = 0;
    const uint32_t phased = PhasedOffset(play, write, count, lagMs, size, &late);
    if (m_starting || InPart(m_nextWrite, m_lastPlay, play, size) || InPart(m_nextWrite, play, write, size))
    {
        // The device plays silence up to there.
        ForgetWritten(write, (phased + size - write) % size);
        m_nextWrite = phased;
        // At a start what would be heard late goes: the rest keeps its time.
        if (m_starting && late > 0)
        {
            m_due.erase(m_due.begin(), m_due.begin() + late);
            for (Share& share : m_dueShares)
                share.samples.erase(share.samples.begin(), share.samples.begin() + late);
            count -= late;
        }
    }
    else if (count > 0 && InPart(m_nextWrite, phased, (phased + size / 2) % size, size) &&
             (m_nextWrite + size - phased) % size > static_cast<uint32_t>(2 * kLateMs * m_outputRate / 1000))
    {
        // What was written from there on would be heard late: it goes, and
        // this pass takes its place.
        const std::vector<uint8_t> silence((m_nextWrite + size - phased) % size, 0);
        if (!m_buffer->Write(phased, silence.data(), static_cast<uint32_t>(silence.size())))
            return;
        ForgetWritten(phased, static_cast<uint32_t>(silence.size()));
        m_nextWrite = phased;
    }
    m_starting = m_starting && count == 0;
    // Writing from the play cursor itself (a device that has just started
    // and has no latency to speak of) may fill the whole buffer.
    const uint32_t room = (play + size - m_nextWrite) % size;
    const uint32_t writable = (room == 0 ? size : room) & ~1u;
    m_bufferedMs = static_cast<int>(static_cast<uint64_t>((m_nextWrite + size - play) % size) * 1000 /
                                    static_cast<uint64_t>(m_outputRate) / 2);
    if (m_bufferedMs < kDriftOffMs)
        Drift().SetActive(false);
    else if (m_bufferedMs > kDriftOnMs)
        Drift().SetActive(true);
    m_bytes.resize(writable);
    m_sources.resize(writable / 2);
    const uint32_t length1 = std::min(writable, size - m_nextWrite);
    const uint32_t bytes =
        count == 0 ? 0 : Drift().Copy(m_bytes.data(), length1, m_bytes.data() + length1, writable - length1,
                                      m_due.data(), count, m_sources.data());
    if (bytes > 0 && !m_buffer->Write(m_nextWrite, m_bytes.data(), bytes))
        return;
    KeepWritten(bytes);
    m_lastPlay = play;
    m_nextWrite = (m_nextWrite + bytes) % size;
}

void AudioPlaybackOutput::KeepWritten(uint32_t bytes)
{
    const size_t samples = m_written.size();
    if (samples == 0)
        return;
    const size_t at = m_nextWrite / 2;
    const size_t n = bytes / 2;
    for (size_t i = 0; i < n; ++i)
    {
        int16_t v;
        std::memcpy(&v, m_bytes.data() + 2 * i, 2);
        m_written[(at + i) % samples] = v;
    }
    for (const Share& share : m_dueShares)
    {
        WrittenShare& kept = m_writtenShares[share.port];
        if (kept.samples.size() != samples)
            kept.samples.assign(samples, 0);
    }
    for (auto it = m_writtenShares.begin(); it != m_writtenShares.end();)
    {
        const auto due = std::find_if(m_dueShares.begin(), m_dueShares.end(),
                                      [&](const Share& share) { return share.port == it->first; });
        WrittenShare& kept = it->second;
        for (size_t i = 0; i < n; ++i)
            kept.samples[(at + i) % samples] = due != m_dueShares.end() ? due->samples[m_sources[i]] : 0;
        kept.absentPasses = due != m_dueShares.end() ? 0 : kept.absentPasses + 1;
        // Once the buffer has gone round without the stream, nothing of it is left.
        const bool gone = static_cast<uint64_t>(kept.absentPasses) * n > samples;
        it = gone ? m_writtenShares.erase(it) : std::next(it);
    }
}

void AudioPlaybackOutput::ForgetWritten(uint32_t offset, uint32_t bytes)
{
    const size_t samples = m_written.size();
    if (samples == 0)
        return;
    for (size_t i = 0; i < bytes / 2; ++i)
    {
        const size_t p = (offset / 2 + i) % samples;
        m_written[p] = 0;
        for (auto& [port, kept] : m_writtenShares)
            kept.samples[p] = 0;
    }
}

void AudioPlaybackOutput::FlushOutputLocked(int port)
{
    if (!m_buffer || !m_buffer->IsPlaying())
        return;
    const auto kept = m_writtenShares.find(port);
    if (kept == m_writtenShares.end() || m_written.size() != m_buffer->Size() / 2)
        return;
    uint32_t play = 0, write = 0;
    if (!m_buffer->GetCursors(&play, &write))
        return;
    const uint32_t size = m_buffer->Size();
    // Nothing is ahead when the device has passed the next write offset.
    if (InPart(m_nextWrite, m_lastPlay, play, size) || InPart(m_nextWrite, play, write, size))
        return;
    // What lies ahead is written again without the stream's share: the
    // other streams' sound there keeps its place.
    const uint32_t stale = (m_nextWrite + size - write) % size;
    std::vector<uint8_t> bytes(stale);
    const size_t samples = m_written.size();
    for (size_t i = 0; i < stale / 2; ++i)
    {
        const size_t p = (write / 2 + i) % samples;
        const int32_t rest = static_cast<int32_t>(m_written[p]) - kept->second.samples[p];
        const int16_t v = static_cast<int16_t>(std::clamp<int32_t>(rest, -32768, 32767));
        m_written[p] = v;
        kept->second.samples[p] = 0;
        std::memcpy(bytes.data() + 2 * i, &v, 2);
    }
    if (stale > 0)
        m_buffer->Write(write, bytes.data(), stale);
}

uint32_t AudioPlaybackOutput::PhasedOffset(uint32_t play, uint32_t write, uint32_t count, int64_t lagMs,
                                           uint32_t size, uint32_t* late) const
{
    // The pass's first sample was due lagMs + count samples ago (the fetch
    // lag, 50 ms, when the pass runs at once); it is to be heard kDelayMs
    // after that, but never before the write cursor.
    const int64_t samples = (kDelayMs - lagMs) * m_outputRate / 1000 - count;
    const int64_t least = (write + size - play) % size;
    const int64_t ahead = std::clamp<int64_t>(2 * samples, least, size / 2) & ~int64_t{1};
    if (late != nullptr)
        *late = static_cast<uint32_t>(std::clamp<int64_t>((least - 2 * samples) / 2, 0, count));
    return static_cast<uint32_t>((play + ahead) % size);
}

int AudioPlaybackOutput::BufferedMs()
{
    DataLock lock(*this);
    return m_bufferedMs;
}

uint32_t AudioPlaybackOutput::NextWriteOffset()
{
    DataLock lock(*this);
    return m_nextWrite;
}

bool AudioPlaybackOutput::HasDevice()
{
    DataLock lock(*this);
    return m_buffer != nullptr;
}

uint64_t AudioPlaybackOutput::DeviceGaps()
{
    DataLock lock(*this);
    return m_buffer ? m_buffer->Gaps() : 0;
}
