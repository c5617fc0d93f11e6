// What the display frame and the player windows need of the receiver: the
// calls they make directly on the main thread (information, passwords,
// display registration, options, zoom, on-screen text) and the commands they
// queue for the receiver proxy's worker (loads, disconnects, seeks). The
// program implements it over the receiver proxy and its wrapper; tests give
// a recording stand-in.
//
// Threads: every operation is called on the main thread. Results of direct
// calls are the receiver's codes (0 success); a queued command reports its
// failure later through the proxy's posted messages. Nothing here waits for
// a file: loads, disconnects, information and password tests are requests
// answered later (the display's notify callback brings the engine's answer,
// which the player window hands to TakeAnswer on the main thread). Without a loaded
// receiver HasReceiver() is false and the callers skip the direct calls.
#pragma once

#include "base/CSecret.h"
#include "receiver/include/PemoReceiver.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct ConnectDescriptor;
struct OverlaySettings;

class DisplayEngineIfc
{
public:
    virtual ~DisplayEngineIfc() = default;

    virtual bool HasReceiver() const = 0;

    // The handler of an answer to a request; main thread.
    using AnswerHandler = std::function<void(const PemoAsyncAnswer& answer)>;

    // Requests in the display's lane: the recording's information, and a
    // password test (kept by the receiver when it opens the recording).
    // `done` gets the answer, or the failure when the request was refused;
    // a later load of the display waits for it. Stand-ins that keep the
    // defaults answer at once through the direct calls below.
    virtual void RequestRecordingInfo(int displayId, const std::string& file, std::optional<PemoRcvTime> begin,
                                      std::optional<PemoRcvTime> end, AnswerHandler done)
    {
        PemoAsyncAnswer answer = AnswerFor(displayId, PEMO_ASYNC_INFO);
        answer.info.record_size = sizeof answer.info;
        answer.result = GetRecordingInfo(file, &answer.info, begin ? &*begin : nullptr, end ? &*end : nullptr);
        if (done)
            done(answer);
    }
    virtual void RequestPasswordTest(int displayId, const std::string& file, const CSecret& password,
                                     AnswerHandler done)
    {
        PemoAsyncAnswer answer = AnswerFor(displayId, PEMO_ASYNC_PASSWORD);
        answer.result = SetRecMaterialPassword(file, password);
        if (done)
            done(answer);
    }
    // An answer the display's notify callback brought, on the main thread.
    virtual void TakeAnswer(const PemoAsyncAnswer&) {}

    // Direct calls, as the receiver's entry points of the same names.
    virtual int GetRecordingInfo(const std::string& file, ReceiverRecordingInfo* info, const PemoRcvTime* begin,
                                 const PemoRcvTime* end) = 0;
    // The text of the receiver's password for the file; only for a reader
    // of the program's own (exports, integrity checks).
    virtual int GetRecMaterialPassword(const std::string& file, CSecret& password) = 0;
    // Whether the receiver holds a password for the file.
    virtual bool HasRecMaterialPassword(const std::string& file) = 0;
    // The password is tested as given, an empty one included.
    virtual int SetRecMaterialPassword(const std::string& file, const CSecret& password) = 0;
    virtual int ForgetRecMaterialPassword(const std::string& file) = 0;
    virtual int SetPlaybackNotify(int displayId, PemoNotifyCallback callback, void* user) = 0;
    // `sink` stays the caller's until DelDisplay returns.
    virtual int AddDisplaySink(int displayId, const PemoFrameSinkOps* sink) = 0;
    virtual int DelDisplay(int displayId) = 0;
    virtual int DisconnectDisplayNow(int displayId) = 0;
    virtual int SetAudioStreamId(int displayId, int stream) = 0;
    virtual int RegisterFeedbackEx(int displayId, const uint32_t* messages) = 0;
    // False when the display's flags cannot be read.
    virtual bool GetOptFlags(int displayId, uint32_t& flags) = 0;
    virtual int SetOptFlags(int displayId, uint32_t flags) = 0;
    virtual int SetZoom(int displayId, double zoom, int offsetX, int offsetY) = 0;
    virtual int SetOverlayFormat(int displayId, const OverlaySettings& settings) = 0;
    virtual int SetOverlayText(int displayId, const std::string& fields) = 0;
    // The motion hooks: pictures to analyse (receiver thread) and the
    // overlay drawn in the window's paint; a null callback clears.
    virtual int SetPostProcessFunc(int displayId, PemoMotionCallback callback, void* user) = 0;
    virtual int SetOvlDrawCallback(int displayId, PemoOverlayCallback callback, void* user) = 0;

    // Commands queued in the display's lane, executed in order; a load or a
    // disconnection supersedes what the display still had waiting.
    // The recording or set opens on the picture at `first` (0: its begin)
    // and plays on.
    virtual void QueueLoadRecording(int displayId, const std::string& file, std::optional<PemoRcvTime> begin,
                                    std::optional<PemoRcvTime> end, PemoRcvTime first) = 0;
    virtual void QueueLoadRecordingSet(int displayId, const std::string& databasePath, PemoRcvTime begin,
                                       PemoRcvTime end, PemoRcvTime first) = 0;
    virtual void QueueDisconnectDisplay(int displayId) = 0;
    // A live source's connection (the engine disconnects the display
    // first); stand-ins without live sources ignore it.
    virtual void QueueConnectDisplay(int /*displayId*/, const ConnectDescriptor& /*descriptor*/) {}
    virtual void QueueSeekTime(int displayId, PemoRcvTime time) = 0;
    virtual void QueueVideoProcessingOptions(int displayId, const VideoProcessingOptions& options,
                                             const std::string& dewarpText) = 0;

private:
    static PemoAsyncAnswer AnswerFor(int displayId, uint32_t kind)
    {
        PemoAsyncAnswer answer{};
        answer.size = sizeof answer;
        answer.display_id = displayId;
        answer.kind = kind;
        return answer;
    }
};
