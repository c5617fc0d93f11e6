// The mixing receiver that plays its mix: it opens the chosen output device
// when the receiver worker starts, keeps a looping buffer of two seconds
// filled from the mixing ring, applies the volume and mute, and lets the
// drift corrector follow the device's clock.
//
// Threads: the receiver thread runs Init, Deinit and PlaybackService; the
// audio manager calls SelectOutputDevice on the main thread. The device
// lock comes after the base lock and before the data lock: opening,
// starting and restoring the device (which can take a while on a busy
// machine) hold only it, so the engine's pushes into the mix never wait
// for the device.
#pragma once

#include "audio/AudioDevices.h"
#include "audio/AudioMixingReceiver.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

class AudioPlaybackOutput : public AudioMixingReceiver
{
public:
    // Drift correction goes off below this much buffered sound and on above
    // the upper mark; in between it keeps its state.
    static constexpr int kDriftOffMs = 100;
    static constexpr int kDriftOnMs = 150;
    // A sample is heard this long after its time in the mix: the fetch lag
    // (50 ms), a pass of about 100 ms, and the device's write cursor and
    // its own latency. Kept whenever writing starts again (the first pass,
    // the device passing the writer, a flush, sound come late), so the
    // delay does not grow with each hiccup of the worker or the device.
    // The engine hands out its sound this far ahead of its pictures.
    static constexpr int kDelayMs = 220;
    // Sound that would be heard later than that by more than this (the
    // device ran dry, or started later than it was asked to) is dropped
    // so that what follows is heard in step again.
    static constexpr int kLateMs = 15;

    // `devices` outlives the output.
    AudioPlaybackOutput(int rate, AudioDeviceSystem& devices, const CFfmpegLoader* loader = nullptr);
    ~AudioPlaybackOutput() override;

    // Stores the device (all zero: the default one); while the worker runs
    // the device is opened at once. False when it cannot be opened: the
    // worker is then stopped.
    bool SelectOutputDevice(const AudioDeviceGuid& guid);
    AudioDeviceGuid OutputDevice();

    bool Init() override;
    bool Deinit() override;
    void PlaybackService() override;
    // Takes the local stream's share out of what was written ahead of the
    // device's write cursor; the rest of the mix there plays on.
    void FlushOutputLocked(int port) override;

    // Bytes of the looping buffer: two seconds at the rate of construction.
    uint32_t BufferBytes() const { return m_bufferBytes; }
    // For tests and diagnostics, under the data lock.
    int BufferedMs();
    uint32_t NextWriteOffset();
    bool HasDevice();
    // The device's gaps since it last started (AudioOutputBuffer::Gaps).
    uint64_t DeviceGaps();

private:
    // Under the device lock: opens the stored device; false on failure.
    bool OpenDevice(int rate);
    void CloseDevice();
    // Under the data lock: keeps what the pass of `bytes` bytes written at
    // m_nextWrite holds, and each local stream's share of it.
    void KeepWritten(uint32_t bytes);
    // Under the data lock: silence was written over `bytes` bytes at `offset`.
    void ForgetWritten(uint32_t offset, uint32_t bytes);
    // Where writing starts again so that the pass of `count` samples, the
    // last of which was due `lagMs` ago, keeps kDelayMs: from the play
    // cursor, at least at the write cursor. `*late`, when given: how many
    // of the pass's first samples are heard late even there.
    uint32_t PhasedOffset(uint32_t play, uint32_t write, uint32_t count, int64_t lagMs, uint32_t size,
                          uint32_t* late = nullptr) const;

    AudioDeviceSystem& m_devices;
    const uint32_t m_bufferBytes;
    std::mutex m_deviceLock;
    // Guarded by m_deviceLock:
    AudioDeviceGuid m_guid{};
    bool m_lostLogged = false;
    // Replaced only under both locks, so either lock lets it be used (the
    // device's own calls are thread-safe).
    std::unique_ptr<AudioOutputBuffer> m_buffer;
    // Guarded by m_dataLock:
    int m_outputRate = 0;
    uint32_t m_lastPlay = 0;
    uint32_t m_nextWrite = 0;
    int m_bufferedMs = 0;
    bool m_starting = false; // the device has just started
    // Guarded by m_dataLock: the samples written at each position of the
    // device's buffer and each local stream's share of them, for the part
    // not played yet.
    std::vector<int16_t> m_written;
    struct WrittenShare
    {
        std::vector<int16_t> samples;
        int absentPasses = 0; // passes in a row without sound of the stream
    };
    std::map<int, WrittenShare> m_writtenShares;
    // The receiver thread's:
    std::vector<int16_t> m_due;
    std::vector<Share> m_dueShares;
    std::vector<uint32_t> m_sources;
    std::vector<uint8_t> m_bytes;
};
