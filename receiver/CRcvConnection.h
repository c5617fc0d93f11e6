// A display's connection to one loaded recording: from a successful load to
// the next load, disconnect or deletion. Two threads do its work:
// "pemo-dec-<id>" runs the command queue and the decoder and feeds
// "pemo-pres-<id>", which owns the clock, paces pictures, hands them to the
// frame sink and sends the status records.
//
// Commands are checked on the caller's thread and queued (Queue returns at
// once); they take effect in order on the decode thread. Every callback and
// sink op goes through the connection's call gate, which Stop closes: none
// follows the return of Stop, even from a thread that overran its stop.
//
// Locks: m_lock guards the command queue, the presenter queue and the
// presentation state; it is a leaf, never held while calling the decoder, a
// callback or a sink op.
#pragma once

#include "base/CLCReferenceCounter.h"
#include "base/CLCThread.h"
#include "receiver/RcvClock.h"
#include "receiver/RcvClockDomain.h"
#include "receiver/RcvDecoderIfc.h"
#include "receiver/RcvMotionHandOff.h"
#include "receiver/RcvOsd.h"
#include "receiver/RcvPicture.h"
#include "receiver/include/PemoReceiver.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CFfmpegLoader;
class CRcvConverter;
class CRcvProcessor;
class CRcvDisplay;
struct RcvSinkLedger;

struct RcvCommand
{
    enum Kind
    {
        Load,
        Motion, // ImageMotion and JogMotion: m_state and m_speed
        Seek,   // ImageAbsolute
        Step,   // ImageFrame: m_direction
    };
    Kind m_kind = Load;
    uint32_t m_state = 0;
    int32_t m_speed = 0;
    int64_t m_time = 0; // 0: the current position
    int32_t m_direction = 1;
};

class CRcvConnection : public CLCReferenceCounter, public CLCThreadUser
{
public:
    // Checks a command and builds it: RcvOk, else RcvIncorrectParameter.
    static int32_t MotionCommand(int32_t mode, int64_t t, RcvCommand* out);
    static int32_t JogCommand(int32_t speed, int64_t t, RcvCommand* out);

    // `loader` (null: none) converts pictures for sinks and must outlive
    // the connection. `domain` (null: none): the clock domain of a
    // recording set's connection.
    CRcvConnection(std::shared_ptr<CRcvDisplay> display, std::unique_ptr<RcvDecoderIfc> decoder,
                   std::shared_ptr<RcvTimeSourceIfc> time, const CFfmpegLoader* loader,
                   std::shared_ptr<CRcvClockDomain> domain = nullptr);
    ~CRcvConnection() override;

    // Starts both threads and queues the load: the picture at the range
    // begin, then play at 100 %.
    int32_t Start();
    // Stops both threads and closes the call gate; no callback or sink op
    // of this connection follows. Any thread but the connection's own.
    void Stop();
    // True on one of the connection's threads.
    bool IsOwnThread() const;

    int32_t Queue(const RcvCommand& command);

    // The status as the last record gave it (or would give it now).
    void GetStatus(ReceiverStatus* status, std::string* text) const;
    // The picture shown, null before the first.
    RcvPicturePtr CurrentPicture() const;
    void GetCounters(PemoCounters* counters) const;
    std::string Name() const { return m_name; }
    // For tests: waits until every queued command took effect and a picture
    // it showed is on display; false when `timeoutMs` ran out first.
    bool WaitSettled(int timeoutMs) const;

    int DecodeLoop();
    int PresentLoop();

private:
    struct Item
    {
        enum Kind
        {
            Picture,
            End,
        };
        Kind m_kind = Picture;
        RcvPicturePtr m_picture;
        std::shared_ptr<const std::string> m_text; // the status text while it is shown
        bool m_immediate = false;                  // shown at once, the clock anchored at it
        uint32_t m_state = 0;                      // for an immediate picture: the state it starts
        int32_t m_speed = 0;
        uint32_t m_flags = 0; // End: PEMO_STATUS_END, _BEGIN or _DECODE_ERRORS
        RcvClockKey m_key;    // for an immediate picture: the command that showed it
    };

    // Decode thread.
    void Execute(const RcvCommand& command);
    void ExecuteMotion(const RcvCommand& command);
    void ExecuteSeek(const RcvCommand& command);
    void ExecuteStep(const RcvCommand& command);
    void Fetch();
    // Seeks the decoder and shows the picture at once; false when the
    // decoder failed (flag 8, picture kept).
    bool SeekAndShow(int64_t t, uint32_t state, int32_t speed, uint32_t flags);
    void ShowNow(RcvPicturePtr picture, uint32_t state, int32_t speed, uint32_t flags);
    // Drops the queued pictures and notes that the decoder must go back to
    // the picture shown before it fetches again.
    void Freeze();
    void SetKeyFramesOnly(int32_t speed);
    int64_t Clamp(int64_t t) const;
    // Option flag 2: a presenter queue of one picture and no audio lead.
    bool LowestLatency() const;
    size_t QueueDepth() const;
    int64_t CurrentTimeLocked() const;
    // Starts the clock from `mediaTime` at `speed` now, or from the anchor
    // of the clock domain when another member took the same command just
    // before.
    void AnchorClockLocked(const RcvClockKey& key, int64_t mediaTime, int32_t speed);
    std::shared_ptr<const std::string> TextFor(const RcvPicture& picture);
    // Hands a picture about to be presented to the motion callback.
    void OfferToMotion(const RcvPicture& picture);

    // Presenter thread.
    void Present(const Item& item);
    void SendToSink(const RcvPicturePtr& picture);
    // Sends the audio due within the lead, in 20 ms blocks, while playing
    // forward at 100 %.
    void DeliverAudio();
    // Runs the display's video processing over a picture about to be shown.
    RcvPicturePtr Processed(const RcvPicturePtr& raw, bool shownAtOnce);
    // Tells the sink of a changed view and composes the picture shown again;
    // processes it again when the processing options changed.
    void ShowViewChange();
    // Composes the picture shown again when the sink's target size changed.
    void ShowTargetChange();
    static bool Composed(const PemoFrameSinkOps& sink);
    void SendStatusIfDue(bool force);
    void BuildStatusLocked(ReceiverStatus* status) const;
    bool WaitHeldFrames();

    const std::shared_ptr<CRcvDisplay> m_display;
    const int32_t m_id;
    std::unique_ptr<RcvDecoderIfc> m_decoder; // decode thread only after Start
    static constexpr int64_t kUnknownPosition = std::numeric_limits<int64_t>::min();
    int64_t m_decoderAt = kUnknownPosition; // decode thread: time of the decoder's last picture
    std::vector<std::shared_ptr<const std::string>> m_memberTexts; // decode thread, by member
    RcvClockKey m_executingKey;                                    // decode thread: the command carried out
    int32_t m_keyFramesSpeed = 100;  // decode thread: the speed key-frame decoding was last set for
    uint64_t m_keyFramesSettings = 0; // decode thread: the settings generation it was set with
    CRcvMotionHandOff m_motion;       // decode thread
    const std::shared_ptr<CRcvClockDomain> m_domain;
    const RcvDecoderIfc::Range m_range;
    const RcvDecoderIfc::StreamDetails m_details;
    const std::string m_name;
    std::shared_ptr<RcvTimeSourceIfc> m_time;
    std::shared_ptr<RcvSinkLedger> m_ledger;
    std::unique_ptr<CRcvConverter> m_converter; // presenter thread
    std::unique_ptr<CRcvProcessor> m_processor; // presenter thread
    RcvPicturePtr m_shownRaw;                   // presenter thread: the decoder's picture behind m_shown
    CRcvOsdComposer m_osd;                      // presenter thread

    CLCThread m_decodeThread;
    CLCThread m_presentThread;
    std::atomic<bool> m_stopping{false};

    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed; // any change under m_lock
    std::deque<RcvCommand> m_commands;         // guarded by m_lock
    bool m_executing = false;                  // guarded by m_lock: a command is being carried out
    bool m_presentingImmediate = false;        // guarded by m_lock: taken from the queue, not yet shown
    std::deque<Item> m_queue;                  // guarded by m_lock
    CRcvClock m_clock;                         // guarded by m_lock
    uint32_t m_state = PEMO_STATE_PLAYING;     // guarded by m_lock
    int32_t m_speed = 100;                     // guarded by m_lock
    uint32_t m_flags = 0;                      // guarded by m_lock
    RcvPicturePtr m_shown;                     // guarded by m_lock
    std::string m_shownName;                   // guarded by m_lock
    int32_t m_fetchDirection = 0;              // guarded by m_lock: 0 not fetching
    bool m_reposition = false;                 // guarded by m_lock
    bool m_forceStatus = false;                // guarded by m_lock: a record is due though nothing changed
    int64_t m_repositionTime = 0;              // guarded by m_lock
    bool m_catchingUp = false;                 // guarded by m_lock: behind a domain's anchor
    uint64_t m_lateDrops = 0;                  // guarded by m_lock
    uint64_t m_speedSkips = 0;                 // guarded by m_lock
    uint64_t m_decoded = 0;                    // guarded by m_lock
    uint64_t m_presented = 0;                  // guarded by m_lock
    uint64_t m_sinkWaits = 0;                  // guarded by m_lock
    int64_t m_lastSeekUs = 0;                  // guarded by m_lock
    int64_t m_firstPictureUs = -1;             // guarded by m_lock
    int64_t m_startUs = 0;                     // guarded by m_lock
    int64_t m_seekStartUs = -1;                // guarded by m_lock
    std::atomic<int64_t> m_decodeCpuUs{0};
    std::atomic<int64_t> m_presentCpuUs{0};

    uint64_t m_seenSettings = 0;             // presenter thread: the settings generation last shown
    PemoTarget m_composedTarget{};           // presenter thread: the target of the last frame sent
    std::deque<RcvAudioBlock> m_audio;       // guarded by m_lock: blocks read, in time order
    std::vector<RcvAudioBlock> m_audioTaken; // decode thread
    std::vector<int16_t> m_audioOut;         // presenter thread: resampled, not yet sent
    double m_audioPhase = 0;                 // presenter thread: source position carried between blocks

    // Status pacing, presenter thread.
    bool m_sentAny = false;
    ReceiverStatus m_lastSent{};
    std::string m_lastSentText;
    int64_t m_lastSentUs = 0;

    // The call gate: callbacks and sink ops in flight, closed by Stop.
    std::mutex m_gateLock;
    std::condition_variable m_gateIdle;
    uint32_t m_callsInFlight = 0; // guarded by m_gateLock
    bool m_gateClosed = false;    // guarded by m_gateLock
    bool EnterGate();
    void LeaveGate();
};
