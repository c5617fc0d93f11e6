// DisplayEngineIfc over the receiver proxy: direct calls go to the proxy's
// wrapper on the main thread, queued ones and requests become the proxy's
// commands in the display's lane. The
// proxy outlives this object. Main thread.
#pragma once

#include "playback/DisplayEngineIfc.h"

// A forward declaration is enough for the reference member and spares users of this header the
// proxy's own.
class CPemoReceiverProxy;

class CProxyDisplayEngine : public DisplayEngineIfc
{
public:
    // No receiver has to exist yet: the reference is only stored, and HasReceiver tells later
    // whether direct calls can work.
    explicit CProxyDisplayEngine(CPemoReceiverProxy& proxy) : m_proxy(proxy) {}

    bool HasReceiver() const override;
    // Returns before the answer is known. `done` gets it once the player's status callback has
    // brought the answer to the GUI thread and TakeAnswer has been called with it.
    void RequestRecordingInfo(int displayId, const std::string& file, std::optional<PemoRcvTime> begin,
                              std::optional<PemoRcvTime> end, AnswerHandler done) override;
    void RequestPasswordTest(int displayId, const std::string& file, const CSecret& password,
                             AnswerHandler done) override;
    void TakeAnswer(const PemoAsyncAnswer& answer) override;
    // The direct form of the request above: it holds the main thread until the receiver returns.
    // The int results here and below are the library's codes, or 1 when there is no receiver.
    int GetRecordingInfo(const std::string& file, ReceiverRecordingInfo* info, const PemoRcvTime* begin,
                         const PemoRcvTime* end) override;
    int GetRecMaterialPassword(const std::string& file, CSecret& password) override;
    bool HasRecMaterialPassword(const std::string& file) override;
    int SetRecMaterialPassword(const std::string& file, const CSecret& password) override;
    int ForgetRecMaterialPassword(const std::string& file) override;
    int SetPlaybackNotify(int displayId, PemoNotifyCallback callback, void* user) override;
    int AddDisplaySink(int displayId, const PemoFrameSinkOps* sink) override;
    int DelDisplay(int displayId) override;
    int DisconnectDisplayNow(int displayId) override;
    int SetAudioStreamId(int displayId, int stream) override;
    int RegisterFeedbackEx(int displayId, const uint32_t* messages) override;
    // `flags` is meaningful only when this returns true; without a receiver it is not written.
    bool GetOptFlags(int displayId, uint32_t& flags) override;
    int SetOptFlags(int displayId, uint32_t flags) override;
    int SetZoom(int displayId, double zoom, int offsetX, int offsetY) override;
    int SetOverlayFormat(int displayId, const OverlaySettings& settings) override;
    int SetOverlayText(int displayId, const std::string& fields) override;
    int SetPostProcessFunc(int displayId, PemoMotionCallback callback, void* user) override;
    int SetOvlDrawCallback(int displayId, PemoOverlayCallback callback, void* user) override;

    // The queued calls return nothing, so a failure cannot be seen at the call; it has to come
    // through the display's status.
    void QueueLoadRecording(int displayId, const std::string& file, std::optional<PemoRcvTime> begin,
                            std::optional<PemoRcvTime> end, PemoRcvTime first) override;
    // Unlike a single recording, a set needs both ends of its range.
    void QueueLoadRecordingSet(int displayId, const std::string& databasePath, PemoRcvTime begin,
                               PemoRcvTime end, PemoRcvTime first) override;
    void QueueDisconnectDisplay(int displayId) override;
    void QueueConnectDisplay(int displayId, const ConnectDescriptor& descriptor) override;
    void QueueSeekTime(int displayId, PemoRcvTime time) override;
    void QueueVideoProcessingOptions(int displayId, const VideoProcessingOptions& options,
                                     const std::string& dewarpText) override;

private:
    // Not owned.
    CPemoReceiverProxy& m_proxy;
};
