// The stand-in sound hardware of the audio tests.
#include "tests/audio/support/FakeAudioDevices.h"

#include <algorithm>
#include <cstring>

namespace
{
// A thin view on the OutputState it shares with the test. The state lives on after the buffer is
// destroyed, so a test can still read what was written.
class FakeOutput : public AudioOutputBuffer
{
public:
    FakeOutput(std::shared_ptr<FakeAudioDevices::OutputState> state) : m_state(std::move(state)) {}
    uint32_t Size() const override
    {
        std::scoped_lock lock(m_state->lock);
        return static_cast<uint32_t>(m_state->ring.size());
    }
    bool IsPlaying() override
    {
        std::scoped_lock lock(m_state->lock);
        return m_state->playing;
    }
    // Nothing in this class moves the cursors forward; Play and OpenOutput only put them back to
    // 0, and progress comes from whoever sets the shared state.
    bool GetCursors(uint32_t* play, uint32_t* write) override
    {
        std::scoped_lock lock(m_state->lock);
        *play = m_state->play;
        *write = m_state->write;
        return true;
    }
    bool Write(uint32_t offset, const uint8_t* data, uint32_t bytes) override
    {
        std::scoped_lock lock(m_state->lock);
        const uint32_t size = static_cast<uint32_t>(m_state->ring.size());
        // Wraps at the end of the ring: with a size of 8, four bytes at offset 6 land in 6, 7, 0
        // and 1. Writing anything needs a ring that is not empty.
        for (uint32_t i = 0; i < bytes; ++i)
            m_state->ring[(offset + i) % size] = data[i];
        // Keeps the bytes after the ring has overwritten them, and across reopening, since
        // OpenOutput does not clear this list.
        m_state->written.insert(m_state->written.end(), data, data + bytes);
        return true;
    }
    bool Play() override
    {
        std::scoped_lock lock(m_state->lock);
        m_state->play = m_state->write = 0;
        m_state->playing = true;
        ++m_state->plays;
        return true;
    }
    void Stop() override
    {
        // The callback is copied under the lock and called after its release. It may then lock the
        // state itself, which would deadlock on this non-recursive mutex if it were still held.
        std::function<void()> onStop;
        {
            std::scoped_lock lock(m_state->lock);
            m_state->playing = false;
            onStop = m_state->onStop;
        }
        if (onStop)
            onStop();
    }
    bool IsLost() override
    {
        std::scoped_lock lock(m_state->lock);
        return m_state->lost;
    }
    bool Restore() override
    {
        std::scoped_lock lock(m_state->lock);
        // Failed attempts count too. A successful one leaves the buffer stopped, so the caller has
        // to call Play again.
        ++m_state->restores;
        if (!m_state->restoreOk)
            return false;
        m_state->lost = false;
        m_state->playing = false;
        return true;
    }

private:
    std::shared_ptr<FakeAudioDevices::OutputState> m_state;
};

// Counts itself out of the shared counter when destroyed; OpenCapture counts it in. Sharing the
// counter lets a buffer outlive the device system that opened it.
class FakeCapture : public AudioCaptureBuffer
{
public:
    FakeCapture(uint32_t size, std::shared_ptr<std::atomic<int>> open) : m_size(size), m_open(std::move(open)) {}
    ~FakeCapture() override { --*m_open; }
    uint32_t Size() const override { return m_size; }
    bool Start() override { return true; }
    void Stop() override {}

private:
    uint32_t m_size;
    std::shared_ptr<std::atomic<int>> m_open;
};
} // namespace

void FakeAudioDevices::SetDevices(std::vector<Device> devices)
{
    std::scoped_lock lock(m_lock);
    m_devices = std::move(devices);
}

void FakeAudioDevices::SetOpenFails(bool fail)
{
    std::scoped_lock lock(m_lock);
    m_openFails = fail;
}

std::vector<FakeAudioDevices::CaptureOpen> FakeAudioDevices::CaptureOpens()
{
    std::scoped_lock lock(m_lock);
    return m_captures;
}

int FakeAudioDevices::OpenCaptures()
{
    std::scoped_lock lock(m_lock);
    return *m_openCaptures;
}

void FakeAudioDevices::Enumerate(bool capture,
                                 const std::function<void(const AudioDeviceGuid&, const std::string&)>& found)
{
    // Works on a copy so that `found` runs without the lock and may call back into this object.
    std::vector<Device> devices;
    {
        std::scoped_lock lock(m_lock);
        devices = m_devices;
    }
    for (const Device& d : devices)
        if (d.capture == capture)
            found(AudioGuidFromName(d.name, capture), d.name);
}

bool FakeAudioDevices::Probe(bool capture, const AudioDeviceGuid& guid, int)
{
    std::scoped_lock lock(m_lock);
    // The direction takes part in the match as well as in the GUID, so a capture device is not
    // found as an output. An unknown GUID counts as a failed probe, and the rate is ignored.
    for (const Device& d : m_devices)
        if (d.capture == capture && AudioGuidFromName(d.name, capture) == guid)
            return d.probeOk;
    return false;
}

std::unique_ptr<AudioOutputBuffer> FakeAudioDevices::OpenOutput(const AudioDeviceGuid& guid, int rate, uint32_t bytes)
{
    {
        // This lock is released before the output's own lock is taken, so the two are not held
        // together here.
        std::scoped_lock lock(m_lock);
        if (m_openFails)
            return nullptr;
    }
    std::scoped_lock lock(m_output->lock);
    // A reopen starts with a silent, stopped ring, but the counters, the written bytes, restoreOk
    // and onStop carry over. A later open also resets the state seen by an earlier FakeOutput,
    // because both share it.
    m_output->ring.assign(bytes, 0);
    m_output->play = m_output->write = 0;
    m_output->playing = false;
    m_output->lost = false;
    m_output->guid = guid;
    m_output->rate = rate;
    ++m_output->opens;
    return std::make_unique<FakeOutput>(m_output);
}

std::unique_ptr<AudioCaptureBuffer> FakeAudioDevices::OpenCapture(const AudioDeviceGuid& guid, int rate, int bits,
                                                                  int channels, uint32_t notifyBytes, CEvent*)
{
    std::scoped_lock lock(m_lock);
    if (m_openFails)
        return nullptr;
    // The buffer holds eight notification periods: 640 bytes per notification make a size of 5120.
    // A refused open is not recorded.
    m_captures.push_back({guid, rate, bits, channels, notifyBytes, 8 * notifyBytes});
    ++*m_openCaptures;
    return std::make_unique<FakeCapture>(8 * notifyBytes, m_openCaptures);
}
