// The receiver proxy's commands: small objects that each call one entry
// point for one display on the proxy's worker and report the outcome by
// posting an event (playback/ProxyEvents.h) to the main window.
//
// Threads: made and queued on the main thread; Execute, OnSuccess and
// OnError run on the worker, which deletes the command after them. A
// command never touches a widget; it only posts.
#pragma once

#include "receiver/include/PemoReceiver.h"

#include <cstdint>
#include <string>

class CPemoReceiver;
class CPemoReceiverProxy;
class QEvent;

// The live-stream connection record the proxy copies for ConnectDisplay:
// 732 bytes the program fills and the library reads; the proxy never looks
// inside.
struct ConnectDescriptor
{
    uint8_t bytes[732];
};
static_assert(sizeof(ConnectDescriptor) == 732, "ConnectDescriptor layout");

class CRxCmdBase
{
public:
    // `name` is the text shown when the command fails.
    CRxCmdBase(CPemoReceiverProxy* proxy, int32_t displayId, const char* name);
    virtual ~CRxCmdBase() = default;
    CRxCmdBase(const CRxCmdBase&) = delete;
    CRxCmdBase& operator=(const CRxCmdBase&) = delete;

    // Calls the library; its result, 0 meaning success. 1 without calling
    // anything when the proxy has no wrapper.
    virtual int32_t Execute() = 0;
    // After Execute returned 0; posts nothing unless overridden.
    virtual void OnSuccess() {}
    // After Execute returned `result` (not 0): posts ReceiverCommandFailedEvent.
    virtual void OnError(int32_t result);

    int32_t DisplayId() const { return m_displayId; }
    const std::string& Name() const { return m_name; }

protected:
    // The proxy's wrapper, null when there is none.
    CPemoReceiver* Receiver() const;
    // Posts `event` to the proxy's main window (deletes it when there is
    // none). Takes ownership.
    void Post(QEvent* event) const;

    CPemoReceiverProxy* m_proxy;
    int32_t m_displayId;
    std::string m_name;
};

// "DisconnectDisplay": PemoRcvDisconnectDisplay(display); posts
// ReceiverDisconnectedEvent on success.
class CRxDisconnectDisplay : public CRxCmdBase
{
public:
    CRxDisconnectDisplay(CPemoReceiverProxy* proxy, int32_t displayId);
    int32_t Execute() override;
    void OnSuccess() override;
};

// "ConnectDisplay": PemoRcvConnectDisplay(display, copy, 0); posts
// ReceiverConnectedEvent on success.
class CRxConnectDisplay : public CRxCmdBase
{
public:
    CRxConnectDisplay(CPemoReceiverProxy* proxy, int32_t displayId, const ConnectDescriptor& descriptor);
    int32_t Execute() override;
    void OnSuccess() override;

private:
    ConnectDescriptor m_descriptor;
};

// "LoadRecording": PemoRcvLoadRecording(display, file, &begin or null,
// &end or null), 0 meaning not given; posts ReceiverLoadedEvent on success.
class CRxLoadRecording : public CRxCmdBase
{
public:
    CRxLoadRecording(CPemoReceiverProxy* proxy, int32_t displayId, std::string file, PemoRcvTime begin,
                     PemoRcvTime end);
    int32_t Execute() override;
    void OnSuccess() override;

private:
    std::string m_file; // UTF-8
    PemoRcvTime m_begin;
    PemoRcvTime m_end;
};

// "LoadRecordingSet": PemoRcvLoadRecordingSet(display, 0, descriptor rebuilt
// from the stored kind, path copy, begin and end, zero words); posts
// ReceiverSetLoadedEvent on success.
class CRxLoadRecordingSet : public CRxCmdBase
{
public:
    CRxLoadRecordingSet(CPemoReceiverProxy* proxy, int32_t displayId, const RecordingSetDescriptor& set);
    int32_t Execute() override;
    void OnSuccess() override;

private:
    uint32_t m_kind;
    std::string m_path; // UTF-8 path of the recording-set database
    PemoRcvTime m_begin;
    PemoRcvTime m_end;
};

// The motion commands: PemoRcvImageMotion(display, mode, time), time 0
// meaning from the current position.
class CRxMotion : public CRxCmdBase
{
public:
    CRxMotion(CPemoReceiverProxy* proxy, int32_t displayId, const char* name, int32_t mode, PemoRcvTime time);
    int32_t Execute() override;

private:
    int32_t m_mode;
    PemoRcvTime m_time;
};

// "Play": ImageMotion mode 3.
class CRxPlay : public CRxMotion
{
public:
    CRxPlay(CPemoReceiverProxy* proxy, int32_t displayId, PemoRcvTime time);
};

// "Stop": ImageMotion mode 1.
class CRxStop : public CRxMotion
{
public:
    CRxStop(CPemoReceiverProxy* proxy, int32_t displayId, PemoRcvTime time);
};

// "SlowForward": ImageMotion mode 4.
class CRxSlowForward : public CRxMotion
{
public:
    CRxSlowForward(CPemoReceiverProxy* proxy, int32_t displayId, PemoRcvTime time);
};

// "Pause": PemoRcvJogMotion(display, speed in percent, time); speed 0 pauses.
class CRxJogMotion : public CRxCmdBase
{
public:
    CRxJogMotion(CPemoReceiverProxy* proxy, int32_t displayId, PemoRcvTime time, int32_t speed);
    int32_t Execute() override;

private:
    PemoRcvTime m_time;
    int32_t m_speed;
};

// "NextFrame": PemoRcvImageFrame(display, 1).
class CRxNextFrame : public CRxCmdBase
{
public:
    CRxNextFrame(CPemoReceiverProxy* proxy, int32_t displayId);
    int32_t Execute() override;
};

// "PreviousFrame": PemoRcvImageFrame(display, 0).
class CRxPreviousFrame : public CRxCmdBase
{
public:
    CRxPreviousFrame(CPemoReceiverProxy* proxy, int32_t displayId);
    int32_t Execute() override;
};

// "SeekTime": PemoRcvImageAbsolute(display, time).
class CRxSeekTime : public CRxCmdBase
{
public:
    CRxSeekTime(CPemoReceiverProxy* proxy, int32_t displayId, PemoRcvTime time);
    int32_t Execute() override;

private:
    PemoRcvTime m_time;
};

// "SetVideoProcessingOptions": PemoRcvSetVideoProcessingOptions(display,
// copy); the dewarp text is copied too, so the caller's record may go.
class CSetVideoProcessingOptions : public CRxCmdBase
{
public:
    CSetVideoProcessingOptions(CPemoReceiverProxy* proxy, int32_t displayId,
                               const VideoProcessingOptions& options);
    int32_t Execute() override;

private:
    VideoProcessingOptions m_options; // dewarp_text points into m_dewarpText at Execute
    std::string m_dewarpText;
    bool m_hasDewarpText;
};
