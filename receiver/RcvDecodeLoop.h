// The decode loop of a connection ("pemo-dec-<id>"): carries out the
// commands in order and runs the decoder, feeding the presenter through the
// play state. Everything here but the play state is this thread's own.
#pragma once

#include "receiver/RcvClockDomain.h"
#include "receiver/RcvDecoderIfc.h"
#include "receiver/RcvMotionHandOff.h"
#include "receiver/RcvPlayState.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

class CRcvCallGate;
class CRcvDisplay;

class CRcvDecodeLoop
{
public:
    CRcvDecodeLoop(CRcvDisplay& display, CRcvPlayState& state, CRcvCallGate& gate,
                   std::unique_ptr<RcvDecoderIfc> decoder);
    ~CRcvDecodeLoop();

    // Before the thread starts: what the decoder says of its recording.
    RcvDecoderIfc::Range GetRange() const { return m_decoder->GetRange(); }
    RcvDecoderIfc::StreamDetails GetStreamDetails() const { return m_decoder->GetStreamDetails(); }
    std::string GetDisplayName() const { return m_decoder->GetDisplayName(0); }

    // The thread's body, until `stopping`.
    void Run(const std::atomic<bool>& stopping);
    // Option flag 2: a presenter queue of one picture and no audio lead.
    static size_t QueueDepth(bool lowestLatency);

private:
    void Execute(const RcvCommand& command);
    void ExecuteMotion(const RcvCommand& command);
    void ExecuteSeek(const RcvCommand& command);
    void ExecuteStep(const RcvCommand& command);
    void Fetch();
    // Seeks the decoder and shows the picture at once; false when the
    // decoder failed (flag 8, picture kept).
    bool SeekAndShow(int64_t t, uint32_t state, int32_t speed, uint32_t flags);
    void ShowNow(RcvPicturePtr picture, uint32_t state, int32_t speed, uint32_t flags);
    // How the decoder reads at `speed`: key pictures only, and the short
    // ring of kept pictures in forward play.
    void SetKeyFramesOnly(int32_t speed);
    std::shared_ptr<const std::string> TextFor(const RcvPicture& picture);
    // The connection stops: what the decoder answers now is no outcome.
    bool Stopping() const { return m_stopping != nullptr && m_stopping->load(std::memory_order_relaxed); }
    // Hands a picture about to be presented to the motion callback.
    void OfferToMotion(const RcvPicture& picture);

    static constexpr int64_t kUnknownPosition = std::numeric_limits<int64_t>::min();

    CRcvDisplay& m_display;
    CRcvPlayState& m_state;
    CRcvCallGate& m_gate;
    const int32_t m_id;
    std::unique_ptr<RcvDecoderIfc> m_decoder;
    const std::atomic<bool>* m_stopping = nullptr; // set by Run
    int64_t m_decoderAt = kUnknownPosition; // time of the decoder's last picture
    std::vector<std::shared_ptr<const std::string>> m_memberTexts; // by member
    RcvClockKey m_executingKey;       // the command carried out
    int32_t m_keyFramesSpeed = 100;   // the speed key-frame decoding was last set for
    uint64_t m_keyFramesSettings = 0; // the settings generation it was set with
    CRcvCpuSampling m_cpuSampling;
    CRcvMotionHandOff m_motion;
    std::vector<RcvAudioBlock> m_audioTaken;
};
