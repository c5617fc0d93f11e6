// The display frame's receiver over the proxy and its wrapper.
#include "playback/CProxyDisplayEngine.h"

#include "media/OverlaySettings.h"
#include "playback/CPemoReceiver.h"
#include "playback/CPemoReceiverProxy.h"

namespace
{
// The library's answer when no receiver exists ("Operation failed").
constexpr int kNoReceiver = 1;
// The size of the library's password buffer.
constexpr uint32_t kPasswordBuffer = 511;
} // namespace

// Asks the proxy afresh instead of remembering an answer. The direct calls below do the same, each
// fetching the pointer once and testing it before use.
bool CProxyDisplayEngine::HasReceiver() const
{
    return m_proxy.GetReceiver() != nullptr;
}

void CProxyDisplayEngine::RequestRecordingInfo(int displayId, const std::string& file,
                                               std::optional<PemoRcvTime> begin, std::optional<PemoRcvTime> end,
                                               AnswerHandler done)
{
    // The handler is moved into the proxy, so this object keeps no record of open requests. The
    // answer comes back later through TakeAnswer, which also just passes it on.
    m_proxy.RecordingInfo(displayId, file, begin, end, std::move(done));
}

void CProxyDisplayEngine::RequestPasswordTest(int displayId, const std::string& file, const CSecret& password,
                                              AnswerHandler done)
{
    m_proxy.TestPassword(displayId, file, password, std::move(done));
}

void CProxyDisplayEngine::TakeAnswer(const PemoAsyncAnswer& answer)
{
    m_proxy.TakeAnswer(answer);
}

int CProxyDisplayEngine::GetRecordingInfo(const std::string& file, ReceiverRecordingInfo* info,
                                          const PemoRcvTime* begin, const PemoRcvTime* end)
{
    CPemoReceiver* r = m_proxy.GetReceiver();
    // Without a receiver `info` is left as the caller had it, and the code returned is nonzero
    // like any failure.
    return r != nullptr ? r->GetRecordingInfo(file.c_str(), info, begin, end, 0) : kNoReceiver;
}

int CProxyDisplayEngine::GetRecMaterialPassword(const std::string& file, CSecret& password)
{
    CPemoReceiver* r = m_proxy.GetReceiver();
    if (r == nullptr)
        return kNoReceiver;
    // One byte longer than the length passed on and zero-filled: a password of the full 511
    // characters still leaves the byte at index 511 as its terminator.
    char buffer[kPasswordBuffer + 1] = {};
    int rc = r->GetRecMaterialPassword(file.c_str(), buffer, kPasswordBuffer);
    // Assigned on success only; after a failure `password` keeps what it held before.
    if (rc == 0)
        password.Assign(buffer);
    // Runs on success and failure alike, since the stack buffer may hold password text in either
    // case. It has to stay ahead of the return.
    WipeBytes(buffer, sizeof buffer);
    return rc;
}

bool CProxyDisplayEngine::HasRecMaterialPassword(const std::string& file)
{
    CPemoReceiver* r = m_proxy.GetReceiver();
    // Code 0 from the library means that a password is held. Other codes, and a missing receiver,
    // both read as "no".
    return r != nullptr && r->HasRecMaterialPassword(file.c_str()) == 0;
}

int CProxyDisplayEngine::SetRecMaterialPassword(const std::string& file, const CSecret& password)
{
    CPemoReceiver* r = m_proxy.GetReceiver();
    if (r == nullptr)
        return kNoReceiver;
    return r->SetRecMaterialPassword(file.c_str(), password.CStr());
}

int CProxyDisplayEngine::ForgetRecMaterialPassword(const std::string& file)
{
    CPemoReceiver* r = m_proxy.GetReceiver();
    if (r == nullptr)
        return kNoReceiver;
    // Shares the receiver call with SetRecMaterialPassword; the null pointer in place of a text is
    // what marks the request to forget.
    return r->SetRecMaterialPassword(file.c_str(), nullptr);
}

int CProxyDisplayEngine::SetPlaybackNotify(int displayId, PemoNotifyCallback callback, void* user)
{
    CPemoReceiver* r = m_proxy.GetReceiver();
    // `user` comes back in the status callback as the player, so the player has to outlive its
    // registration.
    return r != nullptr ? r->SetPlaybackNotify(displayId, callback, user) : kNoReceiver;
}

int CProxyDisplayEngine::AddDisplaySink(int displayId, const PemoFrameSinkOps* sink)
{
    CPemoReceiver* r = m_proxy.GetReceiver();
    // Only the table's address is passed. The window keeps the table as a member and has the
    // display released through DelDisplay before it goes away.
    return r != nullptr ? r->AddDisplayEx(displayId, sink, PEMO_TARGET_SINK) : kNoReceiver;
}

int CProxyDisplayEngine::DelDisplay(int displayId)
{
    CPemoReceiver* r = m_proxy.GetReceiver();
    return r != nullptr ? r->DelDisplay(displayId) : kNoReceiver;
}

int CProxyDisplayEngine::DisconnectDisplayNow(int displayId)
{
    CPemoReceiver* r = m_proxy.GetReceiver();
    // Goes straight to the receiver and returns its code, where QueueDisconnectDisplay only places
    // a command in the lane. Closing a display needs this form, because the caller must know that
    // the connection has ended before it goes on.
    return r != nullptr ? r->DisconnectDisplay(displayId) : kNoReceiver;
}

int CProxyDisplayEngine::SetAudioStreamId(int displayId, int stream)
{
    CPemoReceiver* r = m_proxy.GetReceiver();
    return r != nullptr ? r->SetAudioStreamId(displayId, stream) : kNoReceiver;
}

int CProxyDisplayEngine::RegisterFeedbackEx(int displayId, const uint32_t* messages)
{
    CPemoReceiver* r = m_proxy.GetReceiver();
    return r != nullptr ? r->RegisterFeedbackEx(displayId, messages) : kNoReceiver;
}

bool CProxyDisplayEngine::GetOptFlags(int displayId, uint32_t& flags)
{
    CPemoReceiver* r = m_proxy.GetReceiver();
    // The call wants a place for the mask too, but callers here have no use for it, so it is
    // dropped. Success is 1 in this call, the same number as kNoReceiver, so a missing receiver
    // must be tested separately and not folded into the code.
    uint32_t mask = 0;
    // The library answers 1 for a known display.
    return r != nullptr && r->GetOptFlags(displayId, &flags, &mask) == 1;
}

int CProxyDisplayEngine::SetOptFlags(int displayId, uint32_t flags)
{
    CPemoReceiver* r = m_proxy.GetReceiver();
    // The whole flag word is handed over. To change a single bit, read the word first and write it
    // back, as the player's ToggleOptionFlag does.
    return r != nullptr ? r->SetOptFlags(displayId, flags) : kNoReceiver;
}

int CProxyDisplayEngine::SetZoom(int displayId, double zoom, int offsetX, int offsetY)
{
    CPemoReceiver* r = m_proxy.GetReceiver();
    return r != nullptr ? r->SetZoom(displayId, zoom, offsetX, offsetY) : kNoReceiver;
}

int CProxyDisplayEngine::SetOverlayFormat(int displayId, const OverlaySettings& settings)
{
    CPemoReceiver* r = m_proxy.GetReceiver();
    return r != nullptr ? r->SetOverlayFormat(displayId, 0, &settings) : kNoReceiver;
}

int CProxyDisplayEngine::SetOverlayText(int displayId, const std::string& fields)
{
    CPemoReceiver* r = m_proxy.GetReceiver();
    // The length is in bytes of the string without its terminator: "abc" is passed as 3, and a
    // UTF-8 letter of two bytes counts as 2.
    return r != nullptr ? r->SetOverlayText(displayId, 0, fields.c_str(), static_cast<uint32_t>(fields.size()))
                        : kNoReceiver;
}

int CProxyDisplayEngine::SetPostProcessFunc(int displayId, PemoMotionCallback callback, void* user)
{
    CPemoReceiver* r = m_proxy.GetReceiver();
    // The callback and its `user` are used from the receiver's decode thread, not the main thread,
    // so what they touch must guard itself as the motion hooks do.
    return r != nullptr ? r->SetPostProcessFunc(displayId, callback, user) : kNoReceiver;
}

int CProxyDisplayEngine::SetOvlDrawCallback(int displayId, PemoOverlayCallback callback, void* user)
{
    CPemoReceiver* r = m_proxy.GetReceiver();
    return r != nullptr ? r->SetOvlDrawCallback(displayId, callback, user) : kNoReceiver;
}

void CProxyDisplayEngine::QueueLoadRecording(int displayId, const std::string& file,
                                             std::optional<PemoRcvTime> begin, std::optional<PemoRcvTime> end,
                                             PemoRcvTime first)
{
    // An absent bound becomes a null pointer, which keeps "no bound" apart from a time of 0. The
    // pointers lead into this function's own parameters and are good only until the call returns.
    m_proxy.LoadRecording(displayId, file, begin ? &*begin : nullptr, end ? &*end : nullptr, first);
}

void CProxyDisplayEngine::QueueLoadRecordingSet(int displayId, const std::string& databasePath, PemoRcvTime begin,
                                                PemoRcvTime end, PemoRcvTime first)
{
    // Starts zeroed, so a member not set below is 0 and not stack garbage. `path` borrows the
    // caller's string and is valid only during the call.
    RecordingSetDescriptor set{};
    set.kind = 0;
    set.path = databasePath.c_str();
    set.begin = begin;
    set.end = end;
    m_proxy.LoadRecordingSet(displayId, set, first);
}

void CProxyDisplayEngine::QueueDisconnectDisplay(int displayId)
{
    m_proxy.DisconnectDisplay(displayId);
}

void CProxyDisplayEngine::QueueConnectDisplay(int displayId, const ConnectDescriptor& descriptor)
{
    m_proxy.ConnectDisplay(displayId, descriptor);
}

void CProxyDisplayEngine::QueueSeekTime(int displayId, PemoRcvTime time)
{
    // Takes its turn in the display's lane, so a seek queued after a load is carried out behind
    // it.
    m_proxy.SeekTime(displayId, time);
}

void CProxyDisplayEngine::QueueVideoProcessingOptions(int displayId, const VideoProcessingOptions& options,
                                                      const std::string& dewarpText)
{
    // The caller's options are const and their text pointer may lead to an older text, so a copy
    // is changed instead. Its pointer borrows `dewarpText` and must not be kept past the call.
    VideoProcessingOptions copy = options;
    copy.dewarp_text = dewarpText.c_str();
    m_proxy.SetVideoProcessingOptions(displayId, copy);
}
