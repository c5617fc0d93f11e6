// The receiver proxy's commands: small objects that each call one entry
// point for one display and report the outcome by posting an event
// (playback/ProxyEvents.h) to the main window.
//
// Threads: made, queued and run on the main thread. A command either
// completes in its call (the engine only queues it: motion, seeks, steps,
// options) or starts a request on the display's own job thread in the
// engine (loads, disconnects, information, password tests) and is answered
// later through the display's notify callback (OnAnswer); nothing on the
// main thread waits for a file. A command never touches a widget; it only
// posts, or calls the handler its caller gave.
#pragma once

#include "base/CSecret.h"
#include "receiver/include/PemoReceiver.h"

#include <cstdint>
#include <functional>
#include <optional>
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
    // Starts the command: 0 with `*request` 0 when it completed (OnSuccess
    // follows), 0 with the engine's request id when the answer comes later
    // (OnAnswer), else its failure (OnError follows). By default Execute;
    // asynchronous commands start their request, or run Execute on an
    // engine that has no asynchronous entry points.
    virtual int32_t Begin(uint32_t* request);
    // The answer to the request Begin started: OnSuccess or OnError by its
    // result. An answer cancelled by a later request of the display is
    // dropped by the proxy before it comes here.
    virtual void OnAnswer(const PemoAsyncAnswer& answer);
    // True for a request that only reads (information, password test): a
    // load or disconnection of the display never drops it, since a caller
    // waits for its handler.
    virtual bool IsRead() const { return false; }
    // True for what gives the display its connection (a load, a recording
    // set, a live connection): when it fails, the commands waiting behind
    // it that act on a connection go unrun, so one failed load shows one
    // message.
    virtual bool Connects() const { return false; }
    // True for what acts on the display's connection (motion, seeks,
    // steps); display settings and reads do not.
    virtual bool ActsOnConnection() const { return false; }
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
    int32_t Begin(uint32_t* request) override;
    void OnSuccess() override;
};

// "ConnectDisplay": PemoRcvConnectDisplay(display, copy, 0); posts
// ReceiverConnectedEvent on success.
class CRxConnectDisplay : public CRxCmdBase
{
public:
    CRxConnectDisplay(CPemoReceiverProxy* proxy, int32_t displayId, const ConnectDescriptor& descriptor);
    int32_t Execute() override;
    bool Connects() const override { return true; }
    void OnSuccess() override;

private:
    ConnectDescriptor m_descriptor;
};

// "LoadRecording": PemoRcvLoadRecording(display, file, &begin or null,
// &end or null), 0 meaning not given; posts ReceiverLoadedEvent on success.
// With a first picture (not 0) the recording opens there instead of at its
// begin.
class CRxLoadRecording : public CRxCmdBase
{
public:
    CRxLoadRecording(CPemoReceiverProxy* proxy, int32_t displayId, std::string file, PemoRcvTime begin,
                     PemoRcvTime end, PemoRcvTime first = 0);
    int32_t Execute() override;
    bool Connects() const override { return true; }
    int32_t Begin(uint32_t* request) override;
    void OnSuccess() override;

private:
    std::string m_file; // UTF-8
    PemoRcvTime m_begin;
    PemoRcvTime m_end;
    PemoRcvTime m_first;
};

// "LoadRecordingSet": PemoRcvLoadRecordingSet(display, 0, descriptor rebuilt
// from the stored kind, path copy, begin and end, zero words); posts
// ReceiverSetLoadedEvent on success. With a first picture (not 0) the set
// opens there instead of at its begin.
class CRxLoadRecordingSet : public CRxCmdBase
{
public:
    CRxLoadRecordingSet(CPemoReceiverProxy* proxy, int32_t displayId, const RecordingSetDescriptor& set,
                        PemoRcvTime first = 0);
    int32_t Execute() override;
    bool Connects() const override { return true; }
    int32_t Begin(uint32_t* request) override;
    void OnSuccess() override;

private:
    uint32_t m_kind;
    std::string m_path; // UTF-8 path of the recording-set database
    PemoRcvTime m_begin;
    PemoRcvTime m_end;
    PemoRcvTime m_first;
};

// The motion commands: PemoRcvImageMotion(display, mode, time), time 0
// meaning from the current position.
class CRxMotion : public CRxCmdBase
{
public:
    CRxMotion(CPemoReceiverProxy* proxy, int32_t displayId, const char* name, int32_t mode, PemoRcvTime time);
    int32_t Execute() override;
    bool ActsOnConnection() const override { return true; }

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
    bool ActsOnConnection() const override { return true; }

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
    bool ActsOnConnection() const override { return true; }
};

// "PreviousFrame": PemoRcvImageFrame(display, 0).
class CRxPreviousFrame : public CRxCmdBase
{
public:
    CRxPreviousFrame(CPemoReceiverProxy* proxy, int32_t displayId);
    int32_t Execute() override;
    bool ActsOnConnection() const override { return true; }
};

// "SeekTime": PemoRcvImageAbsolute(display, time).
class CRxSeekTime : public CRxCmdBase
{
public:
    CRxSeekTime(CPemoReceiverProxy* proxy, int32_t displayId, PemoRcvTime time);
    int32_t Execute() override;
    bool ActsOnConnection() const override { return true; }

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

// The handler of an information or password answer; main thread. A
// refused request is answered with its failure in `result`.
using RxAnswerHandler = std::function<void(const PemoAsyncAnswer& answer)>;

// "GetRecordingInfo": the recording's information read on the display's job
// thread; the handler gets the answer (result, record).
class CRxRecordingInfo : public CRxCmdBase
{
public:
    CRxRecordingInfo(CPemoReceiverProxy* proxy, int32_t displayId, std::string file,
                     std::optional<PemoRcvTime> begin, std::optional<PemoRcvTime> end, RxAnswerHandler done);
    // The synchronous call, for an engine without asynchronous entry points.
    int32_t Execute() override;
    int32_t Begin(uint32_t* request) override;
    void OnAnswer(const PemoAsyncAnswer& answer) override;
    void OnSuccess() override;
    void OnError(int32_t result) override;
    bool IsRead() const override { return true; }

private:
    std::string m_file;
    std::optional<PemoRcvTime> m_begin;
    std::optional<PemoRcvTime> m_end;
    RxAnswerHandler m_done;
    ReceiverRecordingInfo m_info{}; // what Execute read
};

// "SetRecMaterialPassword": the password tested (and kept when it opens the
// recording) on the display's job thread; the handler gets the answer.
class CRxTestPassword : public CRxCmdBase
{
public:
    CRxTestPassword(CPemoReceiverProxy* proxy, int32_t displayId, std::string file, CSecret password,
                    RxAnswerHandler done);
    int32_t Execute() override;
    int32_t Begin(uint32_t* request) override;
    void OnAnswer(const PemoAsyncAnswer& answer) override;
    void OnSuccess() override;
    void OnError(int32_t result) override;
    bool IsRead() const override { return true; }

private:
    std::string m_file;
    CSecret m_password;
    RxAnswerHandler m_done;
};
