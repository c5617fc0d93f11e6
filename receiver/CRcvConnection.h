// A display's connection to one loaded recording: from a successful load to
// the next load, disconnect or deletion. Three parts do its work:
// - the play state (RcvPlayState.h): the commands waiting, the pictures on
//   their way, the clock, state, speed, flags and counters, under one lock;
// - the decode loop (RcvDecodeLoop.h) on "pemo-dec-<id>": the commands in
//   order and the decoder;
// - the presenter (RcvPresenter.h) on "pemo-pres-<id>": pacing, processing,
//   the frame sink, audio and the status records.
//
// Commands are checked on the caller's thread and queued (Queue returns at
// once); they take effect in order on the decode thread. Every callback and
// sink op passes the connection's call gate, which Stop closes: none
// follows the return of Stop, even from a thread that overran its stop.
//
// The engine's lock order, every lock with what it guards, is written in
// receiver/README.md ("Lock order").
#pragma once

#include "base/CLCReferenceCounter.h"
#include "base/CLCThread.h"
#include "receiver/RcvCallGate.h"
#include "receiver/RcvClock.h"
#include "receiver/RcvClockDomain.h"
#include "receiver/RcvDecodeLoop.h"
#include "receiver/RcvDecoderIfc.h"
#include "receiver/RcvPlayState.h"
#include "receiver/RcvPresenter.h"
#include "receiver/include/PemoReceiver.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class CFfmpegLoader;
class CRcvDisplay;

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

    // Starts both threads and queues the load: the picture at `first` (0:
    // the range begin), then play at 100 %.
    int32_t Start(int64_t first = 0);
    // Stops both threads and closes the call gate; no callback or sink op
    // of this connection follows. Any thread but the connection's own.
    void Stop();
    // True on one of the connection's threads.
    bool IsOwnThread() const;

    // RcvOk; RcvUnsupported for a live stream's commands other than play
    // at 100 % from where it is; RcvCannotExecuteNow once stopping.
    int32_t Queue(const RcvCommand& command);

    // The status as the last record gave it (or would give it now).
    void GetStatus(ReceiverStatus* status, std::string* text) const { m_state.GetStatus(status, text); }
    // The picture shown, null before the first.
    RcvPicturePtr CurrentPicture() const { return m_state.CurrentPicture(); }
    void GetCounters(PemoCounters* counters) const { m_state.GetCounters(counters); }
    std::string Name() const { return m_name; }
    // For tests: waits until every queued command took effect and a picture
    // it showed is on display; false when `timeoutMs` ran out first.
    bool WaitSettled(int timeoutMs) const { return m_state.WaitSettled(timeoutMs); }

    int DecodeLoop();
    int PresentLoop();

private:
    // Runs a thread's `body`; anything it throws ends the connection with
    // flag 8 and is logged. False when it threw.
    template <class Body> bool Barrier(const char* thread, Body&& body);

    const std::shared_ptr<CRcvDisplay> m_display;
    const int32_t m_id;
    CRcvCallGate m_gate;
    std::atomic<bool> m_stopping{false};
    // Built in this order: the decode loop first, since the play state and
    // the presenter take what its decoder says of the recording.
    std::unique_ptr<CRcvDecodeLoop> m_decode;
    const std::string m_name;
    CRcvPlayState m_state;
    CRcvPresenter m_presenter;

    CLCThread m_decodeThread;
    CLCThread m_presentThread;
};
