// A stand-in for the sound hardware: a device list the test sets, playback
// buffers whose cursors the test moves and whose bytes it reads back, and
// capture buffers the test fills. Thread-safe: the workers use it on their
// threads while the test looks on.
#pragma once

#include "audio/AudioDevices.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class FakeAudioDevices : public AudioDeviceSystem
{
public:
    struct Device
    {
        std::string name;
        bool capture = false;
        bool probeOk = true;
    };

    // What the output buffers hold and report, shared with the test.
    struct OutputState
    {
        std::mutex lock;
        std::vector<uint8_t> ring; // guarded by lock
        std::vector<uint8_t> written; // guarded by lock: every write, in order
        uint32_t play = 0;         // guarded by lock
        uint32_t write = 0;        // guarded by lock
        bool playing = false;      // guarded by lock
        bool lost = false;         // guarded by lock
        bool restoreOk = true;     // guarded by lock
        int plays = 0;             // guarded by lock
        int restores = 0;          // guarded by lock
        int opens = 0;             // guarded by lock
        AudioDeviceGuid guid{};    // guarded by lock: of the last open
        int rate = 0;              // guarded by lock
        // Called (outside lock) as the output stops, on the stopping thread.
        std::function<void()> onStop; // guarded by lock
    };

    void SetDevices(std::vector<Device> devices);
    void SetOpenFails(bool fail);
    std::shared_ptr<OutputState> Output() { return m_output; }
    // Capture opens in the order made: (guid, rate, bits, channels, notify).
    struct CaptureOpen
    {
        AudioDeviceGuid guid{};
        int rate = 0, bits = 0, channels = 0;
        uint32_t notifyBytes = 0, size = 0;
    };
    std::vector<CaptureOpen> CaptureOpens();
    int OpenCaptures();

    void Enumerate(bool capture,
                   const std::function<void(const AudioDeviceGuid&, const std::string&)>& found) override;
    bool Probe(bool capture, const AudioDeviceGuid& guid, int rate) override;
    std::unique_ptr<AudioOutputBuffer> OpenOutput(const AudioDeviceGuid& guid, int rate, uint32_t bytes) override;
    std::unique_ptr<AudioCaptureBuffer> OpenCapture(const AudioDeviceGuid& guid, int rate, int bits, int channels,
                                                    uint32_t notifyBytes, CEvent* event) override;

private:
    std::mutex m_lock;
    std::vector<Device> m_devices;      // guarded by m_lock
    bool m_openFails = false;           // guarded by m_lock
    std::vector<CaptureOpen> m_captures; // guarded by m_lock
    std::shared_ptr<std::atomic<int>> m_openCaptures = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<OutputState> m_output = std::make_shared<OutputState>();
};
