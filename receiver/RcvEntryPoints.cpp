// The receiver library's C entry points: each finds the receiver by handle
// and hands the call to it. No exception crosses: anything thrown below is
// logged and answered as an internal failure its callers cannot read as a
// success (RcvEntryGuard.h).
#include "base/CLCLogger.h"
#include "media/CKDWrapperMgr.h"
#include "receiver/CRcvReceiver.h"
#include "receiver/RcvEntryGuard.h"
#include "receiver/RcvEntryInfo.h"
#include "receiver/RcvResult.h"
#include "receiver/include/PemoReceiver.h"

#include <cstring>
#include <exception>
#include <memory>

namespace
{
// Runs `body(receiver)` for a known handle; a stale or unknown handle gives
// `unknown`, an exception RcvFailureAnswer(kind).
template <class Body>
int32_t WithReceiver(PemoRcvHandle h, const char* name, int32_t unknown, Body&& body,
                     RcvAnswerKind kind = RcvAnswerKind::Result)
{
    // The lookup runs inside the guard, so an exception from it is logged and answered too. The
    // local `receiver` holds a counted reference until `body` returns, so a delete from another
    // thread cannot destroy the object during the call.
    return RcvGuarded(name, kind,
                      [&]() -> int32_t
                      {
                          auto receiver = RcvReceiverFromHandle(h);
                          if (!receiver)
                              return unknown;
                          return body(*receiver);
                      });
}

int32_t NotImplemented(PemoRcvHandle h, const char* name)
{
    // An unknown handle gets the same answer as a known one; the difference is that only a known
    // receiver is told which function was called. `name` is captured as a pointer, which suits the
    // string literals passed here.
    return WithReceiver(h, name, RcvNotImplemented,
                        [name](CRcvReceiver& r)
                        {
                            r.NoteUnimplemented(name);
                            return RcvNotImplemented;
                        });
}

} // namespace

extern "C"
{

    int32_t PemoRcvGetVersion(void)
    {
        // This is the value PemoRcvCreateReceiver compares its `version` argument with, so a
        // program can ask for it before creating a receiver.
        return PEMO_RCV_INTERFACE_VERSION;
    }

    int32_t PemoRcvSetGlobalKey(const uint8_t* key32)
    {
        if (key32 == nullptr)
            return RcvIncorrectParameter;
        // The program leaves the key all zero; nothing in the engine uses one.
        uint8_t copy[32];
        // Reads exactly 32 bytes, so the caller's buffer must be at least that long. The copy is
        // wiped at once and the key is kept nowhere.
        std::memcpy(copy, key32, sizeof copy);
        explicit_bzero(copy, sizeof copy);
        return RcvOk;
    }

    PemoRcvHandle PemoRcvCreateReceiver(const uint32_t* record, uint32_t version, PemoLogCallback log_cb)
    {
        // The record only has to be non-null; its content is not read. The version must match
        // exactly, so an older or a newer number both give handle 0.
        if (record == nullptr || version != PEMO_RCV_INTERFACE_VERSION)
            return 0;
        // The shared guard answers an int32_t, while this function returns a handle, so it has its
        // own barrier with 0 as the answer for no receiver.
        try
        {
            // The order matters: the receiver is constructed with its handle's number, so the
            // handle is reserved first, and registration comes last so that no lookup can find a
            // receiver still under construction. If construction throws, nothing has been
            // registered.
            PemoRcvHandle handle = RcvReserveHandle();
            auto receiver = std::make_shared<CRcvReceiver>(static_cast<uint32_t>(handle), log_cb);
            RcvRegisterReceiver(handle, std::move(receiver));
            return handle;
        }
        catch (...)
        {
            return 0;
        }
    }

    int32_t PemoRcvDeleteReceiver(PemoRcvHandle h)
    {
        return RcvGuarded("DeleteReceiver", RcvAnswerKind::Result,
                          [h]() -> int32_t
                          {
                              // Unregistering comes before the shutdown so that new calls no
                              // longer find the receiver while it stops. Calls and jobs already
                              // under way hold their own references, so the object goes only when
                              // the last of them lets go. A second delete of the same handle finds
                              // nothing and answers RcvIncorrectParameter.
                              auto receiver = RcvUnregisterReceiver(h);
                              if (!receiver)
                                  return RcvIncorrectParameter;
                              receiver->Shutdown();
                              return RcvOk;
                          });
    }

    int32_t PemoRcvConnectDisplay(PemoRcvHandle, int32_t, const void*, uint32_t)
    {
        // Answered the same for every handle and display, without a lookup.
        return RcvWrongConnectionType;
    }

    int32_t PemoRcvDisconnectDisplay(PemoRcvHandle h, int32_t id)
    {
        return WithReceiver(h, "DisconnectDisplay", RcvIncorrectParameter,
                            [id](CRcvReceiver& r) { return r.DisconnectDisplay(id); });
    }

    int32_t PemoRcvGetStatus(PemoRcvHandle h, int32_t id, ReceiverStatus* status)
    {
        // The output pointer is checked before the handle, so a null one is refused without any
        // receiver being looked up.
        if (status == nullptr)
            return RcvIncorrectParameter;
        return WithReceiver(h, "GetStatus", RcvIncorrectParameter,
                            [id, status](CRcvReceiver& r) { return r.GetStatus(id, status); });
    }

    int32_t PemoRcvSetOverlayText(PemoRcvHandle h, int32_t id, uint32_t, const char* list, uint32_t length)
    {
        // The lambda copies the pointer, not the text: `list` must stay valid until this call
        // returns. The unnamed third argument is ignored.
        return WithReceiver(h, "SetOverlayText", RcvIncorrectParameter,
                            [=](CRcvReceiver& r) { return r.SetOverlayText(id, list, length); });
    }

    int32_t PemoRcvAddDisplay(PemoRcvHandle h, int32_t id, const void* target)
    {
        // The short form is the extended one with the target kind fixed to PEMO_TARGET_SINK.
        return PemoRcvAddDisplayEx(h, id, target, PEMO_TARGET_SINK);
    }

    int32_t PemoRcvDelDisplay(PemoRcvHandle h, int32_t id)
    {
        return WithReceiver(h, "DelDisplay", RcvIncorrectParameter,
                            [id](CRcvReceiver& r) { return r.DelDisplay(id); });
    }

    int32_t PemoRcvRegisterFeedback(PemoRcvHandle, int32_t, const void*)
    {
        // Accepted without effect: nothing is stored, so neither the target nor the handle is
        // looked at, and the unregister functions have nothing to undo.
        return RcvOk;
    }

    // The display's widget takes its own input, so there is nothing to send.
    int32_t PemoRcvRegisterFeedbackEx(PemoRcvHandle, int32_t, const uint32_t*)
    {
        return RcvOk;
    }

    int32_t PemoRcvUnregisterFeedback(PemoRcvHandle, int32_t, const void*)
    {
        return RcvOk;
    }

    int32_t PemoRcvUnregisterFeedbackEx(PemoRcvHandle, int32_t, const uint32_t*)
    {
        return RcvOk;
    }

    int32_t PemoRcvGetCurrentXMLPort(PemoRcvHandle h)
    {
        // Like the other functions that go through NotImplemented, it leaves its arguments unused
        // apart from the handle.
        return NotImplemented(h, "GetCurrentXMLPort");
    }

    int32_t PemoRcvSetCLIPort(PemoRcvHandle h, uint32_t)
    {
        return NotImplemented(h, "SetCLIPort");
    }

    int32_t PemoRcvPrepareConnect(PemoRcvHandle h, int32_t, const void*)
    {
        return NotImplemented(h, "PrepareConnect");
    }

    int32_t PemoRcvFinalizeConnect(PemoRcvHandle h, int32_t, const void*, uint32_t)
    {
        return NotImplemented(h, "FinalizeConnect");
    }

    int32_t PemoRcvSetXMLPort(PemoRcvHandle h, uint32_t)
    {
        return NotImplemented(h, "SetXMLPort");
    }

    int32_t PemoRcvGetOptFlags(PemoRcvHandle h, int32_t id, uint32_t* flags, uint32_t* mask)
    {
        // Here 1 means success, so the usual non-zero error codes would be read as one. Both the
        // unknown handle and, through the Flag kind, an exception therefore answer 0.
        return WithReceiver(
            h, "GetOptFlags", 0, [=](CRcvReceiver& r) { return r.GetOptFlags(id, flags, mask); },
            RcvAnswerKind::Flag);
    }

    int32_t PemoRcvSetOptFlags(PemoRcvHandle h, int32_t id, uint32_t flags)
    {
        // The flags are handed on unmasked, including bits outside
        // RcvDisplaySettings::kOptionMask.
        return WithReceiver(h, "SetOptFlags", RcvIncorrectParameter,
                            [=](CRcvReceiver& r) { return r.SetOptFlags(id, flags); });
    }

    int32_t PemoRcvGetSnapshot(PemoRcvHandle h, int32_t id, int32_t size, void* buffer, int32_t format)
    {
        // A positive answer is a byte count, so errors have to be negative: an unknown handle
        // gives -RcvIncorrectParameter and an exception, through the Count kind, gives -RcvFailed.
        return WithReceiver(
            h, "GetSnapshot", -RcvIncorrectParameter,
            [=](CRcvReceiver& r) { return r.GetSnapshot(id, size, buffer, format); }, RcvAnswerKind::Count);
    }

    int32_t PemoRcvSetPostProcessFunc(PemoRcvHandle h, int32_t id, PemoMotionCallback cb, void* user)
    {
        // This is the motion callback under another name. `user` is passed along with it
        // untouched, and what it points to remains the caller's.
        return WithReceiver(h, "SetPostProcessFunc", RcvIncorrectParameter,
                            [=](CRcvReceiver& r) { return r.SetMotionCallback(id, cb, user); });
    }

    int32_t PemoRcvSetOvlDrawCallback(PemoRcvHandle h, int32_t id, PemoOverlayCallback cb, void* user)
    {
        return WithReceiver(h, "SetOvlDrawCallback", RcvIncorrectParameter,
                            [=](CRcvReceiver& r) { return r.SetOverlayCallback(id, cb, user); });
    }

    int32_t PemoRcvFindConnectedDisplay(PemoRcvHandle h, const char* file)
    {
        // 0 is the answer for no display, so a null name, an unknown handle and an exception all
        // read as not found and never as a display id.
        if (file == nullptr)
            return 0;
        return WithReceiver(
            h, "FindConnectedDisplay", 0, [file](CRcvReceiver& r) { return r.FindConnectedDisplay(file); },
            RcvAnswerKind::DisplayId);
    }

    int32_t PemoRcvQueryIOInterface(PemoRcvHandle h, int32_t, void**)
    {
        // The output pointer is not written, so the caller must not read it after this answer.
        return NotImplemented(h, "QueryIOInterface");
    }

    int32_t PemoRcvDisplayIO(PemoRcvHandle h, int32_t, uint32_t, void*, uint32_t)
    {
        return NotImplemented(h, "DisplayIO");
    }

    int32_t PemoRcvSetZoom(PemoRcvHandle h, int32_t id, double zoom, int32_t off_x, int32_t off_y)
    {
        return WithReceiver(h, "SetZoom", RcvIncorrectParameter,
                            [=](CRcvReceiver& r) { return r.SetZoom(id, zoom, off_x, off_y); });
    }

    int32_t PemoRcvExtractFile(PemoRcvHandle h, const char*, const char*, PemoRcvTime, PemoRcvTime,
                               const char*, void*, void*)
    {
        // Only this form is unavailable; PemoRcvExtractFileEx carries out extractions from a
        // FragmentJob.
        return NotImplemented(h, "ExtractFile");
    }

    int32_t PemoRcvSetAudioSink(PemoRcvHandle, PemoAudioCallback sink)
    {
        // Process-wide: the audio manager sets one sink for every receiver.
        return RcvAudioSinkGate().Set(sink, nullptr) ? RcvOk : RcvCannotExecuteNow;
    }

    int32_t PemoRcvGetAudioSink(PemoRcvHandle, void** sink)
    {
        // The sink is a function pointer handed out as void*, so the caller has to cast it back to
        // PemoAudioCallback before calling it. Only the first half of the pair is given; the
        // second is the user pointer, which PemoRcvSetAudioSink sets to null. A null `sink` is
        // allowed and still answers RcvOk.
        if (sink != nullptr)
            *sink = reinterpret_cast<void*>(RcvAudioSinkGate().Get().first);
        return RcvOk;
    }

    int32_t PemoRcvSetAudioStreamId(PemoRcvHandle h, int32_t id, int32_t stream)
    {
        return WithReceiver(h, "SetAudioStreamId", RcvIncorrectParameter,
                            [=](CRcvReceiver& r) { return r.SetAudioStreamId(id, stream); });
    }

    int32_t PemoRcvLoadRecordingSet(PemoRcvHandle h, int32_t id, uint32_t, const RecordingSetDescriptor* set)
    {
        // The set is dereferenced inside the lambda, so null has to be refused before that. Its
        // path and times are used only during this call, so nothing is copied, unlike in the
        // asynchronous form.
        if (set == nullptr)
            return RcvIncorrectParameter;
        return WithReceiver(h, "LoadRecordingSet", RcvIncorrectParameter,
                            [id, set](CRcvReceiver& r) -> int32_t
                            {
                                auto display = r.FindDisplay(id);
                                if (!display)
                                    return RcvUnknownDisplay;
                                // This test stands before the disconnect, so a call made from one
                                // of the display's own threads is refused with the display left as
                                // it was.
                                if (display->IsOwnThread())
                                    return RcvCannotExecuteNow;
                                // The old recording goes before the new set is opened. If the
                                // opening then fails, the error is returned and the display stays
                                // disconnected; the previous recording is not restored.
                                int32_t result = display->Disconnect();
                                if (result != RcvOk)
                                    return result;
                                std::unique_ptr<RcvDecoderIfc> decoder;
                                result = RcvOpenRecordingSet(r, *set, &decoder);
                                if (result != RcvOk)
                                    return result;
                                // A success without a decoder is answered as a failure, so
                                // LoadDecoder is never given a null one.
                                if (!decoder)
                                    return RcvFailed;
                                // Ownership of the decoder moves to the receiver here, and the
                                // clock domain is derived from the set's own begin and end.
                                return r.LoadDecoder(id, std::move(decoder), r.ClockDomain(set->begin, set->end));
                            });
    }

    int32_t PemoRcvLoadRecording(PemoRcvHandle h, int32_t id, const char* file, const PemoRcvTime* begin,
                                 const PemoRcvTime* end)
    {
        // Works on the caller's thread, so `file`, `begin` and `end` can be handed on as borrowed
        // pointers. The asynchronous forms below end in AsyncLoadRecording instead.
        return WithReceiver(h, "LoadRecording", RcvIncorrectParameter,
                            [=](CRcvReceiver& r) { return r.LoadRecording(id, file, begin, end); });
    }

    int32_t PemoRcvImageAbsolute(PemoRcvHandle h, int32_t id, PemoRcvTime t)
    {
        return WithReceiver(h, "ImageAbsolute", RcvIncorrectParameter,
                            [=](CRcvReceiver& r) { return r.ImageAbsolute(id, t); });
    }

    int32_t PemoRcvImageMotion(PemoRcvHandle h, int32_t id, int32_t mode, PemoRcvTime t)
    {
        return WithReceiver(h, "ImageMotion", RcvIncorrectParameter,
                            [=](CRcvReceiver& r) { return r.ImageMotion(id, mode, t); });
    }

    int32_t PemoRcvJogMotion(PemoRcvHandle h, int32_t id, int32_t speed, PemoRcvTime t)
    {
        return WithReceiver(h, "JogMotion", RcvIncorrectParameter,
                            [=](CRcvReceiver& r) { return r.JogMotion(id, speed, t); });
    }

    int32_t PemoRcvImageFrame(PemoRcvHandle h, int32_t id, int32_t direction)
    {
        return WithReceiver(h, "ImageFrame", RcvIncorrectParameter,
                            [=](CRcvReceiver& r) { return r.ImageFrame(id, direction); });
    }

    int32_t PemoRcvSetPlaybackNotify(PemoRcvHandle h, int32_t id, PemoNotifyCallback cb, void* user)
    {
        return WithReceiver(h, "SetPlaybackNotify", RcvIncorrectParameter,
                            [=](CRcvReceiver& r) { return r.SetPlaybackNotify(id, cb, user); });
    }

    int32_t PemoRcvSetUnicastData(PemoRcvHandle h, int32_t, const void*, uint32_t)
    {
        return NotImplemented(h, "SetUnicastData");
    }

    int32_t PemoRcvEnableMcastSourceFilter(uint32_t)
    {
        // There is no handle here, so no receiver can note the call, and the answer is given
        // directly.
        return RcvNotImplemented;
    }

    int32_t PemoRcvSetOverlayFormat(PemoRcvHandle h, int32_t id, uint32_t,
                                    const struct OverlaySettings* settings)
    {
        // The unnamed third argument is dropped, and the settings pointer is borrowed for the
        // length of the call.
        return WithReceiver(h, "SetOverlayFormat", RcvIncorrectParameter,
                            [=](CRcvReceiver& r) { return r.SetOverlayFormat(id, settings); });
    }

    int32_t PemoRcvSetVideoProcessingOptions(PemoRcvHandle h, int32_t id,
                                             const VideoProcessingOptions* options)
    {
        return WithReceiver(h, "SetVideoProcessingOptions", RcvIncorrectParameter,
                            [=](CRcvReceiver& r) { return r.SetVideoProcessingOptions(id, options); });
    }

    int32_t PemoRcvSetDisplayConfig(PemoRcvHandle h, int32_t, const void*)
    {
        return NotImplemented(h, "SetDisplayConfig");
    }

    int32_t PemoRcvSetOverlayPictogram(PemoRcvHandle h, int32_t, uint32_t, const void*)
    {
        return NotImplemented(h, "SetOverlayPictogram");
    }

    int32_t PemoRcvSetOverlayBitmap(PemoRcvHandle h, int32_t, const void*, int32_t, int32_t)
    {
        return NotImplemented(h, "SetOverlayBitmap");
    }

    int32_t PemoRcvSetSourcePublic(PemoRcvHandle h, int32_t, uint32_t)
    {
        return NotImplemented(h, "SetSourcePublic");
    }

    int32_t PemoRcvAsyncConnectDisplay(PemoRcvHandle, int32_t, const void*, uint32_t)
    {
        return RcvWrongConnectionType;
    }

    int32_t PemoRcvAsyncDisconnectDisplay(PemoRcvHandle h, int32_t id)
    {
        // Passes null for the request, so the caller gets no id to match with the later answer. A
        // program that needs one calls the X form.
        return PemoRcvXAsyncDisconnectDisplay(h, id, nullptr);
    }

    int32_t PemoRcvXAsyncDisconnectDisplay(PemoRcvHandle h, int32_t id, uint32_t* request)
    {
        return RcvGuarded("XAsyncDisconnectDisplay", RcvAnswerKind::Result,
                          [&]() -> int32_t
                          {
                              // This goes through RcvGuarded and not WithReceiver because the job
                              // needs the counted pointer itself, while WithReceiver hands its
                              // body a plain reference. The job's copy keeps the receiver alive
                              // after this call has returned.
                              auto receiver = RcvReceiverFromHandle(h);
                              if (!receiver)
                                  return RcvIncorrectParameter;
                              // The generation makes the disconnect conditional: once a newer
                              // request has come, this job must leave the display alone. A plain
                              // DisconnectDisplay here could tear down what that request has
                              // loaded.
                              auto work = [receiver, id](uint64_t generation, PemoAsyncAnswer&)
                              { return receiver->DisconnectIf(id, generation); };
                              // A disconnect concerns no file, so the request carries an empty
                              // name.
                              return CRcvReceiver::AsyncRequest(receiver, id, PEMO_ASYNC_DISCONNECT, std::string(),
                                                                work, request);
                          });
    }

    int32_t PemoRcvAsyncAddDisplay(PemoRcvHandle h, int32_t, const void*)
    {
        // Unlike the asynchronous disconnect and loads, this queues no job: the refusal is the
        // return value and no answer follows.
        return NotImplemented(h, "AsyncAddDisplay");
    }

    int32_t PemoRcvAsyncDelDisplay(PemoRcvHandle h, int32_t)
    {
        return NotImplemented(h, "AsyncDelDisplay");
    }

    int32_t PemoRcvAsyncLoadRecording(PemoRcvHandle h, int32_t id, const char* file, const PemoRcvTime* begin,
                                      const PemoRcvTime* end)
    {
        // The three load forms are a chain: this one drops the request id, the next one sets
        // `first` to 0, and PemoRcvXAsyncLoadRecordingAt does the work. A change to the lookup or
        // the guard is therefore made once, in the last.
        return PemoRcvXAsyncLoadRecording(h, id, file, begin, end, nullptr);
    }

    int32_t PemoRcvXAsyncLoadRecording(PemoRcvHandle h, int32_t id, const char* file, const PemoRcvTime* begin,
                                       const PemoRcvTime* end, uint32_t* request)
    {
        return PemoRcvXAsyncLoadRecordingAt(h, id, file, begin, end, 0, request);
    }

    int32_t PemoRcvXAsyncLoadRecordingAt(PemoRcvHandle h, int32_t id, const char* file, const PemoRcvTime* begin,
                                         const PemoRcvTime* end, PemoRcvTime first, uint32_t* request)
    {
        // Because the other two forms end here, an exception in any of the three is logged under
        // this one name.
        return RcvGuarded("XAsyncLoadRecording", RcvAnswerKind::Result,
                          [&]() -> int32_t
                          {
                              auto receiver = RcvReceiverFromHandle(h);
                              if (!receiver)
                                  return RcvIncorrectParameter;
                              // The counted pointer is passed, not a reference, as the load
                              // outlives this call.
                              return CRcvReceiver::AsyncLoadRecording(receiver, id, file, begin, end, request,
                                                                      first);
                          });
    }

    int32_t PemoRcvAsyncImageMotion(PemoRcvHandle h, int32_t, int32_t, PemoRcvTime)
    {
        return NotImplemented(h, "AsyncImageMotion");
    }

    int32_t PemoRcvAsyncSetOverlayText(PemoRcvHandle h, int32_t, uint32_t, const char*, uint32_t)
    {
        return NotImplemented(h, "AsyncSetOverlayText");
    }

    int32_t PemoRcvAsyncSetOverlayFormat(PemoRcvHandle h, int32_t, uint32_t, const struct OverlaySettings*)
    {
        return NotImplemented(h, "AsyncSetOverlayFormat");
    }

    int32_t PemoRcvAsyncGetOptFlags(PemoRcvHandle h, int32_t, uint32_t*, uint32_t*)
    {
        return NotImplemented(h, "AsyncGetOptFlags");
    }

    int32_t PemoRcvAsyncSetOptFlags(PemoRcvHandle h, int32_t, uint32_t)
    {
        return NotImplemented(h, "AsyncSetOptFlags");
    }

    int32_t PemoRcvSetDisplayResolution(PemoRcvHandle h, int32_t, uint32_t)
    {
        return NotImplemented(h, "SetDisplayResolution");
    }

    int32_t PemoRcvLogDiagnostics(PemoRcvHandle h, int32_t id, uint32_t)
    {
        return WithReceiver(h, "LogDiagnostics", RcvIncorrectParameter,
                            [id](CRcvReceiver& r) { return r.LogDiagnostics(id); });
    }

    int32_t PemoRcvSetImagePresenter(PemoRcvHandle h, int32_t, const void*)
    {
        return NotImplemented(h, "SetImagePresenter");
    }

    int32_t PemoRcvAddDisplayEx(PemoRcvHandle h, int32_t id, const void* target, uint32_t kind)
    {
        // `target` is handed on as an untyped pointer, with `kind` saying how the receiver has to
        // read it. PemoRcvAddDisplay comes through here too.
        return WithReceiver(h, "AddDisplayEx", RcvIncorrectParameter,
                            [=](CRcvReceiver& r) { return r.AddDisplay(id, target, kind); });
    }

    int32_t PemoRcvSetDisplayPosition(PemoRcvHandle h, int32_t, const void*)
    {
        return NotImplemented(h, "SetDisplayPosition");
    }

    int32_t PemoRcvGetIdentifyingMessage(void)
    {
        return PEMO_RCV_IDENTIFYING_MESSAGE;
    }

    int32_t PemoRcvSetVideoSyncDataCallback(PemoRcvHandle h, int32_t, void*, void*)
    {
        return NotImplemented(h, "SetVideoSyncDataCallback");
    }

    int32_t PemoRcvSetActiveControlMode(PemoRcvHandle h, uint32_t)
    {
        return NotImplemented(h, "SetActiveControlMode");
    }

    int32_t PemoRcvXSetAudioFormat(PemoRcvHandle h, int32_t rate_hz)
    {
        // The rate is set for the receiver as a whole, so there is no display id.
        return WithReceiver(h, "XSetAudioFormat", RcvIncorrectParameter,
                            [rate_hz](CRcvReceiver& r) { return r.SetAudioRate(rate_hz); });
    }

    int32_t PemoRcvXSetPictureDbLibrary(const char* path)
    {
        // An empty path or an absolute one is accepted: "/opt/a.so" passes, "a.so" and "./a.so"
        // are refused. Testing path[0] is valid for an empty string too, since it then reads the
        // terminating NUL.
        if (path == nullptr || (path[0] != '\0' && path[0] != '/'))
            return RcvIncorrectParameter;
        // The engine's readers have their own copy of the setting.
        SetKDLibraryPath(path);
        return RcvOk;
    }

    int32_t PemoRcvXGetCounters(PemoRcvHandle h, int32_t id, PemoCounters* counters)
    {
        // As in PemoRcvGetStatus, the record to fill is checked before the receiver is looked up.
        if (counters == nullptr)
            return RcvIncorrectParameter;
        return WithReceiver(h, "XGetCounters", RcvIncorrectParameter,
                            [id, counters](CRcvReceiver& r) { return r.GetCounters(id, counters); });
    }

} // extern "C"
