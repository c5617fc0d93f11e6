// What the display frame and the player windows need of the receiver: the
// calls they make directly on the main thread (information, passwords,
// display registration, options, zoom, on-screen text) and the commands they
// queue for the receiver proxy's worker (loads, disconnects, seeks). The
// program implements it over the receiver proxy and its wrapper; tests give
// a recording stand-in.
//
// Threads: every operation is called on the main thread. Results of direct
// calls are the receiver's codes (0 success); a queued command reports its
// failure later through the proxy's posted messages. Without a loaded
// receiver HasReceiver() is false and the callers skip the direct calls.
#pragma once

#include "base/CSecret.h"
#include "receiver/include/PemoReceiver.h"

#include <cstdint>
#include <optional>
#include <string>

struct OverlaySettings;

class DisplayEngineIfc
{
public:
    virtual ~DisplayEngineIfc() = default;

    virtual bool HasReceiver() const = 0;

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

    // Commands queued for the proxy's worker, executed in order.
    virtual void QueueLoadRecording(int displayId, const std::string& file, std::optional<PemoRcvTime> begin,
                                    std::optional<PemoRcvTime> end) = 0;
    virtual void QueueLoadRecordingSet(int displayId, const std::string& databasePath, PemoRcvTime begin,
                                       PemoRcvTime end) = 0;
    virtual void QueueDisconnectDisplay(int displayId) = 0;
    virtual void QueueSeekTime(int displayId, PemoRcvTime time) = 0;
    virtual void QueueVideoProcessingOptions(int displayId, const VideoProcessingOptions& options,
                                             const std::string& dewarpText) = 0;
};
