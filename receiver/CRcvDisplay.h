// One display of the receiver: from AddDisplayEx to DelDisplay. It keeps the
// display's settings, its frame sink and its callback slots, and owns the
// connection to a loaded recording.
//
// Locks: m_control (command queue side, connection pointer) is taken by the
// calling threads; the settings snapshot is swapped under m_settingsLock and
// read without waiting by the presenter. No lock is held while a callback or
// a sink op runs.
#pragma once

#include "base/SPtr.h"
#include "receiver/CRcvConnection.h"
#include "receiver/RcvCallbackGate.h"
#include "receiver/RcvDisplayJobs.h"
#include "receiver/RcvDisplaySettings.h"
#include "receiver/include/PemoReceiver.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class CFfmpegLoader;
class CRcvReceiver;
struct RcvSinkLedger;

class CRcvDisplay : public std::enable_shared_from_this<CRcvDisplay>
{
public:
    // `sink` null: headless.
    CRcvDisplay(CRcvReceiver& receiver, int32_t id, const PemoFrameSinkOps* sink);
    ~CRcvDisplay();
    CRcvDisplay(const CRcvDisplay&) = delete;
    CRcvDisplay& operator=(const CRcvDisplay&) = delete;

    int32_t Id() const { return m_id; }
    bool HasSink() const { return m_hasSink; }
    const PemoFrameSinkOps& Sink() const { return m_sink; }
    // The receiver's audio block rate now; any thread, also after the
    // receiver is gone.
    int32_t AudioRate() const { return m_audioRate->load(std::memory_order_relaxed); }

    std::shared_ptr<const RcvDisplaySettings> Settings() const;
    // Copies the settings, lets `change` edit the copy and publishes it.
    template <class Change> void ChangeSettings(Change&& change)
    {
        std::scoped_lock lock(m_settingsLock);
        auto copy = std::make_shared<RcvDisplaySettings>(*m_settings);
        change(*copy);
        m_settings = std::move(copy);
        m_settingsGeneration.fetch_add(1, std::memory_order_release);
    }
    uint64_t SettingsGeneration() const { return m_settingsGeneration.load(std::memory_order_acquire); }

    CRcvCallbackGate<PemoNotifyCallback>& NotifyGate() { return m_notify; }
    CRcvCallbackGate<PemoMotionCallback>& MotionGate() { return m_motion; }

    std::shared_ptr<RcvSinkLedger> Ledger() const { return m_ledger; }

    // Asynchronous requests (include/PemoReceiver.h, PemoAsyncAnswer): runs
    // `work` on the display's job thread and answers through the notify
    // gate. RcvOk with `*request` set, or RcvCannotExecuteNow from the
    // display's own threads or once it is deleted.
    int32_t SubmitJob(uint32_t kind, std::string file, CRcvDisplayJobs::Work work, uint32_t* request);
    // For a job running under `generation`: as Connect and Disconnect, but
    // PEMO_ASYNC_CANCELLED, leaving the display alone, once a later request
    // superseded it. The connection opens on the picture at `first` (0: the
    // begin).
    int32_t ConnectIf(uint64_t generation, std::unique_ptr<RcvDecoderIfc> decoder,
                      std::shared_ptr<RcvTimeSourceIfc> time, const CFfmpegLoader* loader,
                      std::shared_ptr<CRcvClockDomain> domain = nullptr, int64_t first = 0);
    int32_t DisconnectIf(uint64_t generation);
    bool IsCurrentJob(uint64_t generation) const { return m_jobs.IsCurrent(generation); }

    // Ends the connection (if any) and starts one over `decoder`, in the
    // clock domain `domain` (null: its own clock), converting pictures with
    // `loader` (which outlives the connection). RcvOk, or
    // RcvCannotExecuteNow from the display's own threads.
    int32_t Connect(std::unique_ptr<RcvDecoderIfc> decoder, std::shared_ptr<RcvTimeSourceIfc> time,
                    const CFfmpegLoader* loader, std::shared_ptr<CRcvClockDomain> domain = nullptr);
    // Both supersede the display's asynchronous requests.
    // Ends the connection: no callback or sink op of it follows; the sink
    // is cleared. RcvOk also when idle; RcvCannotExecuteNow from the
    // display's own threads.
    int32_t Disconnect();
    // RcvNoImageMedia when nothing is loaded.
    int32_t Queue(const RcvCommand& command);
    SPtr<CRcvConnection> Connection() const;
    // True on one of the display's own threads (or inside its callbacks).
    bool IsOwnThread() const;

    // Once, when the display is deleted: disconnects, closes the callback
    // slots and makes the sink's last call.
    void Detach();

private:
    // Under m_serial.
    void DisconnectLocked();
    // Under m_serial: a new connection over `decoder`.
    int32_t ConnectLocked(std::unique_ptr<RcvDecoderIfc> decoder, std::shared_ptr<RcvTimeSourceIfc> time,
                          const CFfmpegLoader* loader, std::shared_ptr<CRcvClockDomain> domain,
                          int64_t first = 0);

    // Counted: the display lives on in a connection whose thread overran
    // its stop, and never refers to the receiver itself.
    const std::shared_ptr<const std::atomic<int32_t>> m_audioRate;
    const int32_t m_id;
    const bool m_hasSink;
    PemoFrameSinkOps m_sink{};
    bool m_detached = false; // guarded by m_settingsLock
    std::shared_ptr<RcvSinkLedger> m_ledger;

    // Serialises loads, disconnects and deletion of this display; held while
    // a connection starts and stops (and the sink's clear runs), never by
    // the connection's threads or callbacks.
    std::mutex m_serial;
    mutable std::mutex m_control;
    SPtr<CRcvConnection> m_connection; // guarded by m_control

    mutable std::mutex m_settingsLock;
    std::shared_ptr<const RcvDisplaySettings> m_settings; // guarded by m_settingsLock
    std::atomic<uint64_t> m_settingsGeneration{0};

    CRcvCallbackGate<PemoNotifyCallback> m_notify;
    CRcvCallbackGate<PemoMotionCallback> m_motion;
    // Last: closed by Detach before anything else of the display goes.
    CRcvDisplayJobs m_jobs;
};
