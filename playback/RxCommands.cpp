// The receiver proxy's commands.
#include "playback/RxCommands.h"

#include "playback/CPemoReceiver.h"
#include "playback/CPemoReceiverProxy.h"
#include "playback/ProxyEvents.h"

#include <QString>

#include <cstring>
#include <utility>

namespace
{
// Result of every command when the proxy has no wrapper.
constexpr int32_t kNoWrapper = 1;

// Starts a request through `start`, or runs `execute` when the engine has no
// asynchronous entry point for it.
template <class Start, class Execute>
int32_t StartOrRun(CPemoReceiver* rx, uint32_t* request, Start&& start, Execute&& execute)
{
    *request = 0;
    // The request number was set to 0 above, so a caller without a receiver sees both an error and
    // no pending request.
    if (rx == nullptr)
        return kNoWrapper;
    uint32_t id = 0;
    const int32_t result = start(*rx, &id);
    // The entry point is missing in this engine, so the command runs synchronously and its result
    // is final; the request number stays 0.
    if (result == kPemoRcvNotBound)
        return execute();
    // The number is handed out only for a request that was accepted, so a non-zero number always
    // comes with result 0 and stands for an answer still to arrive.
    if (result == 0)
        *request = id;
    return result;
}

// The pointer leads into the optional itself and is valid only as long as that object lives and
// keeps its value. Null means that no time was given, which differs from a given time of 0.
const PemoRcvTime* PointerOf(const std::optional<PemoRcvTime>& time)
{
    return time ? &*time : nullptr;
}

// The answer a synchronous call stands for.
PemoAsyncAnswer Answered(int32_t displayId, uint32_t kind, int32_t result)
{
    // Value initialization zeroes the fields not set below, so an answer for a failed call carries
    // an empty info record.
    PemoAsyncAnswer answer{};
    answer.size = sizeof answer;
    answer.display_id = displayId;
    answer.kind = kind;
    answer.result = result;
    return answer;
}
} // namespace

// The default for commands without an asynchronous form: the work is done before this returns, and
// request number 0 tells the caller that the result is already final.
int32_t CRxCmdBase::Begin(uint32_t* request)
{
    *request = 0;
    return Execute();
}

// Sends a late answer down the same two paths as a synchronous result, so the main window gets the
// same events whichever way the command ran. Commands with their own handler override this.
void CRxCmdBase::OnAnswer(const PemoAsyncAnswer& answer)
{
    if (answer.result == 0)
        OnSuccess();
    else
        OnError(answer.result);
}

CRxCmdBase::CRxCmdBase(CPemoReceiverProxy* proxy, int32_t displayId, const char* name)
    : m_proxy(proxy), m_displayId(displayId), m_name(name)
{
}

void CRxCmdBase::OnError(int32_t result)
{
    // The event carries the name given to the constructor, so that name is what the main window
    // can show for the failed command.
    Post(new ReceiverCommandFailedEvent(result, QString::fromUtf8(m_name), m_displayId));
}

// Null covers both a missing proxy and a proxy without a wrapper; the commands turn either into
// kNoWrapper.
CPemoReceiver* CRxCmdBase::Receiver() const
{
    return m_proxy != nullptr ? m_proxy->GetReceiver() : nullptr;
}

// Takes over the event in both cases: the proxy passes it on, and without a proxy it is deleted
// here so that it does not leak. Callers must not touch it afterwards.
void CRxCmdBase::Post(QEvent* event) const
{
    if (m_proxy != nullptr)
        m_proxy->PostToMainWindow(event);
    else
        delete event;
}

CRxDisconnectDisplay::CRxDisconnectDisplay(CPemoReceiverProxy* proxy, int32_t displayId)
    : CRxCmdBase(proxy, displayId, "DisconnectDisplay")
{
}

int32_t CRxDisconnectDisplay::Execute()
{
    CPemoReceiver* rx = Receiver();
    return rx != nullptr ? rx->DisconnectDisplay(m_displayId) : kNoWrapper;
}

int32_t CRxDisconnectDisplay::Begin(uint32_t* request)
{
    // The first lambda hands the disconnect to the engine as a request; the second is the blocking
    // call used when that entry point is not bound.
    return StartOrRun(
        Receiver(), request, [this](CPemoReceiver& rx, uint32_t* id) { return rx.XAsyncDisconnectDisplay(m_displayId, id); },
        [this] { return Execute(); });
}

void CRxDisconnectDisplay::OnSuccess()
{
    Post(new ReceiverDisconnectedEvent(m_displayId));
}

CRxConnectDisplay::CRxConnectDisplay(CPemoReceiverProxy* proxy, int32_t displayId,
                                     const ConnectDescriptor& descriptor)
    : CRxCmdBase(proxy, displayId, "ConnectDisplay"), m_descriptor(descriptor)
{
}

int32_t CRxConnectDisplay::Execute()
{
    CPemoReceiver* rx = Receiver();
    return rx != nullptr ? rx->ConnectDisplay(m_displayId, &m_descriptor, 0) : kNoWrapper;
}

void CRxConnectDisplay::OnSuccess()
{
    Post(new ReceiverConnectedEvent(m_displayId));
}

CRxLoadRecording::CRxLoadRecording(CPemoReceiverProxy* proxy, int32_t displayId, std::string file,
                                   PemoRcvTime begin, PemoRcvTime end, PemoRcvTime first)
    : CRxCmdBase(proxy, displayId, "LoadRecording"), m_file(std::move(file)), m_begin(begin), m_end(end),
      m_first(first)
{
}

int32_t CRxLoadRecording::Execute()
{
    CPemoReceiver* rx = Receiver();
    if (rx == nullptr)
        return kNoWrapper;
    // A time of 0 means that no limit was given, and the engine is told so with a null pointer
    // instead of a pointer to 0.
    const int32_t result = rx->LoadRecording(m_displayId, m_file.c_str(), m_begin != 0 ? &m_begin : nullptr,
                                             m_end != 0 ? &m_end : nullptr);
    // An engine that only loads from the begin is sought there at once.
    if (result == 0 && m_first != 0)
        rx->ImageAbsolute(m_displayId, m_first);
    // The result is that of the load alone; the outcome of the seek does not change it.
    return result;
}

int32_t CRxLoadRecording::Begin(uint32_t* request)
{
    return StartOrRun(
        Receiver(), request,
        [this](CPemoReceiver& rx, uint32_t* id)
        {
            // The same rule as in Execute: a begin or end of 0 becomes a null pointer.
            const PemoRcvTime* begin = m_begin != 0 ? &m_begin : nullptr;
            const PemoRcvTime* end = m_end != 0 ? &m_end : nullptr;
            // The first position travels with the request, because the load may still be running
            // when this call returns and a separate seek could come too early. If the chosen entry
            // point is not bound, StartOrRun falls back to Execute, which loads and then seeks.
            return m_first != 0 ? rx.XAsyncLoadRecordingAt(m_displayId, m_file.c_str(), begin, end, m_first, id)
                                : rx.XAsyncLoadRecording(m_displayId, m_file.c_str(), begin, end, id);
        },
        [this] { return Execute(); });
}

void CRxLoadRecording::OnSuccess()
{
    Post(new ReceiverLoadedEvent(m_displayId));
}

// The descriptor only borrows its path, so the text is copied into the command, which may run
// after the caller's buffer is gone. A null path becomes an empty one.
CRxLoadRecordingSet::CRxLoadRecordingSet(CPemoReceiverProxy* proxy, int32_t displayId,
                                         const RecordingSetDescriptor& set, PemoRcvTime first)
    : CRxCmdBase(proxy, displayId, "LoadRecordingSet"), m_kind(set.kind),
      m_path(set.path != nullptr ? set.path : ""), m_begin(set.begin), m_end(set.end), m_first(first)
{
}

int32_t CRxLoadRecordingSet::Execute()
{
    CPemoReceiver* rx = Receiver();
    if (rx == nullptr)
        return kNoWrapper;
    RecordingSetDescriptor set;
    // The whole record is zeroed first, so any field not assigned below reaches the engine as 0.
    std::memset(&set, 0, sizeof set);
    set.kind = m_kind;
    // The path points into m_path, which lives as long as the command and therefore through the
    // whole call.
    set.path = m_path.c_str();
    set.begin = m_begin;
    set.end = m_end;
    const int32_t result = rx->LoadRecordingSet(m_displayId, 0, &set);
    // An engine that only loads from the begin is sought there at once.
    if (result == 0 && m_first != 0)
        rx->ImageAbsolute(m_displayId, m_first);
    return result;
}

int32_t CRxLoadRecordingSet::Begin(uint32_t* request)
{
    return StartOrRun(
        Receiver(), request,
        [this](CPemoReceiver& rx, uint32_t* id)
        {
            RecordingSetDescriptor set;
            std::memset(&set, 0, sizeof set);
            set.kind = m_kind;
            set.path = m_path.c_str();
            set.begin = m_begin;
            set.end = m_end;
            // As with a single recording, a first position of 0 selects the plain load, and any
            // other value goes along with the request.
            return m_first != 0 ? rx.XAsyncLoadRecordingSetAt(m_displayId, &set, m_first, id)
                                : rx.XAsyncLoadRecordingSet(m_displayId, &set, id);
        },
        [this] { return Execute(); });
}

void CRxLoadRecordingSet::OnSuccess()
{
    Post(new ReceiverSetLoadedEvent(m_displayId));
}

// The common part of Play, Stop and SlowForward, which differ only in the name reported on failure
// and the mode handed to the engine. A further motion of this kind needs just a constructor.
CRxMotion::CRxMotion(CPemoReceiverProxy* proxy, int32_t displayId, const char* name, int32_t mode,
                     PemoRcvTime time)
    : CRxCmdBase(proxy, displayId, name), m_mode(mode), m_time(time)
{
}

int32_t CRxMotion::Execute()
{
    CPemoReceiver* rx = Receiver();
    return rx != nullptr ? rx->ImageMotion(m_displayId, m_mode, m_time) : kNoWrapper;
}

CRxPlay::CRxPlay(CPemoReceiverProxy* proxy, int32_t displayId, PemoRcvTime time)
    : CRxMotion(proxy, displayId, "Play", PEMO_MOTION_PLAY, time)
{
}

CRxStop::CRxStop(CPemoReceiverProxy* proxy, int32_t displayId, PemoRcvTime time)
    : CRxMotion(proxy, displayId, "Stop", PEMO_MOTION_STOP, time)
{
}

CRxSlowForward::CRxSlowForward(CPemoReceiverProxy* proxy, int32_t displayId, PemoRcvTime time)
    : CRxMotion(proxy, displayId, "SlowForward", PEMO_MOTION_SLOW_FORWARD, time)
{
}

// Failures of this command are reported under the name "Pause". It does not derive from CRxMotion
// because it passes a speed to a different engine call.
CRxJogMotion::CRxJogMotion(CPemoReceiverProxy* proxy, int32_t displayId, PemoRcvTime time, int32_t speed)
    : CRxCmdBase(proxy, displayId, "Pause"), m_time(time), m_speed(speed)
{
}

int32_t CRxJogMotion::Execute()
{
    CPemoReceiver* rx = Receiver();
    return rx != nullptr ? rx->JogMotion(m_displayId, m_speed, m_time) : kNoWrapper;
}

CRxNextFrame::CRxNextFrame(CPemoReceiverProxy* proxy, int32_t displayId)
    : CRxCmdBase(proxy, displayId, "NextFrame")
{
}

int32_t CRxNextFrame::Execute()
{
    CPemoReceiver* rx = Receiver();
    // The last argument, 1 here and 0 in CRxPreviousFrame, is the sole difference between the two
    // frame steps.
    return rx != nullptr ? rx->ImageFrame(m_displayId, 1) : kNoWrapper;
}

CRxPreviousFrame::CRxPreviousFrame(CPemoReceiverProxy* proxy, int32_t displayId)
    : CRxCmdBase(proxy, displayId, "PreviousFrame")
{
}

int32_t CRxPreviousFrame::Execute()
{
    CPemoReceiver* rx = Receiver();
    return rx != nullptr ? rx->ImageFrame(m_displayId, 0) : kNoWrapper;
}

CRxSeekTime::CRxSeekTime(CPemoReceiverProxy* proxy, int32_t displayId, PemoRcvTime time)
    : CRxCmdBase(proxy, displayId, "SeekTime"), m_time(time)
{
}

int32_t CRxSeekTime::Execute()
{
    CPemoReceiver* rx = Receiver();
    // The same engine call brings a freshly loaded recording to its first position in the
    // synchronous load commands.
    return rx != nullptr ? rx->ImageAbsolute(m_displayId, m_time) : kNoWrapper;
}

// The options borrow their dewarping text, and CPlayerWnd passes a pointer into a string that may
// change before the command runs, so the text is copied. The flag records whether there was a text
// at all, since the copy is empty both for null and for an empty text.
CSetVideoProcessingOptions::CSetVideoProcessingOptions(CPemoReceiverProxy* proxy, int32_t displayId,
                                                       const VideoProcessingOptions& options)
    : CRxCmdBase(proxy, displayId, "SetVideoProcessingOptions"), m_options(options),
      m_dewarpText(options.dewarp_text != nullptr ? options.dewarp_text : ""),
      m_hasDewarpText(options.dewarp_text != nullptr)
{
    // Dropping the borrowed pointer keeps the stored options from referring to the caller's
    // memory.
    m_options.dewarp_text = nullptr;
}

int32_t CSetVideoProcessingOptions::Execute()
{
    CPemoReceiver* rx = Receiver();
    if (rx == nullptr)
        return kNoWrapper;
    // The pointer to the command's own text goes into a local copy, so m_options stays free of
    // pointers and null is passed on again as null.
    VideoProcessingOptions options = m_options;
    options.dewarp_text = m_hasDewarpText ? m_dewarpText.c_str() : nullptr;
    return rx->SetVideoProcessingOptions(m_displayId, &options);
}

CRxRecordingInfo::CRxRecordingInfo(CPemoReceiverProxy* proxy, int32_t displayId, std::string file,
                                   std::optional<PemoRcvTime> begin, std::optional<PemoRcvTime> end,
                                   RxAnswerHandler done)
    : CRxCmdBase(proxy, displayId, "GetRecordingInfo"), m_file(std::move(file)), m_begin(begin), m_end(end),
      m_done(std::move(done))
{
}

int32_t CRxRecordingInfo::Execute()
{
    CPemoReceiver* rx = Receiver();
    if (rx == nullptr)
        return kNoWrapper;
    // The record is reset before each run so that nothing from an earlier one remains, and its
    // size is filled in before the engine sees it.
    m_info = ReceiverRecordingInfo{};
    m_info.record_size = sizeof m_info;
    return rx->GetRecordingInfo(m_file.c_str(), &m_info, PointerOf(m_begin), PointerOf(m_end), 0);
}

int32_t CRxRecordingInfo::Begin(uint32_t* request)
{
    // On this path m_info stays unused: the details arrive inside the answer. Execute fills m_info
    // only when the call runs synchronously.
    return StartOrRun(
        Receiver(), request,
        [this](CPemoReceiver& rx, uint32_t* id)
        { return rx.XAsyncRecordingInfo(m_displayId, m_file.c_str(), PointerOf(m_begin), PointerOf(m_end), id); },
        [this] { return Execute(); });
}

// Replaces the base class's split into success and error: both outcomes go to the handler, which
// has to check the result itself, and no event is posted to the main window. An empty handler is
// skipped.
void CRxRecordingInfo::OnAnswer(const PemoAsyncAnswer& answer)
{
    if (m_done)
        m_done(answer);
}

void CRxRecordingInfo::OnSuccess()
{
    // After a synchronous run the answer is built from what Execute stored, so the handler gets
    // the same kind of record as from a real request.
    PemoAsyncAnswer answer = Answered(m_displayId, PEMO_ASYNC_INFO, 0);
    answer.info = m_info;
    OnAnswer(answer);
}

void CRxRecordingInfo::OnError(int32_t result)
{
    // The info part of this answer is all zero, so the handler must look at the result before
    // using it.
    OnAnswer(Answered(m_displayId, PEMO_ASYNC_INFO, result));
}

CRxTestPassword::CRxTestPassword(CPemoReceiverProxy* proxy, int32_t displayId, std::string file,
                                 CSecret password, RxAnswerHandler done)
    : CRxCmdBase(proxy, displayId, "SetRecMaterialPassword"), m_file(std::move(file)),
      m_password(std::move(password)), m_done(std::move(done))
{
}

int32_t CRxTestPassword::Execute()
{
    CPemoReceiver* rx = Receiver();
    // The synchronous call names just the file, while the asynchronous one in Begin also takes the
    // display id.
    return rx != nullptr ? rx->SetRecMaterialPassword(m_file.c_str(), m_password.CStr()) : kNoWrapper;
}

int32_t CRxTestPassword::Begin(uint32_t* request)
{
    return StartOrRun(
        Receiver(), request,
        [this](CPemoReceiver& rx, uint32_t* id)
        { return rx.XAsyncTestPassword(m_displayId, m_file.c_str(), m_password.CStr(), id); },
        [this] { return Execute(); });
}

// As with the recording info, the handler receives success and failure alike, so a refused
// password does not raise the main window's failure event.
void CRxTestPassword::OnAnswer(const PemoAsyncAnswer& answer)
{
    if (m_done)
        m_done(answer);
}

void CRxTestPassword::OnSuccess()
{
    // A password answer has no data besides the result; 0 means that the engine accepted the call.
    OnAnswer(Answered(m_displayId, PEMO_ASYNC_PASSWORD, 0));
}

void CRxTestPassword::OnError(int32_t result)
{
    // The engine's code is passed on unchanged; kNoWrapper can arrive here too when there was no
    // receiver.
    OnAnswer(Answered(m_displayId, PEMO_ASYNC_PASSWORD, result));
}
