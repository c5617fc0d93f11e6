// The audio manager's second worker ("Audio sender"): it keeps a sending
// connection open to each destination the manager registers (at most 255)
// and, while it runs, keeps the chosen capture device open and capturing.
// Nothing captured is read or sent yet: the outgoing encoding is not
// defined, so the loop only waits on the capture's notifications.
//
// Threads: the manager (main thread) calls SetCaptureDevice and the worker
// base's operations; the sender thread runs Init, Wait, Rebuild and Deinit.
// Lock order: the base lock, then the data lock.
#pragma once

#include "audio/AudioDevices.h"
#include "audio/AudioWorker.h"
#include "audio/McastStream.h"
#include "platform/CEvent.h"

#include <memory>
#include <mutex>
#include <vector>

// A capture device opened for one format: a looping buffer of eight
// notifications, each signalling `Event()` when filled.
class AudioCapture
{
public:
    // The limits of a capture format.
    static constexpr int kMaxChannels = 2;
    static constexpr int kMaxBits = 16;
    static constexpr int kMaxRate = 44100;

    explicit AudioCapture(AudioDeviceSystem& devices) : m_devices(devices) {}
    virtual ~AudioCapture() { Close(); }
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    // Fails at once beyond the limits above; then closes what was open,
    // and opens the device (all zero or null: the default one) with a
    // buffer of 8 × `notifyBytes` bytes.
    virtual bool Open(int rate, int bits, int channels, const AudioDeviceGuid* guid, uint32_t notifyBytes);
    virtual void Close();
    bool Start();
    void Stop();

    // 2 at construction, 0 while opening, 1 when open.
    int Ready() const { return m_ready; }
    uint32_t BufferSize() const { return m_buffer ? m_buffer->Size() : 0; }
    const CEvent& Event() const { return m_event; }
    void ResetEvent() { m_event.Reset(); }

private:
    AudioDeviceSystem& m_devices;
    std::unique_ptr<AudioCaptureBuffer> m_buffer;
    CEvent m_event;
    int m_ready = 2;
};

class AudioSender : public AudioWorker
{
public:
    static constexpr int kMaxDestinations = 255;
    static constexpr uint32_t kNotifyBytes = 4096;
    static constexpr int kWaitMs = 50;

    // `devices` outlives the sender.
    AudioSender(int rate, AudioDeviceSystem& devices);
    ~AudioSender() override;

    // Takes effect at the worker's next start; a change wakes the loop so
    // that it rebuilds its destinations.
    void SetCaptureDevice(const AudioDeviceGuid& guid);
    AudioDeviceGuid CaptureDevice();

    bool Init() override;
    bool Wait() override;
    bool Deinit() override;
    bool OpenStream(StreamEntry& entry) override;

    // For tests and diagnostics, under the data lock.
    int DestinationCount();
    bool IsCapturing();
    uint32_t CaptureBufferSize();

protected:
    bool Rebuild() override;
    const char* StartText() const override { return "[Audio] Sender is started."; }
    const char* StopText() const override { return "[Audio] Sender is stopped."; }
    // The connection of one destination; tests give one that needs no
    // network.
    virtual SPtr<CMcastTx> NewConnection();

private:
    struct Destination
    {
        SPtr<CMcastTx> connection;
        uint32_t address = 0;
        int port = 0;
        int codec = 0;
    };
    // Under the data lock.
    void ClearDestinations();

    std::mutex m_dataLock;
    // Guarded by m_dataLock:
    std::vector<Destination> m_destinations; // kMaxDestinations entries
    int m_count = 0;
    McastStreamParams m_params;
    AudioDeviceGuid m_captureGuid{};
    bool m_changed = false;
    bool m_rebuild = false;
    AudioCapture m_capture;
};
