// The presenter of a connection ("pemo-pres-<id>"): takes each picture from
// the play state when the clock reaches it, runs the display's video
// processing, hands frames to the sink, sends the audio blocks and the
// status records. Everything here is this thread's own but the play state
// and what m_audioSendLock guards, which a caller's thread also reaches as
// it gives a command that makes the sound stale (receiver/README.md, "Lock
// order").
#pragma once

#include "receiver/RcvDecoderIfc.h"
#include "receiver/RcvOsd.h"
#include "receiver/RcvPlayState.h"
#include "receiver/include/PemoReceiver.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

class CFfmpegLoader;
class CRcvCallGate;
class CRcvConverter;
class CRcvDisplay;
class CRcvProcessor;
struct RcvSinkLedger;

class CRcvPresenter
{
public:
    CRcvPresenter(CRcvDisplay& display, CRcvPlayState& state, CRcvCallGate& gate,
                  const RcvDecoderIfc::StreamDetails& details, std::shared_ptr<RcvTimeSourceIfc> time,
                  const CFfmpegLoader* loader);
    ~CRcvPresenter();

    // The thread's body, until `stopping`.
    void Run(const std::atomic<bool>& stopping);
    // Wakes a presenter waiting for the sink to release a frame.
    void WakeSinkWait();
    // Sends the record as it stands now; on the presenter's thread.
    void SendStatusNow() { SendStatusIfDue(true); }
    // A command made the sound handed out stale (the play state's break
    // count moved): tells the sink now, on the caller's thread, rather than
    // at the presenter's next pass, so that it stops playing it at once.
    void BreakAudioNow();

private:
    void Present(const RcvPresentItem& item);
    void SendToSink(const RcvPicturePtr& picture);
    bool WaitHeldFrames(const std::atomic<bool>& stopping);
    // Sends the audio due within the lead, in 20 ms blocks, while playing
    // forward at 100 %.
    void DeliverAudio();
    // Drops the sound not sent yet and tells the sink (once) that what it
    // was given is stale.
    void BreakAudio();
    // Tells the sink that the sound given is stale, once since the last
    // block; when another thread is calling the sink for this display, it
    // tells it when its call returns, so the caller never waits.
    void SendAudioBreak();
    // After a call of the sink by this thread: sends the breaks asked for
    // meanwhile, then lets other threads call.
    void EndAudioCalls();
    // Runs the display's video processing over a picture about to be shown.
    RcvPicturePtr Processed(const RcvPicturePtr& raw, bool shownAtOnce);
    // Tells the sink of a changed view and composes the picture shown again;
    // processes it again when the processing options changed.
    void ShowViewChange();
    // Composes the picture shown again when the sink's target size changed.
    void ShowTargetChange();
    static bool Composed(const PemoFrameSinkOps& sink);
    void SendStatusIfDue(bool force);

    CRcvDisplay& m_display;
    CRcvPlayState& m_state;
    CRcvCallGate& m_gate;
    const int32_t m_id;
    const RcvDecoderIfc::StreamDetails m_details;
    const std::shared_ptr<RcvTimeSourceIfc> m_time;
    const std::shared_ptr<RcvSinkLedger> m_ledger;
    const std::atomic<bool>* m_stopping = nullptr;
    std::unique_ptr<CRcvConverter> m_converter;
    std::unique_ptr<CRcvProcessor> m_processor;
    RcvPicturePtr m_shownRaw; // the decoder's picture behind the one shown
    CRcvOsdComposer m_osd;
    uint64_t m_seenSettings = 0;   // the settings generation last shown
    PemoTarget m_composedTarget{}; // the target of the last frame sent
    std::vector<int16_t> m_audioOut; // resampled, not yet sent
    double m_audioPhase = 0;         // source position carried between blocks
    uint64_t m_audioBreaks = 0;      // the play state's break count last seen
    // Sending sound and telling the sink it is stale take turns, one
    // thread calling the sink at a time, in order: a caller's thread tells
    // it as a command is given (BreakAudioNow). The lock is never held
    // while the sink runs.
    std::mutex m_audioSendLock;
    std::condition_variable m_audioCallsEnded;
    // Guarded by m_audioSendLock:
    bool m_audioSent = false;    // a block went out since the last break
    bool m_audioCalling = false; // a thread is calling the sink for this display
    bool m_audioBreakOwed = false; // a break asked for while it was
    bool m_audioStarted = false;     // sound was taken since the last break
    int64_t m_audioNext = 0;         // media time of the next sample of the run

    CRcvCpuSampling m_cpuSampling;

    // Status pacing.
    CRcvPlayState::Pacing m_pacing;
    ReceiverStatus m_lastSent{};
    std::string m_lastSentText;
    int64_t m_lastSentUs = 0;
};
