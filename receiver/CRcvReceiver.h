// The object behind a receiver handle: its displays, the registry of open
// loops, the password store and the application log that forwards to the
// program. The entry points find it by handle and call it; each call is
// checked here and answered with a receiver result code.
//
// Locks: m_displaysLock (shared) guards the display table; it is taken
// exclusively only to insert, remove or mark closing, and display threads are
// stopped outside it. The registry locks itself and is never called under an
// engine lock.
#pragma once

#include "receiver/CRcvDisplay.h"
#include "receiver/RcvClockDomain.h"
#include "receiver/RcvPasswordStore.h"
#include "receiver/RcvRecordingInfo.h"
#include "receiver/include/PemoReceiver.h"
#include "storage/CMFCRecordings.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

class CFfmpegLoader;
class CRcvLogForwarder;
class CRcvReceiver;

// Opens a recording by name on the caller's thread and gives its decoder:
// RcvOk, or RcvUnknownRecording, RcvAccessDenied, RcvUnsupported,
// RcvCommandFailed, RcvLowLevelError. `begin` and `end` are file times, 0
// for an open end.
using RcvDecoderFactory =
    std::function<int32_t(CRcvReceiver& receiver, const std::string& name, int64_t begin, int64_t end,
                          std::unique_ptr<RcvDecoderIfc>* decoder)>;

class CRcvReceiver
{
public:
    CRcvReceiver(uint32_t number, PemoLogCallback logCallback);
    ~CRcvReceiver();
    CRcvReceiver(const CRcvReceiver&) = delete;
    CRcvReceiver& operator=(const CRcvReceiver&) = delete;

    uint32_t Number() const { return m_number; }
    CMFCRecordings& Recordings() { return *m_recordings; }
    // A counted reference to the registry, for what may outlive the
    // receiver (the readers of display threads).
    std::shared_ptr<CMFCRecordings> SharedRecordings() const { return m_recordings; }
    CRcvPasswordStore& Passwords() { return m_passwords; }
    // Recording information answered in the last minute; its texts stay
    // valid until the receiver is deleted.
    CRcvInfoCache& InfoCache() { return m_infoCache; }

    // Deletes every display, wipes the passwords and closes the loops; the
    // last call on the receiver.
    void Shutdown();

    int32_t AddDisplay(int32_t id, const void* target, uint32_t kind);
    int32_t DelDisplay(int32_t id);
    // Null for an unknown or closing id.
    std::shared_ptr<CRcvDisplay> FindDisplay(int32_t id) const;

    int32_t GetOptFlags(int32_t id, uint32_t* flags, uint32_t* mask) const;
    int32_t SetOptFlags(int32_t id, uint32_t flags);
    int32_t SetZoom(int32_t id, double zoom, int32_t offX, int32_t offY);
    int32_t SetOverlayFormat(int32_t id, const OverlaySettings* settings);
    int32_t SetOverlayText(int32_t id, const char* list, uint32_t length);
    int32_t SetVideoProcessingOptions(int32_t id, const VideoProcessingOptions* options);
    int32_t SetAudioStreamId(int32_t id, int32_t stream);
    int32_t SetOverlayCallback(int32_t id, PemoOverlayCallback callback, void* user);
    int32_t SetMotionCallback(int32_t id, PemoMotionCallback callback, void* user);
    int32_t SetPlaybackNotify(int32_t id, PemoNotifyCallback callback, void* user);

    // Loads: the display's connection ends, the recording opens on this
    // thread, and a new connection plays it from its begin.
    int32_t LoadRecording(int32_t id, const char* file, const int64_t* begin, const int64_t* end);
    // The same as a job on the display's job thread (PemoAsyncAnswer):
    // RcvOk with `*request` set once queued. `self` is this receiver's
    // counted reference, which the job holds while it runs. The recording
    // opens on the picture at `first` (0: its begin).
    static int32_t AsyncLoadRecording(const std::shared_ptr<CRcvReceiver>& self, int32_t id, const char* file,
                                      const int64_t* begin, const int64_t* end, uint32_t* request,
                                      int64_t first = 0);
    // Any other request, for the information side: `work` runs on the job
    // thread under the display's request generation.
    static int32_t AsyncRequest(const std::shared_ptr<CRcvReceiver>& self, int32_t id, uint32_t kind,
                                std::string file, CRcvDisplayJobs::Work work, uint32_t* request);
    // From a job under `generation`: the display's connection ends unless
    // a later request came.
    int32_t DisconnectIf(int32_t id, uint64_t generation);
    // A recording set's connection passes the clock domain of its range.
    int32_t LoadDecoder(int32_t id, std::unique_ptr<RcvDecoderIfc> decoder,
                        std::shared_ptr<CRcvClockDomain> domain = nullptr);
    // The same from a job under `generation`: PEMO_ASYNC_CANCELLED once a
    // later request came. The connection opens on the picture at `first`
    // (0: the begin).
    int32_t LoadDecoderIf(int32_t id, uint64_t generation, std::unique_ptr<RcvDecoderIfc> decoder,
                          std::shared_ptr<CRcvClockDomain> domain = nullptr, int64_t first = 0);
    // The clock domain shared by the recording sets over [begin, end] as
    // their descriptors give it.
    std::shared_ptr<CRcvClockDomain> ClockDomain(int64_t begin, int64_t end) { return m_clockDomains.Get(begin, end); }
    int32_t DisconnectDisplay(int32_t id);
    int32_t ImageMotion(int32_t id, int32_t mode, int64_t t);
    int32_t JogMotion(int32_t id, int32_t speed, int64_t t);
    int32_t ImageFrame(int32_t id, int32_t direction);
    int32_t ImageAbsolute(int32_t id, int64_t t);
    int32_t GetStatus(int32_t id, ReceiverStatus* status);
    int32_t GetCounters(int32_t id, PemoCounters* counters);
    int32_t LogDiagnostics(int32_t id);
    // For tests: waits until the display's commands took effect; false
    // when nothing is loaded or `timeoutMs` ran out.
    bool WaitSettled(int32_t id, int timeoutMs);
    // The lowest id whose connection shows `file`, else 0.
    int32_t FindConnectedDisplay(const std::string& file) const;

    // For tests and the engine's own parts: how recordings open and what
    // the connections' clocks run on. Set before the first load.
    void SetDecoderFactory(RcvDecoderFactory factory);
    // How recordings open now (recording sets open their members by it).
    RcvDecoderFactory DecoderFactory() const
    {
        std::scoped_lock lock(m_partsLock);
        return m_decoderFactory;
    }
    void SetTimeSource(std::shared_ptr<RcvTimeSourceIfc> time);
    // The FFmpeg binding pictures are converted and snapshots made with:
    // the process's loader unless set (null: none). It must outlive the
    // receiver and every frame it made.
    void SetLoader(const CFfmpegLoader* loader);
    const CFfmpegLoader* Loader() const;

    // The picture shown as a packed bitmap (format 1): bytes written, the
    // size needed for size 0 and no buffer, -1 without a picture, -2 for a
    // buffer too small, -11 for a bad argument or an unknown display.
    int32_t GetSnapshot(int32_t id, int32_t size, void* buffer, int32_t format);

    // The rate of the audio blocks (PemoRcvXSetAudioFormat), 32000 unless set.
    int32_t SetAudioRate(int32_t rateHz);
    int32_t AudioRate() const { return m_audioRate->load(std::memory_order_relaxed); }
    // The same, counted, for the displays' threads.
    std::shared_ptr<const std::atomic<int32_t>> SharedAudioRate() const { return m_audioRate; }

    // Logs, at level 0, the first call of an entry point the program never
    // makes.
    void NoteUnimplemented(const char* name);

    // What a caller's thread may spend in a call (microseconds of the
    // receiver's time source); a call over its budget is logged, and its
    // answer is what the call did (a slow disconnect has still ended the
    // connection).
    static constexpr int64_t kCommandBudgetUs = 5000;
    static constexpr int64_t kDisconnectBudgetUs = 500000;
    static constexpr int64_t kSnapshotBudgetUs = 30000;
    static constexpr int64_t kLoadBudgetUs = 2000000;

private:
    template <class Change> int32_t ChangeSettings(int32_t id, Change&& change);
    int32_t OpenAndLoad(int32_t id, const char* file, const int64_t* begin, const int64_t* end);
    std::shared_ptr<RcvTimeSourceIfc> TimeSource() const;
    int64_t NowUs() const;
    // Logs a call that took longer than its budget; true when it did.
    bool Overran(const char* call, int32_t id, int64_t startUs, int64_t budgetUs) const;
    int32_t QueueCommand(int32_t id, int32_t checked, const RcvCommand& command);

    const uint32_t m_number;
    SPtr<CRcvLogForwarder> m_log;
    const std::shared_ptr<CMFCRecordings> m_recordings;
    CRcvPasswordStore m_passwords;
    CRcvInfoCache m_infoCache;
    CRcvClockDomains m_clockDomains;

    mutable std::shared_mutex m_displaysLock;
    std::map<int32_t, std::shared_ptr<CRcvDisplay>> m_displays; // guarded by m_displaysLock
    bool m_closing = false;                                     // guarded by m_displaysLock

    const std::shared_ptr<std::atomic<int32_t>> m_audioRate;
    mutable std::mutex m_partsLock;
    RcvDecoderFactory m_decoderFactory;       // guarded by m_partsLock
    std::shared_ptr<RcvTimeSourceIfc> m_time; // guarded by m_partsLock
    const CFfmpegLoader* m_loader = nullptr;  // guarded by m_partsLock
    bool m_loaderSet = false;                 // guarded by m_partsLock

    std::mutex m_unimplementedLock;
    std::map<std::string, bool> m_unimplementedSeen; // guarded by m_unimplementedLock
};

// The process-wide audio sink (PemoRcvSetAudioSink): every display of every
// receiver delivers its blocks through it; a change waits for the calls of
// the old one.
CRcvCallbackGate<PemoAudioCallback>& RcvAudioSinkGate();

// The process's receivers by handle. A handle is a number that is never
// reused within the process, so a stale one finds nothing.
PemoRcvHandle RcvReserveHandle();
void RcvRegisterReceiver(PemoRcvHandle handle, std::shared_ptr<CRcvReceiver> receiver);
// Null for an unknown or deleted handle.
std::shared_ptr<CRcvReceiver> RcvReceiverFromHandle(PemoRcvHandle handle);
// Takes the receiver out of the table; null when unknown.
std::shared_ptr<CRcvReceiver> RcvUnregisterReceiver(PemoRcvHandle handle);
