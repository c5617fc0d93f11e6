/*
 * Plays a loaded recording on one display with a decode thread and a presenter thread that share
 * the play state and the call gate. The static builders turn a mode or speed into a command, and
 * Queue passes it to the play state. Start must come before the threads have anything to do; Stop
 * raises the stop flag, wakes and waits for both threads, then closes the gate. An exception in
 * either thread is logged and marks the play state as failed.
 */
#include "receiver/CRcvConnection.h"

#include "base/CLCLogger.h"
#include "receiver/CRcvDisplay.h"
#include "receiver/RcvResult.h"

#include <exception>

namespace
{
constexpr int32_t kMaxJogSpeed = 6400;
constexpr int32_t kStopWaitMs = 2000;
} // namespace

int32_t CRcvConnection::MotionCommand(int32_t mode, int64_t t, RcvCommand* out)
{
    // The command is built in a local, so `out` stays untouched when the mode is unknown. Both jog
    // modes use the playing state; the sign of the speed, 200 or -200, gives the direction.
    RcvCommand c;
    c.m_kind = RcvCommand::Motion;
    c.m_time = t;
    switch (mode)
    {
    case PEMO_MOTION_STOP:
        c.m_state = PEMO_STATE_STOPPED;
        break;
    case PEMO_MOTION_PAUSE:
        c.m_state = PEMO_STATE_PAUSED;
        break;
    case PEMO_MOTION_PLAY:
        c.m_state = PEMO_STATE_PLAYING;
        c.m_speed = 100;
        break;
    case PEMO_MOTION_SLOW_FORWARD:
        c.m_state = PEMO_STATE_SLOW_FORWARD;
        c.m_speed = 50;
        break;
    case PEMO_MOTION_JOG_FORWARD:
        c.m_state = PEMO_STATE_PLAYING;
        c.m_speed = 200;
        break;
    case PEMO_MOTION_JOG_BACKWARD:
        c.m_state = PEMO_STATE_PLAYING;
        c.m_speed = -200;
        break;
    default:
        return RcvIncorrectParameter;
    }
    *out = c;
    return RcvOk;
}

int32_t CRcvConnection::JogCommand(int32_t speed, int64_t t, RcvCommand* out)
{
    if (speed < -kMaxJogSpeed || speed > kMaxJogSpeed)
        return RcvIncorrectParameter;
    RcvCommand c;
    c.m_kind = RcvCommand::Motion;
    c.m_time = t;
    c.m_speed = speed;
    // Speed 0 is a pause, not playing at no speed. Both limits, -6400 and 6400, are accepted.
    c.m_state = speed == 0 ? PEMO_STATE_PAUSED : PEMO_STATE_PLAYING;
    *out = c;
    return RcvOk;
}

// Members are built in the order of their declaration. The decode loop therefore receives a
// reference to m_state before that object exists, and its constructor may only keep it. m_name and
// m_state then read from the finished decode loop, so reordering the members would break this.
CRcvConnection::CRcvConnection(std::shared_ptr<CRcvDisplay> display, std::unique_ptr<RcvDecoderIfc> decoder,
                               std::shared_ptr<RcvTimeSourceIfc> time, const CFfmpegLoader* loader,
                               std::shared_ptr<CRcvClockDomain> domain)
    : m_display(std::move(display)), m_id(m_display->Id()),
      m_decode(std::make_unique<CRcvDecodeLoop>(*m_display, m_state, m_gate, std::move(decoder))),
      m_name(m_decode->GetDisplayName()),
      m_state(m_id, m_decode->GetRange(), m_decode->GetStreamDetails(), m_name, time, std::move(domain)),
      m_presenter(*m_display, m_state, m_gate, m_decode->GetStreamDetails(), time, loader)
{
}

CRcvConnection::~CRcvConnection()
{
    m_stopping = true;
}

int32_t CRcvConnection::Start(int64_t first)
{
    // The state is prepared before either thread exists, so both find the load waiting when they
    // begin.
    m_state.Begin(first);
    std::string decodeName = "pemo-dec-" + std::to_string(m_id);
    std::string presentName = "pemo-pres-" + std::to_string(m_id);
    // If the decode thread fails to start, the presenter is not tried. If the presenter fails,
    // Stop ends the decode thread already running.
    if (m_decodeThread.StartHeld(this, this, &CRcvConnection::DecodeLoop, decodeName.c_str()) != 0 ||
        m_presentThread.StartHeld(this, this, &CRcvConnection::PresentLoop, presentName.c_str()) != 0)
    {
        AppLog().Log(LogLevel::Failure, "display %d: cannot start the connection's threads", m_id);
        Stop();
        return RcvFailed;
    }
    return RcvOk;
}

void CRcvConnection::Stop()
{
    // The flag goes up before anything is woken, so a thread that wakes finds it set.
    m_stopping = true;
    m_state.Halt();
    m_presenter.WakeSinkWait();
    // The threads are waited for one after the other, 2000 ms each, so two stuck threads can hold
    // the caller for about four seconds.
    if (m_decodeThread.Stop("disconnect", kStopWaitMs) == -1)
        AppLog().Log(LogLevel::Failure, "display %d: the decode thread overran its stop", m_id);
    if (m_presentThread.Stop("disconnect", kStopWaitMs) == -1)
        AppLog().Log(LogLevel::Failure, "display %d: the presenter thread overran its stop", m_id);
    // A thread that overran its stop may be inside a callback; it returns
    // from it, and no further one starts.
    m_gate.Close();
}

bool CRcvConnection::IsOwnThread() const
{
    // Stop waits for these two threads, so a caller on one of them would be waiting for itself.
    return m_decodeThread.IsCurrentThread() || m_presentThread.IsCurrentThread();
}

// For a live stream, play from MotionCommand with time 0 passes, and so does JogCommand with speed
// 100 and time 0, since both build the same command. A pause or a time other than 0 is refused.
int32_t CRcvConnection::Queue(const RcvCommand& command)
{
    // A live stream plays forward at 100 % as it arrives: it has no other
    // position or speed to go to.
    if (m_state.IsLive() && !(command.m_kind == RcvCommand::Motion && command.m_time == 0 &&
                              command.m_state == PEMO_STATE_PLAYING && command.m_speed == 100))
        return RcvUnsupported;
    if (m_stopping || !m_state.Queue(command))
        return RcvCannotExecuteNow;
    // Sound is cut on the caller's thread, without waiting for the decode thread to reach the
    // command, and only once the command has been accepted.
    if (CRcvPlayState::MakesSoundStale(command))
        m_presenter.BreakAudioNow();
    return RcvOk;
}

template <class Body> bool CRcvConnection::Barrier(const char* thread, Body&& body)
{
    const char* what = "an unknown exception";
    try
    {
        body();
        return true;
    }
    catch (const std::exception& e)
    {
        // The text belongs to the exception, so it must be logged inside this handler.
        what = e.what();
        AppLog().Log(LogLevel::Failure, "display %d: the %s thread failed (%s); the connection ends", m_id, thread,
                     what);
    }
    catch (...)
    {
        AppLog().Log(LogLevel::Failure, "display %d: the %s thread failed (%s); the connection ends", m_id, thread,
                     what);
    }
    m_state.Fail();
    return false;
}

int CRcvConnection::DecodeLoop()
{
    // The presenter sends the record of the failure.
    return Barrier("decode", [this] { m_decode->Run(m_stopping); }) ? 0 : 1;
}

int CRcvConnection::PresentLoop()
{
    // The first Barrier has marked the state as failed before the record goes out. Sending can
    // throw too, hence the second Barrier, whose result does not matter.
    if (Barrier("presenter", [this] { m_presenter.Run(m_stopping); }))
        return 0;
    // This thread ends: it sends the record of the failure itself.
    Barrier("presenter", [this] { m_presenter.SendStatusNow(); });
    return 1;
}
