// Playback of the mix through a looping device buffer.
#include "audio/AudioPlaybackOutput.h"

#include "base/CLCLogger.h"

#include <algorithm>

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
    DataLock lock(*this);
    CloseDeviceLocked();
}

void AudioPlaybackOutput::CloseDeviceLocked()
{
    if (m_buffer)
        m_buffer->Stop();
    m_buffer.reset();
}

bool AudioPlaybackOutput::OpenDeviceLocked(int rate)
{
    Drift().Reset(rate);
    m_lastPlay = m_nextWrite = 0;
    m_lostLogged = false;
    m_buffer = m_devices.OpenOutput(m_guid, rate, m_bufferBytes);
    if (!m_buffer)
    {
        AppLog().Log(LogLevel::Error, "[Audio] The output device %s cannot be opened", AudioGuidText(m_guid).c_str());
        return false;
    }
    m_outputRate = rate;
    return true;
}

bool AudioPlaybackOutput::SelectOutputDevice(const AudioDeviceGuid& guid)
{
    // Read before the data lock: the base lock comes first.
    const bool running = IsWorkerRunning();
    const int rate = GetRate();
    bool ok = true;
    {
        DataLock lock(*this);
        if (guid == m_guid && m_buffer)
            return true;
        CloseDeviceLocked();
        m_guid = guid;
        if (running)
            ok = OpenDeviceLocked(rate);
    }
    if (!ok)
        Stop();
    return ok;
}

AudioDeviceGuid AudioPlaybackOutput::OutputDevice()
{
    DataLock lock(*this);
    return m_guid;
}

bool AudioPlaybackOutput::Init()
{
    const int rate = GetRate();
    {
        DataLock lock(*this);
        CloseDeviceLocked();
        if (!OpenDeviceLocked(rate))
            return false;
    }
    return AudioMixingReceiver::Init();
}

bool AudioPlaybackOutput::Deinit()
{
    if (!AudioMixingReceiver::Deinit())
        return false;
    DataLock lock(*this);
    CloseDeviceLocked();
    return true;
}

void AudioPlaybackOutput::PlaybackService()
{
    // The base lock's values first, then the mix, then the data lock.
    const double factor = GetMute() ? 0.0 : GetVolume();
    FetchMixed(&m_due, true);
    DataLock lock(*this);
    if (!m_buffer)
        return;
    const uint64_t now = Now();
    const uint64_t reader = ReaderTickLocked();
    const int64_t lagMs = now > reader ? static_cast<int64_t>(now - reader) : 0;
    if (factor != 1.0)
        for (int16_t& s : m_due)
            s = static_cast<int16_t>(factor * s);
    if (m_buffer->IsLost())
    {
        if (!m_lostLogged)
            AppLog().Log(LogLevel::Warning, "[Audio] The output device was lost");
        m_lostLogged = true;
        if (!m_buffer->Restore())
            return;
        AppLog().Log(LogLevel::Info, "[Audio] The output device is back");
        m_lostLogged = false;
    }
    const uint32_t size = m_buffer->Size();
    const uint32_t count = static_cast<uint32_t>(m_due.size());
    if (!m_buffer->IsPlaying())
    {
        // Silence first, so that the first sample is heard kDelayMs after
        // its time in the mix.
        m_lastPlay = 0;
        m_nextWrite = PhasedOffset(0, 0, count, lagMs, size);
        const uint32_t n = std::min(count, (size - m_nextWrite) / 2);
        if (!m_buffer->Write(m_nextWrite, reinterpret_cast<const uint8_t*>(m_due.data()), 2 * n))
            return;
        if (!m_buffer->Play())
            return;
        m_nextWrite = (m_nextWrite + 2 * n) % size;
        m_rephase = false;
        return;
    }
    uint32_t play = 0, write = 0;
    if (!m_buffer->GetCursors(&play, &write))
        return;
    Drift().Observe((play + size - m_lastPlay) % size);
    // The device has passed the next write offset, or is about to play it,
    // or the sound ahead was dropped: writing goes on where the delay
    // comes out right again (the device plays silence up to there).
    bool held = false;
    const uint32_t phased = PhasedOffset(play, write, count, lagMs, size, &held);
    if (m_rephase || InPart(m_nextWrite, m_lastPlay, play, size) || InPart(m_nextWrite, play, write, size))
        m_nextWrite = phased;
    else if (count > 0 && !held && InPart(m_nextWrite, phased, (phased + size / 2) % size, size) &&
             (m_nextWrite + size - phased) % size > static_cast<uint32_t>(2 * kLateMs * m_outputRate / 1000))
    {
        // What was written from there on would be heard late: it goes, and
        // this pass takes its place.
        const std::vector<uint8_t> silence((m_nextWrite + size - phased) % size, 0);
        if (!m_buffer->Write(phased, silence.data(), static_cast<uint32_t>(silence.size())))
            return;
        m_nextWrite = phased;
    }
    m_rephase = false;
    const uint32_t writable = ((play + size - m_nextWrite) % size) & ~1u;
    m_bufferedMs = static_cast<int>(static_cast<uint64_t>((m_nextWrite + size - play) % size) * 1000 /
                                    static_cast<uint64_t>(m_outputRate) / 2);
    if (m_bufferedMs < kDriftOffMs)
        Drift().SetActive(false);
    else if (m_bufferedMs > kDriftOnMs)
        Drift().SetActive(true);
    m_bytes.resize(writable);
    const uint32_t length1 = std::min(writable, size - m_nextWrite);
    const uint32_t bytes =
        count == 0 ? 0 : Drift().Copy(m_bytes.data(), length1, m_bytes.data() + length1, writable - length1,
                                      m_due.data(), count);
    if (bytes > 0 && !m_buffer->Write(m_nextWrite, m_bytes.data(), bytes))
        return;
    m_lastPlay = play;
    m_nextWrite = (m_nextWrite + bytes) % size;
}

void AudioPlaybackOutput::FlushOutputLocked()
{
    if (!m_buffer || !m_buffer->IsPlaying())
        return;
    uint32_t play = 0, write = 0;
    if (!m_buffer->GetCursors(&play, &write))
        return;
    const uint32_t size = m_buffer->Size();
    // Nothing is ahead when the device has passed the next write offset.
    if (InPart(m_nextWrite, m_lastPlay, play, size) || InPart(m_nextWrite, play, write, size))
        return;
    const uint32_t stale = (m_nextWrite + size - write) % size;
    const std::vector<uint8_t> silence(stale, 0);
    if (stale > 0 && m_buffer->Write(write, silence.data(), stale))
    {
        m_nextWrite = write;
        m_rephase = true;
    }
}

uint32_t AudioPlaybackOutput::PhasedOffset(uint32_t play, uint32_t write, uint32_t count, int64_t lagMs,
                                           uint32_t size, bool* held) const
{
    // The pass's first sample was due lagMs + count samples ago (the fetch
    // lag, 50 ms, when the pass runs at once); it is to be heard kDelayMs
    // after that, but never before the write cursor.
    const int64_t samples = (kDelayMs - lagMs) * m_outputRate / 1000 - count;
    const int64_t least = (write + size - play) % size;
    const int64_t ahead = std::clamp<int64_t>(2 * samples, least, size / 2) & ~int64_t{1};
    if (held != nullptr)
        *held = 2 * samples <= least;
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
