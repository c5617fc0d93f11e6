// The receiver proxy: loads the engine library, creates the receiver through
// the wrapper (playback/CPemoReceiver.h) and runs the displays' commands
// (playback/RxCommands.h). Each command posts its outcome to the main
// window as an event of playback/ProxyEvents.h.
//
// Lanes: every display has a lane of its own. A command runs at once on the
// main thread unless its display waits for a request: loads, disconnects,
// information and password tests run as requests on the display's job
// thread in the engine and are answered through the display's notify
// callback (TakeAnswer); the display's later commands wait in its lane, in
// order, until the answer came. Nothing waits for another display, and
// nothing on the main thread waits for a file. A load, a recording set, a
// connection or a disconnection supersedes what the display still had
// waiting or under way: those commands are dropped (logged), and the answer
// to the request under way, which the engine gives as cancelled, is stale
// and ignored. Reads (information, password tests) are never dropped: their
// callers wait for their handlers. A load, set or connection that fails
// drops the commands waiting to act on its connection (motion, seeks,
// steps; logged): they would only fail in turn, a second message for one
// failed load.
//
// Threads: every operation is called on the main thread.
//
// Refusal: a command queued while no engine runs (Initialize failed or not
// called, or after Terminate), or beyond kMaxQueuedCommands waiting in its
// lane, is not queued: the queueing operation deletes it, posts
// ReceiverCommandFailedEvent with kRxResultNoEngine or kRxResultQueueFull
// under the command's name, and returns false. The pairs of LoadRecording,
// LoadRecordingSet and ConnectDisplay are queued both or neither.
//
// Lifetime: the main window calls Initialize when it is created and
// Terminate before it is destroyed; events are posted to it only between the
// two.
#pragma once

#include "playback/RxCommands.h"
#include "receiver/include/PemoReceiver.h"

#include <QPointer>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CPemoReceiver;
class QEvent;
class QObject;

// Result codes of Initialize.
enum PemoProxyInitResult
{
    kPemoInitOk = 0,
    kPemoInitNoLibrary = 1,       // the library could not be loaded
    kPemoInitWrongVersion = 2,    // GetVersion() is not 70 (GetVersion() of the proxy holds it)
    kPemoInitNoReceiver = 3,      // the library made no receiver
    kPemoInitMissingNames = 4,    // the library lacks entry points (GetLoadError() names them)
    kPemoInitAlreadyStarted = 5,  // Initialize called twice
};

// Result codes a refused command is reported with (texts from the library's
// own table, playback/RxErrorText.h).
inline constexpr int32_t kRxResultNoEngine = 8;   // "Cannot execute now"
inline constexpr int32_t kRxResultQueueFull = 18; // "Capacity exceeded"

// The library's identifying message number, which every player window
// answers; 0 until an Initialize succeeded.
int32_t PemoIdentifyingMessage();

class CPemoReceiverProxy
{
public:
    static constexpr size_t kMaxQueuedCommands = 256;

    CPemoReceiverProxy();
    // Terminate, then deletes every command still waiting without running it.
    ~CPemoReceiverProxy();
    CPemoReceiverProxy(const CPemoReceiverProxy&) = delete;
    CPemoReceiverProxy& operator=(const CPemoReceiverProxy&) = delete;

    // "libPemoReceiver.so" in the executable's folder, by absolute path.
    static std::string DefaultLibraryPath();

    // Loads `libraryPath` (else the debug build "libPemoReceiverd.so" beside
    // it), checks the version (70) and that all 69 entry points exist,
    // creates the receiver, gives the library its all-zero global key and
    // keeps the identifying message. A PemoProxyInitResult; on failure
    // nothing stays loaded and GetLoadError() says why (the loader's
    // message, or the missing names separated by ", ").
    int Initialize(QObject* mainWindow, const std::string& libraryPath = DefaultLibraryPath());
    // Deletes the commands still waiting unrun, deletes the receiver (which
    // ends every display and its requests) and unloads the library. Safe to
    // call twice and without Initialize.
    void Terminate();

    // The wrapper for direct calls, null unless Initialize succeeded and
    // Terminate has not run.
    CPemoReceiver* GetReceiver() const { return m_receiver.get(); }
    // The interface version the library reported; 0 until asked.
    int32_t GetVersion() const { return m_version; }
    const std::string& GetLoadError() const { return m_loadError; }
    bool IsRunning() const { return m_running; }

    // Queueing operations. True when queued (or run); false when refused
    // (see the file's comment). `begin`/`end` null or pointing at 0 mean
    // not given; times are 100 ns since 1601, 0 meaning from the current
    // position.
    // `first` (not 0): the recording or set opens on the picture at that
    // time.
    bool LoadRecording(int32_t displayId, const std::string& file, const PemoRcvTime* begin,
                       const PemoRcvTime* end, PemoRcvTime first = 0);
    bool LoadRecordingSet(int32_t displayId, const RecordingSetDescriptor& set, PemoRcvTime first = 0);
    bool ConnectDisplay(int32_t displayId, const ConnectDescriptor& descriptor);
    bool DisconnectDisplay(int32_t displayId);
    bool Play(int32_t displayId, PemoRcvTime time);
    bool Stop(int32_t displayId, PemoRcvTime time);
    bool SlowForward(int32_t displayId, PemoRcvTime time);
    bool SeekTime(int32_t displayId, PemoRcvTime time);
    bool JogMotion(int32_t displayId, PemoRcvTime time, int32_t speed);
    bool NextFrame(int32_t displayId);
    bool PreviousFrame(int32_t displayId);
    bool SetVideoProcessingOptions(int32_t displayId, const VideoProcessingOptions& options);
    // The recording's information, and a password test, in the display's
    // lane; `done` gets the answer on the main thread (a refused or failed
    // request with its code).
    bool RecordingInfo(int32_t displayId, const std::string& file, std::optional<PemoRcvTime> begin,
                       std::optional<PemoRcvTime> end, RxAnswerHandler done);
    bool TestPassword(int32_t displayId, const std::string& file, const CSecret& password, RxAnswerHandler done);

    // Queues `commands` for their display adjacent and in order, all or
    // none; `supersede` first drops what the display still had waiting or
    // under way. The way other parts add their own command classes. Takes
    // ownership either way.
    bool Queue(std::vector<std::unique_ptr<CRxCmdBase>> commands, bool supersede = false);
    // Commands waiting in all lanes (not those under way).
    size_t QueuedCount() const;
    // True while the display waits for the answer to a request.
    bool IsWaiting(int32_t displayId) const;

    // An answer from the engine (the display's notify callback brought it to
    // the main thread): the display's command under way completes and its
    // lane goes on. Answers to superseded requests are ignored.
    void TakeAnswer(const PemoAsyncAnswer& answer);

    // Posts `event` to the main window; deletes it when there is none.
    // Any thread. Takes ownership.
    void PostToMainWindow(QEvent* event) const;

private:
    struct Lane
    {
        std::unique_ptr<CRxCmdBase> running; // waits for the answer to `request`
        uint32_t request = 0;
        std::deque<std::unique_ptr<CRxCmdBase>> waiting;
    };
    void UnloadLibrary();
    // Runs the lane's waiting commands until one waits for an answer.
    void RunLane(int32_t displayId);
    // Completes a command through `finish`; for a read, what its handler
    // queues goes before the commands that waited behind the read.
    void FinishCommand(int32_t displayId, bool read, const std::function<void()>& finish);
    // After `command` ended with `result`: a connecting command that failed
    // leaves the display unconnected, and what waited to act on the
    // connection is dropped (logged) rather than failing in turn.
    void AfterOutcome(const CRxCmdBase& command, int32_t result);
    void DeleteQueued();

    std::map<int32_t, Lane> m_lanes;

    mutable std::mutex m_targetLock;
    QPointer<QObject> m_mainWindow; // guarded by m_targetLock; cleared by Terminate

    void* m_module = nullptr; // dlopen handle of the library
    int32_t m_version = 0;
    std::unique_ptr<CPemoReceiver> m_receiver;
    std::string m_loadError;
    bool m_running = false; // the engine was started and not terminated
};
