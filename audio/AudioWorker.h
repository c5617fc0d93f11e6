// The common base of the audio workers (the mixing receiver and the
// sender): one named worker thread started when there is something audible
// to do and ended after an idle time-out, a reference-counted list of the
// network streams the worker keeps open, the volume and mute, and the
// sampling rate and codec.
//
// Locks: the base lock guards every field here; a worker's data lock comes
// after it. Init and Deinit run under the base lock and take the data lock
// inside; UpdateActivity, StartWorker and StopWorker take the base lock and
// so must never be called while a data lock is held.
#pragma once

#include "audio/McastStream.h"
#include "base/CLCThread.h"
#include "platform/CEvent.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

enum class AudioWorkerKind
{
    Receiver,
    Sender,
};

class AudioWorker : public CLCThreadUser
{
public:
    // Milliseconds of a monotonic clock.
    using TickSource = std::function<uint64_t()>;

    // Codec ids of the audio streams.
    enum Codec : int
    {
        CodecRaw = 1,  // 16-bit mono PCM
        CodecPcmu = 2, // G.711 mu-law
        CodecG722 = 4,
    };

    // How long StartWorker waits for a previous thread, and StopWorker for
    // the current one.
    static constexpr int kStopTimeoutMs = 3000;

    AudioWorker(AudioWorkerKind kind, int rate);
    ~AudioWorker() override;
    AudioWorker(const AudioWorker&) = delete;
    AudioWorker& operator=(const AudioWorker&) = delete;

    // Thread body.
    int ThreadLoop() override;
    // Under the base lock. The base opens every listed stream without a
    // connection and resets the wake event.
    virtual bool Init();
    // Outside the base lock: one step of the worker. False ends the loop
    // (or asks for a rebuild, see Rebuild).
    virtual bool Wait();
    // Under the base lock. The base closes every open connection.
    virtual bool Deinit();
    // The rate is stored when positive; the codec is stored.
    virtual void SetFormat(int rate, int codec);
    struct StreamEntry
    {
        SPtr<CMcastRx> connection; // none until opened
        uint32_t address = 0;
        int port = 0;
        int refs = 0;
        int samples = 0;
        int codec = 0;
        int rate = 0; // the stream's sampling rate; 0: the worker's
    };
    // Opens one listed stream into entry.connection; the base has nothing
    // to open. False fails Init.
    virtual bool OpenStream(StreamEntry& entry);

    void SetIdleTimeout(int ms);
    void SetVolume(double factor);
    void SetMute(bool on);
    void UpdateActivity(int delta);
    void StartWorker();
    void StopWorker();

    // The new reference count of (address, port).
    int AddStreamRef(uint32_t address, int port, int codec, int samples, int rate = 0);
    // -1 when not listed; else the new count (0: closed and erased).
    int RemoveStreamRef(uint32_t address, int port);
    bool HasStream(uint32_t address, int port);
    void RemoveAllStreams();

    bool IsWorkerRunning();
    int GetActiveCount();
    uint64_t GetIdleDeadline();
    int GetRate();
    int GetCodec();
    double GetVolume();
    bool GetMute();
    const char* ThreadName() const;
    // True while the worker's thread runs (after waiting up to `ms`).
    bool IsThreadAlive(int ms) const { return m_thread.IsRunning(ms); }
    // For tests: the clock of idle deadlines and packet ages.
    void SetTickSource(TickSource tick);

protected:
    // After Wait returned false: true to go on with the loop. The base
    // has nothing to rebuild and ends.
    virtual bool Rebuild() { return false; }
    // Log lines of the body.
    virtual const char* StartText() const;
    virtual const char* StopText() const;

    uint64_t Now() const;
    // Under the base lock: opens what has no connection; false when one
    // fails.
    bool OpenListedStreams();
    // Under the base lock: closes every connection of the list.
    void CloseListedStreams();
    const CLCThread& Thread() const { return m_thread; }

    std::recursive_mutex m_baseLock;
    CEvent m_wake{false};
    std::vector<StreamEntry> m_streams; // guarded by m_baseLock
    int m_rate;                         // guarded by m_baseLock
    int m_codec = CodecPcmu;            // guarded by m_baseLock

    // Ends the thread for good; a derived worker calls it first in its
    // destructor, while its own operations still exist.
    void StopThread();

private:
    const AudioWorkerKind m_kind;
    TickSource m_tick;         // set before the worker runs
    double m_volume = 0.5;     // guarded by m_baseLock
    bool m_mute = false;       // guarded by m_baseLock
    bool m_running = false;    // guarded by m_baseLock
    uint64_t m_deadline = 0;   // guarded by m_baseLock
    int m_idleTimeout = 0;     // guarded by m_baseLock
    int m_active = 0;          // guarded by m_baseLock
    uint64_t m_generation = 0; // guarded by m_baseLock; counts starts
    CLCThread m_thread;
};
