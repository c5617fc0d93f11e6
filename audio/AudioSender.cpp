// The sender worker and the capture device it keeps open.
#include "audio/AudioSender.h"

#include "base/CLCLogger.h"

bool AudioCapture::Open(int rate, int bits, int channels, const AudioDeviceGuid* guid, uint32_t notifyBytes)
{
    // Cleared before the limits are checked, so a refused format reads as not ready too, while the
    // buffer of an earlier Open stays as it was.
    m_ready = 0;
    if (channels > kMaxChannels || bits > kMaxBits || rate > kMaxRate)
    {
        AppLog().Log(LogLevel::Warning, "[Audio] Capture format refused: %d Hz, %d bits, %d channels", rate, bits,
                     channels);
        return false;
    }
    Close();
    m_ready = 0;
    // The buffer is handed the address of m_event, so the event has to stay alive as long as the
    // buffer does.
    m_buffer = m_devices.OpenCapture(guid != nullptr ? *guid : AudioDeviceGuid{}, rate, bits, channels, notifyBytes,
                                     &m_event);
    if (!m_buffer)
        return false;
    m_ready = 1;
    return true;
}

// The order matters: the buffer is stopped and destroyed first, and only then is the event reset,
// so a last notification of the old buffer cannot wake the next wait.
void AudioCapture::Close()
{
    if (m_buffer)
        m_buffer->Stop();
    m_buffer.reset();
    m_event.Reset();
}

bool AudioCapture::Start()
{
    return m_buffer && m_buffer->Start();
}

void AudioCapture::Stop()
{
    if (m_buffer)
        m_buffer->Stop();
}

AudioSender::AudioSender(int rate, AudioDeviceSystem& devices)
    : AudioWorker(AudioWorkerKind::Sender, rate), m_destinations(kMaxDestinations), m_capture(devices)
{
}

AudioSender::~AudioSender()
{
    // Before the locks are taken: the sender thread takes both of them itself, and waiting for it
    // while holding either could deadlock.
    StopThread();
    std::scoped_lock base(m_baseLock);
    CloseListedStreams();
    std::scoped_lock lock(m_dataLock);
    ClearDestinations();
    m_capture.Close();
}

void AudioSender::SetCaptureDevice(const AudioDeviceGuid& guid)
{
    {
        std::scoped_lock lock(m_dataLock);
        if (guid == m_captureGuid)
            return;
        m_captureGuid = guid;
        m_changed = true;
    }
    // Set after the data lock is released, so the woken thread does not run straight into it. An
    // unchanged device returns earlier and wakes nobody.
    m_wake.Set();
}

AudioDeviceGuid AudioSender::CaptureDevice()
{
    std::scoped_lock lock(m_dataLock);
    return m_captureGuid;
}

SPtr<CMcastTx> AudioSender::NewConnection()
{
    return SPtr<CMcastTx>(new CMcastTx(true));
}

// The caller holds the data lock. The list keeps its length: a slot without a connection is a free
// one, which is how OpenStream finds room.
void AudioSender::ClearDestinations()
{
    for (Destination& d : m_destinations)
    {
        if (d.connection)
            d.connection->Disconnect();
        d = Destination();
    }
    m_count = 0;
}

// Returns true on every path, so a destination that cannot be reached, or has no slot, does not
// count as a failure.
bool AudioSender::OpenStream(StreamEntry& entry)
{
    std::scoped_lock lock(m_dataLock);
    SPtr<CMcastTx> connection = NewConnection();
    McastStreamParams params = m_params;
    params.address = entry.address;
    params.port = entry.port;
    if (!connection || connection->Connect(params, 0) != McastOpened)
        return true; // not served; tried again at the next rebuild
    for (Destination& d : m_destinations)
        if (!d.connection)
        {
            d.connection = connection;
            d.address = entry.address;
            d.port = entry.port;
            d.codec = entry.codec;
            ++m_count;
            return true;
        }
    AppLog().Log(LogLevel::Warning, "[Audio] No room for a further audio destination (%d served)",
                 kMaxDestinations);
    connection->Disconnect();
    return true;
}

bool AudioSender::Init()
{
    {
        std::scoped_lock lock(m_dataLock);
        // In a scope of its own: std::mutex is not recursive and OpenStream takes the data lock
        // itself, so the lock must be free again before the base class runs.
        ClearDestinations();
    }
    if (!AudioWorker::Init())
        return false;
    std::scoped_lock lock(m_dataLock);
    m_changed = false;
    const AudioDeviceGuid guid = m_captureGuid;
    const int rate = m_rate; // the base lock is held
    // 16-bit mono, so 4096 bytes are 2048 samples: at 32000 Hz a notification comes every 64 ms.
    // When Start fails after a successful Open, the branch below closes the device again.
    if (!m_capture.Open(rate, 16, 1, AudioGuidIsNull(guid) ? nullptr : &guid, kNotifyBytes) || !m_capture.Start())
    {
        AppLog().Log(LogLevel::Error, "[Audio] The capture device %s cannot be opened", AudioGuidText(guid).c_str());
        m_capture.Stop();
        m_capture.Close();
        return false;
    }
    return true;
}

bool AudioSender::Wait()
{
    // WaitAny answers with an index into this array, so the order here fixes the meaning of the
    // numbers below: 0 wake, 1 capture, 2 stop.
    const CEvent* events[] = {&m_wake, &m_capture.Event(), &Thread().StopEvent()};
    const int fired = CEvent::WaitAny(events, 3, kWaitMs);
    if (fired == 1)
    {
        m_capture.ResetEvent();
        return true;
    }
    if (fired == -1)
        return true;
    // Reached on a wake or a stop. The wake event stays set here; Rebuild resets it.
    std::scoped_lock lock(m_dataLock);
    m_rebuild = true;
    return false;
}

bool AudioSender::Rebuild()
{
    std::scoped_lock base(m_baseLock);
    // Reset before the streams are gone through, so a wake arriving during the rebuild stays set
    // and leads to another one.
    m_wake.Reset();
    CloseListedStreams();
    {
        std::scoped_lock lock(m_dataLock);
        ClearDestinations();
    }
    if (!OpenListedStreams())
        return false;
    std::scoped_lock lock(m_dataLock);
    m_rebuild = false;
    return true;
}

bool AudioSender::Deinit()
{
    // When the base class refuses, the capture device and the destinations are left as they are.
    if (!AudioWorker::Deinit())
        return false;
    std::scoped_lock lock(m_dataLock);
    m_capture.Stop();
    m_capture.Close();
    ClearDestinations();
    return true;
}

int AudioSender::DestinationCount()
{
    std::scoped_lock lock(m_dataLock);
    return m_count;
}

bool AudioSender::IsCapturing()
{
    std::scoped_lock lock(m_dataLock);
    return m_capture.Ready() == 1;
}

uint32_t AudioSender::CaptureBufferSize()
{
    std::scoped_lock lock(m_dataLock);
    return m_capture.BufferSize();
}
